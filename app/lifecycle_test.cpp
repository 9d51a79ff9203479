// The application over a real OVIX socket connection on an in-memory chain: the block life cycle
// with its edge cases, admission against the real head state, a restart, the strategy hooks and
// the log lines of each operation.
#include <gtest/gtest.h>

#include <functional>

#include "app/app_test_support.hpp"
#include "app/brivane_application.hpp"
#include "ethereum/backend_test_support.hpp"
#include "ovix/server/server_test_support.hpp"
#include "ovix/server/socket_server.hpp"

namespace brivane::app {
namespace {

using ethereum::testing::ChainFixture;
using ethereum::testing::kGenesisTime;
using ethereum::testing::signTx;
using ethlib::uint256;
namespace et = ethereum::testing;

// This is 5 * 10^18 wei, the amount each committed block pays its coinbase. With no strategy
// attached, that coinbase is the zero address.
const uint256 kReward = uint256(5000000000000000000ull);

// Gives the transaction's encoded bytes as a std::string, the form in which OVIX requests carry a
// transaction.
std::string str(const ethlib::types::Transaction& tx) {
    return std::string(tx.encoded().begin(), tx.encoded().end());
}
// Gives the raw hash bytes, which is the form that Commit's data and Info's last_block_app_hash
// are compared in.
std::string str(const ethlib::Hash& h) {
    return std::string(h.begin(), h.end());
}

// Each test gets its own in-memory chain, a log capture, a server on a free local port and one
// connected client.
class OverOVIX : public ::testing::Test {
  protected:
    void SetUp() override {
        // The capture is installed before the server starts, so every line the application logs
        // from its first request on is recorded.
        logs = testing::LogCapture::install();
        serve();
    }
    void TearDown() override {
        // The client is closed first, then the server stopped, and only then is the root handler
        // cleared, so nothing logs into a capture that is being released.
        client.reset();
        if (server) server->Stop();
        log::setRootHandler(nullptr);
    }
    // A new application and server on the fixture's backend.
    void serve() {
        // serve() also runs for a restart, so it drops any previous client and server before
        // building new ones on the same backend.
        client.reset();
        if (server) server->Stop();
        // This application has no JSON-RPC client and no strategy, so Query serves nothing, the
        // coinbase is the zero address and EndBlock reports no validator changes.
        auto made = NewBrivaneApplication(f.backend, nullptr, nullptr);
        ASSERT_TRUE(made) << made.error().text();
        // Port 0 lets the system pick a free port; boundAddress() reports the port it actually
        // picked.
        server = std::make_unique<ovix::SocketServer>("tcp://127.0.0.1:0", *made);
        ASSERT_TRUE(server->Start());
        client = std::make_unique<ovix::testing::Client>(server->boundAddress());
        ASSERT_TRUE(client->connected());
    }
    ::types::Response call(const ::types::Request& req) {
        // Each request is followed by a flush. Exactly one response must come before the flush's
        // own answer, so a call is a full round trip and leaves nothing queued for the next one.
        client->sendAll(req, ovix::testing::flushRequest());
        ::types::Response res = client->receive();
        EXPECT_TRUE(client->receive().has_flush());
        return res;
    }
    ::types::ResponseInfo info() {
        ::types::Request r;
        r.mutable_info();
        return call(r).info();
    }
    void beginBlock(uint64_t time, uint64_t txs) {
        ::types::Request r;
        r.mutable_begin_block()->set_hash(std::string(20, '\x07'));
        r.mutable_begin_block()->mutable_header()->set_time(time);
        // The transaction count is passed through as given. The delivery block below announces 4
        // and delivers 5, so the tests do not rely on it matching.
        r.mutable_begin_block()->mutable_header()->set_num_txs(txs);
        EXPECT_TRUE(call(r).has_begin_block());
    }
    ::types::ResponseDeliverTx deliver(const std::string& tx) {
        return call(ovix::testing::deliverTxRequest(tx)).deliver_tx();
    }
    ::types::ResponseCheckTx check(const std::string& tx) {
        return call(ovix::testing::checkTxRequest(tx)).check_tx();
    }
    ::types::ResponseEndBlock endBlock(uint64_t height) {
        ::types::Request r;
        r.mutable_end_block()->set_height(height);
        return call(r).end_block();
    }
    ::types::ResponseCommit commit() {
        ::types::Request r;
        r.mutable_commit();
        return call(r).commit();
    }

    ChainFixture f;
    std::shared_ptr<testing::LogCapture> logs;
    std::unique_ptr<ovix::SocketServer> server;
    std::unique_ptr<ovix::testing::Client> client;
    const ethlib::crypto::SecretKey alice = et::key(1);
};

// Walks one chain from genesis through an empty block, delivery errors, admission checks, a
// refused commit, a restart and the blocks after it.
TEST_F(OverOVIX, BlockLifeCycle) {
    // A fresh chain: height 0, no application hash.
    ::types::ResponseInfo fresh = info();
    EXPECT_EQ(fresh.data(), "OVIXEthereum");
    EXPECT_EQ(fresh.version(), "");
    EXPECT_EQ(fresh.last_block_height(), 0u);
    EXPECT_EQ(fresh.last_block_app_hash(), "");
    ::types::Request init;
    // The test only checks that InitChain is answered; with no strategy, the validator is not
    // reported back in any EndBlock.
    init.mutable_init_chain()->add_validators()->set_power(10);
    EXPECT_TRUE(call(init).has_init_chain());

    // An empty block: 32-byte application hash = the head's hash; the reward to the zero address.
    beginBlock(kGenesisTime + 1, 0);
    EXPECT_EQ(endBlock(1).diffs_size(), 0);
    ::types::ResponseCommit c1 = commit();
    EXPECT_EQ(c1.code(), ::types::OK);
    EXPECT_EQ(c1.log(), "");
    ASSERT_EQ(c1.data().size(), 32u);
    // Commit's 32 bytes are exactly the new Ethereum head's hash, and Info echoes them back as the
    // application hash.
    EXPECT_EQ(c1.data(), str(f.backend->CurrentHeader().hash()));
    EXPECT_EQ((*f.backend->StateAtHead())->balance(ethlib::Address()), kReward);
    EXPECT_EQ(info().last_block_height(), 1u);
    EXPECT_EQ(info().last_block_app_hash(), c1.data());

    // Delivery edge cases in one block.
    beginBlock(kGenesisTime + 2, 4);
    // The cases run in order against the state of one block. Nonce 5 is refused because 0 is
    // expected, nonce 0 applies, a second nonce 0 is refused because 1 is now expected, and nonce
    // 1 applies despite four extra bytes. That leaves two applied transactions for block 2.
    struct Case {
        const char* name;
        std::string tx;
        ::types::CodeType code;
        std::string logPrefix;
    } cases[] = {
        {"not RLP", "\x01\x02", ::types::EncodingError, "Encoding error;"},
        {"nonce ahead", str(signTx({.nonce = 5}, alice)), ::types::InternalError,
         "Internal error;invalid nonce: have 5, expected 0"},
        {"the next one applies normally", str(signTx({.nonce = 0}, alice)), ::types::OK, ""},
        {"nonce behind", str(signTx({.nonce = 0}, alice)), ::types::InternalError,
         "Internal error;invalid nonce: have 0, expected 1"},
        {"trailing bytes ignored", str(signTx({.nonce = 1}, alice)) + "\xde\xad\xbe\xef",
         ::types::OK, ""},
    };
    for (const auto& c : cases) {
        ::types::ResponseDeliverTx r = deliver(c.tx);
        EXPECT_EQ(r.code(), c.code) << c.name;
        // rfind(prefix, 0) is 0 only when the log starts with the prefix. An empty prefix always
        // matches, which is why the OK cases are checked again for an empty log.
        EXPECT_EQ(r.log().rfind(c.logPrefix, 0), 0u) << c.name << ": " << r.log();
        if (c.code == ::types::OK) {
            EXPECT_EQ(r.log(), "") << c.name;
        }
        if (c.code == ::types::EncodingError) {
            // An encoding error must carry some detail after its fixed prefix.
            EXPECT_GT(r.log().size(), c.logPrefix.size());
        }
    }
    EXPECT_EQ(endBlock(2).diffs_size(), 0);
    ::types::ResponseCommit c2 = commit();
    ASSERT_EQ(c2.code(), ::types::OK) << c2.log();
    auto block2 = f.backend->chain().blockByNumber(2);
    ASSERT_TRUE(block2);
    // Only the two applied transactions are in the block; the refused deliveries leave no trace in
    // it.
    EXPECT_EQ(block2->transactions().size(), 2u);
    EXPECT_EQ(str(block2->hash()), c2.data());

    // Admission against the committed head (alice's nonce is 2 now).
    struct Check {
        const char* name;
        std::string tx;
        uint32_t code;
        std::string log;
    } checks[] = {
        {"admitted", str(signTx({.nonce = 2}, alice)), 0, ""},
        {"nonce below", str(signTx({.nonce = 1}, alice)), 3, "Error bad nonce;Got: 1, Current: 2"},
        {"unknown sender", str(signTx({.gasPrice = 0, .value = 0}, et::key(9))), 111,
         "Error (base) unknown address;invalid sender"},
        {"intrinsic gas", str(signTx({.nonce = 2, .gas = 20999}, alice)), 103,
         "intrinsic gas too low"},
        {"funds", str(signTx({.nonce = 2, .value = et::kFunds}, alice)), 5,
         "Insufficient funds;Current balance: " +
             (*f.backend->StateAtHead())->balance(et::addressOf(alice)).toString() +
             ", tx cost: " + (et::kFunds + uint256(21000)).toString()},
    };
    for (const auto& c : checks) {
        ::types::ResponseCheckTx r = check(c.tx);
        EXPECT_EQ(static_cast<uint32_t>(r.code()), c.code) << c.name;
        EXPECT_EQ(r.log(), c.log) << c.name;
    }
    ::types::ResponseCheckTx garbage = check("\xff");
    EXPECT_EQ(garbage.code(), ::types::EncodingError);
    EXPECT_EQ(garbage.log().rfind("Encoding error;", 0), 0u);

    // Two engine blocks with the same time: the second cannot be committed.
    beginBlock(kGenesisTime + 2, 1);
    EXPECT_EQ(deliver(str(signTx({.nonce = 2}, alice))).code(), ::types::OK);
    endBlock(3);
    ::types::ResponseCommit refused = commit();
    EXPECT_EQ(refused.code(), ::types::InternalError);
    EXPECT_EQ(refused.log(), "Internal error;timestamp equals parent's");
    // A refused commit carries no hash, and Info still reports height 2.
    EXPECT_EQ(refused.data(), "");
    EXPECT_EQ(info().last_block_height(), 2u);
    // The next engine block carries the refused block's transaction into Ethereum block 3.
    beginBlock(kGenesisTime + 3, 0);
    // Engine heights run ahead of Ethereum numbers after the refusal: engine block 4 becomes
    // Ethereum block 3.
    endBlock(4);
    ::types::ResponseCommit c3 = commit();
    ASSERT_EQ(c3.code(), ::types::OK) << c3.log();
    EXPECT_EQ(f.backend->chain().blockByNumber(3)->transactions().size(), 1u);

    // A block in progress, then a restart: Info reports the last committed head.
    beginBlock(kGenesisTime + 4, 1);
    EXPECT_EQ(deliver(str(signTx({.nonce = 3}, alice))).code(), ::types::OK);
    server->Stop();
    // The old server is stopped and released before the backend is reopened from its store, so
    // serve() below builds on the reopened backend.
    server.reset();
    f.reopen();
    serve();
    ::types::ResponseInfo after = info();
    EXPECT_EQ(after.last_block_height(), 3u);
    EXPECT_EQ(after.last_block_app_hash(), c3.data());
    // And the chain goes on from there.
    beginBlock(kGenesisTime + 5, 1);
    // Nonce 3 applies again, which shows the delivery made before the restart is not part of the
    // head.
    EXPECT_EQ(deliver(str(signTx({.nonce = 3}, alice))).code(), ::types::OK);
    endBlock(6);
    EXPECT_EQ(commit().code(), ::types::OK);
    EXPECT_EQ(info().last_block_height(), 4u);
}

// An engine that dies in the middle of a block delivers that block again from its start on its
// next connection: the block the node commits holds exactly what the new session delivered.
TEST_F(OverOVIX, AnEngineRestartedMidBlockReplaysItAlone) {
    // The three deliveries below are made in a block that is never ended.
    EXPECT_EQ(info().last_block_height(), 0u);
    beginBlock(kGenesisTime + 1, 3);
    for (uint64_t n = 0; n < 3; ++n)
        EXPECT_EQ(deliver(str(signTx({.nonce = n}, alice))).code(), ::types::OK) << n;

    // The engine is gone; its successor connects and starts with Info.
    client = std::make_unique<ovix::testing::Client>(server->boundAddress());
    ASSERT_TRUE(client->connected());
    EXPECT_EQ(info().last_block_height(), 0u);
    const auto replayed = signTx({.nonce = 0}, alice);
    // If the earlier three deliveries had been kept, this nonce-0 transaction would fail with
    // expected nonce 3, and block 1 would hold four transactions.
    beginBlock(kGenesisTime + 1, 1);
    ::types::ResponseDeliverTx again = deliver(str(replayed));
    EXPECT_EQ(again.code(), ::types::OK) << again.log();
    endBlock(1);
    ASSERT_EQ(commit().code(), ::types::OK);
    auto block1 = f.backend->chain().blockByNumber(1);
    ASSERT_TRUE(block1);
    ASSERT_EQ(block1->transactions().size(), 1u);
    EXPECT_EQ(block1->transactions()[0].hash(), replayed.hash());
    // A nonce of 1 confirms that exactly one transfer from alice was applied.
    EXPECT_EQ((*f.backend->StateAtHead())->nonce(et::addressOf(alice)), 1u);

    // Info within a session (an engine asking for the head) drops nothing of the block.
    beginBlock(kGenesisTime + 2, 1);
    EXPECT_EQ(deliver(str(signTx({.nonce = 1}, alice))).code(), ::types::OK);
    EXPECT_EQ(info().last_block_height(), 1u);
    endBlock(2);
    ASSERT_EQ(commit().code(), ::types::OK);
    EXPECT_EQ(f.backend->chain().blockByNumber(2)->transactions().size(), 1u);
}

// Each transaction is first admitted with CheckTx, then delivered, and only the delivery is
// expected to apply the chain's rules.
TEST_F(OverOVIX, AdmittedTransactionsAreDeliveredUnderTheChainsRules) {
    // Admission is looser than the chain (the transaction's own chain id, Frontier signatures);
    // what it recovered must not let delivery skip the chain's rules.
    auto foreign = signTx({.nonce = 0}, alice, ethlib::types::Signer::eip155(99));
    auto plain = signTx({.nonce = 0}, alice, ethlib::types::Signer::homestead());
    // Replacing s with N - s and swapping v between 27 and 28 gives the other valid secp256k1
    // signature over the same fields. It recovers the same sender, but with a high s.
    auto highS =
        ethlib::types::Transaction::make(plain.fields(), plain.v() == 27 ? 28 : 27, plain.r(),
                                         ethlib::crypto::kSecp256k1N - plain.s());
    // The two refused deliveries leave alice at nonce 0, so this nonce-0 transaction applies and
    // the next set must use nonce 1.
    auto good = signTx({.nonce = 0}, alice);
    beginBlock(kGenesisTime + 1, 3);
    struct Case {
        const char* name;
        ethlib::types::Transaction tx;
        std::string deliverLog;
    } cases[] = {
        {"another chain id", foreign, "Internal error;invalid chain id for signer"},
        {"high s", highS, "Internal error;invalid transaction v, r, s values"},
        {"good", good, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check(str(c.tx)).code(), ::types::OK) << c.name;
        EXPECT_EQ(deliver(str(c.tx)).log(), c.deliverLog) << c.name;
    }
    // The same without admission: the senders the server's reader had recovered ahead of the
    // deliveries (all sent at once) do not skip the rules either.
    auto foreign1 = signTx({.nonce = 1}, alice, ethlib::types::Signer::eip155(99));
    auto plain1 = signTx({.nonce = 1}, alice, ethlib::types::Signer::homestead());
    auto highS1 =
        ethlib::types::Transaction::make(plain1.fields(), plain1.v() == 27 ? 28 : 27, plain1.r(),
                                         ethlib::crypto::kSecp256k1N - plain1.s());
    const Case ahead[] = {
        {"another chain id", foreign1, "Internal error;invalid chain id for signer"},
        {"high s", highS1, "Internal error;invalid transaction v, r, s values"},
        {"good", signTx({.nonce = 1}, alice), ""},
    };
    // All three deliveries and the flush are sent before any response is read, so the server can
    // read requests ahead of processing them. Responses still arrive in request order.
    for (const auto& c : ahead) client->send(ovix::testing::deliverTxRequest(str(c.tx)));
    client->send(ovix::testing::flushRequest());
    for (const auto& c : ahead)
        EXPECT_EQ(client->receive().deliver_tx().log(), c.deliverLog) << c.name;
    EXPECT_TRUE(client->receive().has_flush());
}

TEST_F(OverOVIX, EachOperationLogsItsLine) {
    // Drains whatever was captured during SetUp, so only the lines of the calls below are
    // compared.
    logs->take();
    info();
    ::types::Request init;
    init.mutable_init_chain();
    call(init);
    beginBlock(kGenesisTime + 1, 2);
    deliver(str(signTx({.nonce = 0}, alice)));
    // Nonce 0 has just applied, so nonce 7 is refused with expected nonce 1.
    deliver(str(signTx({.nonce = 7}, alice)));
    // This byte is not a transaction. Because the want list has only two "Got DeliverTx" lines,
    // this delivery must not log that line.
    deliver("\x05");
    endBlock(1);
    commit();
    check(str(signTx({.nonce = 1}, alice)));
    ::types::Request q;
    q.mutable_query()->set_data("{\"method\":\"eth_blockNumber\"}");
    call(q);
    beginBlock(kGenesisTime + 1, 0);  // the parent's time: refused at commit
    // The commit comes without an EndBlock for this block and is refused for the timestamp.
    commit();

    std::vector<std::string> lines;
    for (const auto& r : logs->take()) {
        std::string line = std::string(log::levelTag(r.level)) + " " + r.message;
        // pairs alternates key and value. The bound i + 1 < size skips a trailing key with no
        // value, and only the err pair is kept in the line.
        for (size_t i = 0; i + 1 < r.pairs.size(); i += 2)
            if (r.pairs[i] == "err") line += " err=" + r.pairs[i + 1];
        lines.push_back(line);
    }
    const std::vector<std::string> want = {
        "INFO  New engine session: the uncommitted block is dropped",
        "INFO  Info",
        "INFO  InitChain",
        "INFO  BeginBlock",
        "DEBUG Got DeliverTx",
        "DEBUG Got DeliverTx",
        "INFO  DeliverTx error err=invalid nonce: have 7, expected 1",
        "WARN  DeliverTx error err=invalid nonce: have 7, expected 1",
        "INFO  EndBlock",
        "INFO  Commit",
        "INFO  Committing block",
        "DEBUG Received CheckTx",
        "INFO  Query",
        "INFO  BeginBlock",
        "INFO  Commit",
        "INFO  Committing block",
        "INFO  Error inserting ethereum block in chain err=timestamp equals parent's",
        "WARN  Error getting latest ethereum state err=timestamp equals parent's",
    };
    // The chain itself may log too (block insertion); only this program's lines are compared.
    std::vector<std::string> ours;
    // Only lines equal to one of the wanted lines are kept, in their order and with repeats. So an
    // extra or missing copy of a wanted line still fails the comparison.
    for (const auto& l : lines)
        for (const auto& w : want)
            if (l == w) {
                ours.push_back(l);
                break;
            }
    EXPECT_EQ(ours, want);
}

// ---------------------------------------------------------------- the strategy hooks

struct ScriptedStrategy final : types::MinerRewardStrategy, types::ValidatorsStrategy {
    // Receiver() returns this address; the test changes it between commits to see when it is read.
    ethlib::Address receiver;
    // Holds hashes in the order CollectTx was called.
    std::vector<ethlib::Hash> collected;
    std::vector<::types::Validator> validators;
    ethlib::Address Receiver() override { return receiver; }
    void CollectTx(const ethlib::types::Transaction& tx) override {
        collected.push_back(tx.hash());
    }
    // Returns whatever SetValidators stored, so the validators given to InitChain come back as
    // EndBlock's diffs.
    std::vector<::types::Validator> GetUpdatedValidators() override { return validators; }
    void SetValidators(const std::vector<::types::Validator>& v) override { validators = v; }
};

TEST(Strategy, TheCoinbaseChosenAtOneCommitIsTheNextBlocks) {
    ChainFixture f;
    auto scripted = std::make_shared<ScriptedStrategy>();
    auto strategy = std::make_shared<types::Strategy>(scripted, scripted);
    ethlib::Address a, b;
    // Only the last byte differs, which makes a and b two distinct addresses.
    a[19] = 0xa;
    b[19] = 0xb;
    scripted->receiver = a;
    auto app = *NewBrivaneApplication(f.backend, nullptr, strategy);

    ::types::Validator v;
    v.set_pubkey("genesis validator");
    v.set_power(5);
    app->InitChain({v});
    ASSERT_EQ(scripted->validators.size(), 1u);

    ::types::Header h;
    const auto alice = et::key(1);
    auto good = signTx({.nonce = 0}, alice), bad = signTx({.nonce = 9}, alice);
    h.set_time(kGenesisTime + 1);
    app->BeginBlock({}, &h);
    EXPECT_EQ(app->DeliverTx(testing::bytesOf(good)), ovix::OK);
    // Nonce 9 is refused with an internal error, since nonce 1 is expected after the good
    // transaction.
    EXPECT_EQ(app->DeliverTx(testing::bytesOf(bad)).Code, ::types::InternalError);
    // Only the applied transaction is collected.
    EXPECT_EQ(scripted->collected, std::vector<ethlib::Hash>{good.hash()});
    ::types::ResponseEndBlock end = app->EndBlock(1);
    ASSERT_EQ(end.diffs_size(), 1);
    EXPECT_EQ(end.diffs(0).pubkey(), "genesis validator");
    // Block 1 was made with `a`; the commit asks for the next block's coinbase.
    scripted->receiver = b;
    ASSERT_TRUE(app->Commit().IsOK());
    // Block 1's coinbase is a, the receiver at the time of InitChain.
    EXPECT_EQ(f.backend->CurrentHeader().coinbase, a);
    // Clearing the receiver before block 2 begins shows that block 2's coinbase was already fixed
    // by the previous commit.
    scripted->receiver = ethlib::Address();
    h.set_time(kGenesisTime + 2);
    app->BeginBlock({}, &h);
    app->EndBlock(2);
    ASSERT_TRUE(app->Commit().IsOK());
    EXPECT_EQ(f.backend->CurrentHeader().coinbase, b);
    auto state = *f.backend->StateAtHead();
    EXPECT_EQ(state->balance(a), kReward + uint256(21000));  // the reward and the fee
    // Block 2 is empty, so b receives only the reward.
    EXPECT_EQ(state->balance(b), kReward);
}

TEST(Strategy, WithoutOneNothingChanges) {
    ChainFixture f;
    auto app = *NewBrivaneApplication(f.backend, nullptr, nullptr);
    // With no strategy, Receiver() gives the zero address, InitChain's validators never reach
    // EndBlock, and SetOption answers with empty text.
    EXPECT_EQ(app->Receiver(), ethlib::Address());
    app->InitChain({::types::Validator()});
    EXPECT_EQ(app->EndBlock(1).diffs_size(), 0);
    EXPECT_EQ(app->SetOption("any", "value"), "");
}

// ---------------------------------------------------------------- a failing database

// One block with a transfer from alice, up to its Commit, whose answer comes back.
ovix::Result blockWithTransfer(BrivaneApplication& app, uint64_t nonce, uint64_t time,
                               const std::function<void()>& beforeDeliver = {},
                               const std::function<void()>& beforeCommit = {}) {
    ::types::Header h;
    h.set_time(time);
    app.BeginBlock({}, &h);
    // This hook runs after BeginBlock and before the transfer is delivered, so read faults set
    // here hit the transaction's execution.
    if (beforeDeliver) beforeDeliver();
    (void)app.DeliverTx(testing::bytesOf(signTx({.nonce = nonce}, et::key(1))));
    app.EndBlock(0);
    // This hook runs after EndBlock, just before Commit, so write faults set here hit the block's
    // insertion.
    if (beforeCommit) beforeCommit();
    return app.Commit();
}

TEST(StoreFailure, CommitAnswersTheErrorAndTheHeadStays) {
    struct Case {
        const char* name;
        bool readDuringTransaction;  // else: a write during the block's insertion
        uint64_t nth;
    } cases[] = {
        {"first read during the transaction", true, 1},
        {"third read during the transaction", true, 3},
        {"first write of the block", false, 1},
        {"second write of the block", false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChainFixture f;
        auto app = *NewBrivaneApplication(f.backend, nullptr, nullptr);
        // Block 1 commits on a working store and gives the head that the failed block must leave
        // untouched.
        ASSERT_TRUE(blockWithTransfer(*app, 0, kGenesisTime + 1).IsOK());
        const auto head = f.backend->CurrentHeader();
        const auto aliceBefore = (*f.backend->StateAtHead())->balance(et::addressOf(et::key(1)));

        ovix::Result failed = blockWithTransfer(
            *app, 1, kGenesisTime + 2,
            [&] {
                // Reads fail from the nth one onward, for as long as the transfer is being
                // executed.
                if (c.readDuringTransaction) f.kv->failReadsFrom(c.nth);
            },
            [&] {
                // Read faults are cleared before Commit, so only the chosen kind of fault is
                // active at a time.
                f.kv->clearFaults();
                if (!c.readDuringTransaction) f.kv->failWritesFrom(c.nth);
            });
        // The store works again before the checks below read the head and its state.
        f.kv->clearFaults();
        // This proves the fault was actually hit, not merely armed.
        EXPECT_GT(c.readDuringTransaction ? f.kv->failedReads() : f.kv->failedWrites(), 0u);
        EXPECT_FALSE(failed.IsOK());
        // Commit's log carries the store's own error text.
        EXPECT_NE(failed.Log.find("injected"), std::string::npos) << failed.Log;

        // The head and its state are those of block 1, in memory and after a restart.
        EXPECT_EQ(f.backend->CurrentHeader().hash(), head.hash());
        // Reopening from the store shows that nothing of the failed block was persisted.
        f.reopen();
        EXPECT_EQ(f.backend->CurrentHeader().hash(), head.hash());
        auto state = *f.backend->StateAtHead();
        EXPECT_EQ(state->balance(et::addressOf(et::key(1))), aliceBefore);
        // A nonce of 1 means only block 1's transfer is in the state.
        EXPECT_EQ(state->nonce(et::addressOf(et::key(1))), 1u);

        // Nothing was lost: the chain goes on from block 1 once the store works again.
        auto again = *NewBrivaneApplication(f.backend, nullptr, nullptr);
        ovix::Result next = blockWithTransfer(*again, 1, kGenesisTime + 3);
        ASSERT_TRUE(next.IsOK()) << next.Log;
        EXPECT_EQ(f.backend->CurrentHeader().number, head.number + 1);
        EXPECT_EQ((*f.backend->StateAtHead())->nonce(et::addressOf(et::key(1))), 2u);
    }
}

// ---------------------------------------------------------------- query pass-through

struct FakeRpc final : RpcClient {
    // Each call is recorded as the method name followed by its params dumped as JSON. Four methods
    // get fixed results, and any other method gets the error text an API gives for an unknown
    // method.
    Result<nlohmann::json> Call(const std::string& method, const nlohmann::json& params) override {
        calls.push_back(method + params.dump());
        if (method == "eth_blockNumber") return nlohmann::json("0x2");
        if (method == "eth_getBlockByNumber") return nlohmann::json(nullptr);
        if (method == "eth_getBalance") return nlohmann::json("0x5");
        if (method == "txpool_status") return nlohmann::json{{"z", 1}, {"a", "b"}};
        return Error("the method " + method + " does not exist/is not available");
    }
    std::vector<std::string> calls;
};

TEST(Query, PassesOneCallThrough) {
    ChainFixture f;
    auto rpc = std::make_shared<FakeRpc>();
    auto app = *NewBrivaneApplication(f.backend, rpc, nullptr);
    struct Case {
        std::string data;
        ::types::CodeType code;
        std::string value;
        std::string log;  // "*": any non-empty text
    } cases[] = {
        {R"({"method":"eth_blockNumber"})", ::types::OK, "\"0x2\"", ""},
        {R"({"method":"eth_getBlockByNumber","params":["0x9",false],"id":3})", ::types::OK, "null",
         ""},
        {R"({"method":"txpool_status"})", ::types::OK, R"({"a":"b","z":1})", ""},
        {R"({"method":"eth_getBalance","params":["0x01","latest"]})", ::types::OK, "\"0x5\"", ""},
        {R"({"method":"eth_getStorageAt","params":[]})", ::types::InternalError, "",
         "the method eth_getStorageAt does not exist/is not available"},
        // Methods that sign, send, unlock, write files or change endpoints never reach the API.
        {R"({"method":"personal_unlockAccount","params":["0x01","pw",0]})", ::types::Unauthorized,
         "", "the method personal_unlockAccount is not served through the query port"},
        {R"({"method":"eth_sendTransaction","params":[{}]})", ::types::Unauthorized, "",
         "the method eth_sendTransaction is not served through the query port"},
        {R"({"method":"admin_startRPC"})", ::types::Unauthorized, "",
         "the method admin_startRPC is not served through the query port"},
        {R"({"method":"eth_nope"})", ::types::Unauthorized, "",
         "the method eth_nope is not served through the query port"},
        {R"({"params":[]})", ::types::Unauthorized, "",
         "the method  is not served through the query port"},
        {"", ::types::EncodingError, "", "*"},
        {"[1]", ::types::EncodingError, "", "*"},
        {R"({"method":5})", ::types::EncodingError, "", "*"},
        {R"({"method":"eth_blockNumber","params":{}})", ::types::EncodingError, "", "*"},
    };
    // Only allowed methods reach the fake, in case order: eth_blockNumber, eth_getBlockByNumber,
    // txpool_status, eth_getBalance, eth_getStorageAt. eth_getStorageAt is allowed, so its error
    // comes from the fake, not from the filter.
    for (const auto& c : cases) {
        ::types::RequestQuery q;
        q.set_data(c.data);
        ::types::ResponseQuery r = app->Query(q);
        EXPECT_EQ(r.code(), c.code) << c.data;
        EXPECT_EQ(r.value(), c.value) << c.data;
        if (c.log == "*") {
            EXPECT_FALSE(r.log().empty()) << c.data;
        } else {
            EXPECT_EQ(r.log(), c.log) << c.data;
        }
        // Every answer reports height 0, whatever the outcome.
        EXPECT_EQ(r.height(), 0u);
    }
    // The second recorded call shows that only the params array is passed on; the request's "id"
    // is dropped.
    EXPECT_EQ(rpc->calls[1], R"(eth_getBlockByNumber["0x9",false])");
    for (const auto& call : rpc->calls) {
        EXPECT_EQ(call.find("personal_"), std::string::npos) << call;
        EXPECT_EQ(call.find("eth_send"), std::string::npos) << call;
        EXPECT_EQ(call.find("admin_"), std::string::npos) << call;
    }

    // Without a JSON-RPC client no method is served.
    auto bare = *NewBrivaneApplication(f.backend, nullptr, nullptr);
    ::types::RequestQuery q;
    q.set_data(R"({"method":"eth_blockNumber"})");
    // Without a client the method is refused with InternalError, and the log uses the same wording
    // an unknown method gets from the API.
    EXPECT_EQ(bare->Query(q).log(), "the method eth_blockNumber does not exist/is not available");
}

}  // namespace
}  // namespace brivane::app
