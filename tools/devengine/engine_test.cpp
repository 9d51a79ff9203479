// The development engine against a scripted application behind a real OVIX socket server, and
// its RPC endpoint over real HTTP.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/hex.hpp"
#include "ethlib/base/rlp.hpp"
#include "ovix/server/socket_server.hpp"
#include "ovix/types/base_application.hpp"
#include "tools/devengine/duration.hpp"
#include "tools/devengine/engine.hpp"
#include "tools/devengine/http_server.hpp"
#include "tools/devengine/rpc_handler.hpp"

namespace brivane::devengine {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Records every call; CheckTx refuses transactions that start with "bad" and those in
// `refuseAfterCommit` once a block was committed; Commit answers "app<height>" or, while
// `refuseCommits` is set, an internal error. Query answers the block questions of the engine
// with `headTime` and `gasLimit` when they are set (not recorded: the engine asks every block).
class ScriptedApp final : public ovix::BaseApplication {
  public:
    // Guards every field below; the scripted handlers take it, and so do tests that read the
    // records while the engine's threads may still be calling in.
    std::mutex mu;
    std::vector<std::string> calls;
    // One header per BeginBlock, in block order; a null header pointer is recorded as a default
    // header so the indexes still match the blocks.
    std::vector<::types::Header> headers;
    // The height Info reports. Zero is a chain with no blocks, for which the handshake test
    // expects InitChain; Info also resets `committed` to it.
    uint64_t startHeight = 0;
    // Counts successful Commits on top of startHeight. It gives the "app<committed>" hashes and
    // decides when `refuseAfterCommit` starts to apply, so a refused Commit leaves it unchanged.
    uint64_t committed = 0;
    bool refuseCommits = false;
    // These pass CheckTx until the first successful Commit after the handshake. That lets them be
    // admitted and then dropped by the re-check after a block.
    std::set<std::string> refuseAfterCommit;
    // Answered as the timestamp of the "latest" block; the engine takes it at the handshake as the
    // previous block's time. Unset, the answer is null.
    std::optional<uint64_t> headTime;
    // Answered as the gas limit of the "pending" block, together with gasUsed. Unset, the answer
    // is null and the engine applies only the count limit.
    std::optional<uint64_t> gasLimit;
    // Gas that the application's next block already holds; the engine counts it against gasLimit
    // before filling a block.
    uint64_t gasUsed = 0;
    // Query payloads are kept apart from `calls` so that the call-order expectations hold no
    // per-block questions.
    std::vector<std::string> queries;

    ::types::ResponseQuery Query(const ::types::RequestQuery& q) override {
        std::lock_guard l(mu);
        queries.push_back(q.data());
        // Every query is JSON with "method" and "params"; the conversion of params[0] below needs
        // it to be a string.
        auto req = nlohmann::json::parse(q.data());
        ::types::ResponseQuery r;
        // The answer starts as an empty object, so a method other than eth_getBlockByNumber gets
        // "{}" alongside its error code.
        nlohmann::json block = nlohmann::json::object();
        const std::string which = req["params"][0];
        if (req["method"] != "eth_getBlockByNumber") {
            r.set_code(::types::InternalError);
        } else if (which == "latest" && headTime) {
            block["timestamp"] = hex::encodeNumber(*headTime);
        } else if (which == "pending" && gasLimit) {
            block["gasLimit"] = hex::encodeNumber(*gasLimit);
            block["gasUsed"] = hex::encodeNumber(gasUsed);
        } else {
            // Any other block or unset field answers JSON null. The engine reads that as "not
            // known" rather than as a transport failure.
            block = nullptr;
        }
        r.set_value(block.dump());
        return r;
    }

    ::types::ResponseInfo Info() override {
        std::lock_guard l(mu);
        // Info runs once per handshake; the handshake test runs two cases on the same application,
        // so the reset of `committed` below matters.
        calls.push_back("Info");
        ::types::ResponseInfo r;
        r.set_data("scripted");
        r.set_last_block_height(startHeight);
        // Height zero leaves the application hash empty, which the handshake test expects back
        // from status().
        if (startHeight) r.set_last_block_app_hash("app" + std::to_string(startHeight));
        committed = startHeight;
        return r;
    }
    void InitChain(const std::vector<::types::Validator>& v) override {
        std::lock_guard l(mu);
        // Records the validator count; the handshake test expects the engine to pass exactly one.
        calls.push_back("InitChain:" + std::to_string(v.size()));
    }
    ovix::Result CheckTx(codec::BytesView tx) override {
        std::lock_guard l(mu);
        std::string t(tx.begin(), tx.end());
        calls.push_back("CheckTx:" + t);
        // rfind(prefix, 0) == 0 is a prefix test. Tests expect code 3 and the log "Error bad
        // nonce;scripted" for these.
        if (t.rfind("bad", 0) == 0) return ovix::ErrBadNonce.AppendLog("scripted");
        // Only after a commit beyond the starting height, so the first admission of these
        // transactions passes.
        if (committed > startHeight && refuseAfterCommit.count(t))
            return ovix::ErrInsufficientFunds;
        return ovix::OK;
    }
    void BeginBlock(codec::BytesView hash, const ::types::Header* h) override {
        std::lock_guard l(mu);
        // Records only the size of the block hash; the tests expect 32 bytes for every block.
        calls.push_back("BeginBlock:" + std::to_string(hash.size()));
        headers.push_back(h ? *h : ::types::Header());
    }
    ovix::Result DeliverTx(codec::BytesView tx) override {
        std::lock_guard l(mu);
        std::string t(tx.begin(), tx.end());
        calls.push_back("DeliverTx:" + t);
        // The RPC test expects code 1 with the log "Internal error;refused" in
        // broadcast_tx_commit's deliver_tx for this case.
        if (t.rfind("fail", 0) == 0) return ovix::ErrInternalError.AppendLog("refused");
        return ovix::OK;
    }
    ::types::ResponseEndBlock EndBlock(uint64_t height) override {
        std::lock_guard l(mu);
        calls.push_back("EndBlock:" + std::to_string(height));
        return {};
    }
    ovix::Result Commit() override {
        std::lock_guard l(mu);
        calls.push_back("Commit");
        // A refused Commit keeps `committed` and therefore the application hash. The block-time
        // test relies on this to show the engine's height moving on without it.
        if (refuseCommits) return ovix::ErrInternalError.AppendLog("timestamp equals parent's");
        ++committed;
        std::string h = "app" + std::to_string(committed);
        // The commit result's data is the new application hash, which status() and the next
        // header's app_hash then carry.
        return ovix::NewResultOK(codec::Bytes::fromString(h), "");
    }

    // Empties the record, so each expectation sees only the calls made since the previous take.
    std::vector<std::string> takeCalls() {
        std::lock_guard l(mu);
        return std::exchange(calls, {});
    }
};

// Each test gets a fresh application behind a real socket server and one client dialled to it. The
// engine under test shares that client.
class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app = std::make_shared<ScriptedApp>();
        // Port 0 lets the system pick a free port; boundAddress() then reports the one chosen.
        server = std::make_unique<ovix::SocketServer>("tcp://127.0.0.1:0", app);
        ASSERT_TRUE(server->Start());
        auto c = OvixClient::dial("tcp://" + server->boundAddress(), 5s);
        ASSERT_TRUE(c) << c.error().text();
        client = std::move(*c);
    }
    void TearDown() override {
        // The client is closed before the server stops; a test may already have stopped the
        // server.
        if (client) client->close();
        server->Stop();
    }

    // An engine whose clock stands still at `now`.
    std::unique_ptr<Engine> makeEngine(EngineConfig cfg = {}) {
        // The clock reads the atomic `now`, so a test moves time by assignment while the block
        // loop's thread reads it.
        return std::make_unique<Engine>(client, cfg, [this] { return now.load(); });
    }

    std::shared_ptr<ScriptedApp> app;
    std::unique_ptr<ovix::SocketServer> server;
    std::shared_ptr<OvixClient> client;
    std::atomic<uint64_t> now{1000};
};

TEST_F(EngineTest, HandshakeInitialisesOnlyANewChain) {
    // Height 0 expects Info then InitChain with one validator and an empty hash; height 5 expects
    // Info alone and the hash "app5".
    struct Case {
        uint64_t height;
        std::vector<std::string> calls;
        std::string appHash;
    } cases[] = {{0, {"Info", "InitChain:1"}, ""}, {5, {"Info"}, "app5"}};
    for (const auto& c : cases) {
        app->startHeight = c.height;
        auto engine = makeEngine();
        ASSERT_TRUE(engine->handshake());
        EXPECT_EQ(app->takeCalls(), c.calls);
        EXPECT_EQ(engine->status().height, c.height);
        EXPECT_EQ(engine->status().appHash, c.appHash);
    }
}

TEST_F(EngineTest, BlocksDeliverTheMempoolInArrivalOrderWithStrictlyLaterTimes) {
    auto engine = makeEngine();
    ASSERT_TRUE(engine->handshake());
    // bad1 is refused with code 3 and never enters the mempool, so the block below delivers only
    // t1, t2 and t3.
    for (std::string tx : {"t1", "bad1", "t2", "t3"}) {
        auto s = engine->submit(tx);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->added, tx != "bad1") << tx;
        EXPECT_EQ(s->check.code, tx == "bad1" ? 3u : 0u);
        if (tx == "bad1") {
            EXPECT_EQ(s->check.log, "Error bad nonce;scripted");
        }
    }
    // The same bytes again while pending.
    auto dup = engine->submit("t2");
    // A duplicate while pending is an error result, not an outcome with a code.
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().text(), "Tx already exists in cache");
    app->takeCalls();

    // There is no head time from the application, so the first block's time is the clock's 1000.
    // The clock then stays still, giving max(1000, 1000+1) = 1001. After now = 2000 the third
    // block gets max(2000, 1002) = 2000.
    ASSERT_TRUE(engine->produceBlock());
    EXPECT_EQ(app->takeCalls(),
              (std::vector<std::string>{"BeginBlock:32", "DeliverTx:t1", "DeliverTx:t2",
                                        "DeliverTx:t3", "EndBlock:1", "Commit"}));
    // The clock stands still: every block is still later than the one before. An empty block is
    // a block too.
    ASSERT_TRUE(engine->produceBlock());
    now = 2000;
    ASSERT_TRUE(engine->produceBlock());
    ASSERT_EQ(app->headers.size(), 3u);
    EXPECT_EQ(app->headers[0].height(), 1u);
    EXPECT_EQ(app->headers[0].num_txs(), 3u);
    EXPECT_EQ(app->headers[0].chain_id(), "devchain");
    EXPECT_EQ(app->headers[0].time(), 1000u);
    EXPECT_EQ(app->headers[1].time(), 1001u);
    EXPECT_EQ(app->headers[1].num_txs(), 0u);
    // Block 2's header carries the hash "app1" that the first Commit returned.
    EXPECT_EQ(app->headers[1].app_hash(), "app1");
    EXPECT_EQ(app->headers[2].time(), 2000u);
    ChainStatus s = engine->status();
    EXPECT_EQ(s.height, 3u);
    EXPECT_EQ(s.appHash, "app3");
    EXPECT_EQ(s.lastBlockTime, 2000u);
    EXPECT_EQ(s.mempoolSize, 0u);
    // Delivered transactions may be submitted again.
    EXPECT_TRUE(engine->submit("t2"));
}

TEST_F(EngineTest, AGroupIsCheckedTogetherAndEntersTheMempoolInOrder) {
    EngineConfig cfg;
    // "held" plus the two admitted copies fill the three slots, so t3 passes CheckTx but is
    // refused as full.
    cfg.maxMempoolTxs = 3;
    auto engine = makeEngine(cfg);
    ASSERT_TRUE(engine->handshake());
    ASSERT_TRUE(engine->submit("held"));
    app->takeCalls();
    struct Want {
        std::string error;  // empty: an outcome
        bool added = false;
        uint32_t code = 0;
    };
    const std::vector<std::string> txs = {"held", "t1", "bad1", "t1", "t2", "t3"};
    const std::vector<Want> want = {
        {"Tx already exists in cache"},  // pending before the group: not checked
        {"", true, 0},
        {"", false, 3},
        {"Tx already exists in cache"},  // its earlier copy in the group went in
        {"", true, 0},
        {"mempool is full"},
    };
    auto got = engine->submitMany(txs);
    ASSERT_EQ(got.size(), txs.size());
    for (size_t i = 0; i < txs.size(); ++i) {
        if (!want[i].error.empty()) {
            ASSERT_FALSE(got[i]) << i;
            EXPECT_EQ(got[i].error().text(), want[i].error) << i;
            continue;
        }
        ASSERT_TRUE(got[i]) << i << ": " << got[i].error().text();
        EXPECT_EQ(got[i]->added, want[i].added) << i;
        EXPECT_EQ(got[i]->check.code, want[i].code) << i;
    }
    // "held" is filtered before the round trip because it was already pending. Both copies of t1
    // are checked, and the second is refused only at insertion. t3 is checked before the full
    // mempool refuses it.
    EXPECT_EQ(app->takeCalls(),
              (std::vector<std::string>{"CheckTx:t1", "CheckTx:bad1", "CheckTx:t1", "CheckTx:t2",
                                        "CheckTx:t3"}));
    // "held" is delivered first because it arrived before the group; bad1 and the refused copies
    // never entered.
    ASSERT_TRUE(engine->produceBlock());
    EXPECT_EQ(app->takeCalls(),
              (std::vector<std::string>{"BeginBlock:32", "DeliverTx:held", "DeliverTx:t1",
                                        "DeliverTx:t2", "EndBlock:1", "Commit"}));

    // The queued way gives the same outcomes, in order, on the engine's own thread; after stop()
    // nothing is checked.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> answers;
    // Runs on the intake thread; it takes its own lock and notifies so the test thread can wait
    // for the count.
    auto record = [&](Result<SubmitOutcome> r) {
        std::lock_guard l(mu);
        answers.push_back(!r ? r.error().text() : std::to_string(r->check.code));
        cv.notify_all();
    };
    // One queued group: the third copy of a1 finds the first already admitted and gets the
    // duplicate error, not a code.
    for (std::string tx : {"a1", "bad2", "a1"}) engine->submitAsync(tx, {}, record);
    {
        std::unique_lock l(mu);
        ASSERT_TRUE(cv.wait_for(l, 10s, [&] { return answers.size() == 3; }));
        EXPECT_EQ(answers, (std::vector<std::string>{"0", "3", "Tx already exists in cache"}));
    }
    engine->stop();
    app->takeCalls();
    // The answer is read right after this call returns, so after stop() the outcome is given
    // within submitAsync itself, and no CheckTx happens.
    engine->submitAsync("a2", {}, record);
    std::lock_guard l(mu);
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers.back(), "the engine has stopped");
    EXPECT_EQ(app->takeCalls(), std::vector<std::string>{});
}

TEST_F(EngineTest, TheRestOfTheMempoolIsCheckedAgainAfterEachCommit) {
    EngineConfig cfg;
    // One transaction per block, so two stay behind after the first block and are checked again
    // once it commits.
    cfg.maxTxsPerBlock = 1;
    auto engine = makeEngine(cfg);
    ASSERT_TRUE(engine->handshake());
    app->refuseAfterCommit = {"gone"};
    for (std::string tx : {"a", "gone", "b"}) ASSERT_TRUE(engine->submit(tx));
    app->takeCalls();
    ASSERT_TRUE(engine->produceBlock());
    // After Commit, `committed` passes startHeight, so "gone" is refused and dropped by the
    // re-check while "b" stays. The second block then re-checks nothing, because the mempool is
    // empty.
    EXPECT_EQ(app->takeCalls(),
              (std::vector<std::string>{"BeginBlock:32", "DeliverTx:a", "EndBlock:1", "Commit",
                                        "CheckTx:gone", "CheckTx:b"}));
    EXPECT_EQ(engine->status().mempoolSize, 1u);
    ASSERT_TRUE(engine->produceBlock());
    EXPECT_EQ(app->takeCalls(),
              (std::vector<std::string>{"BeginBlock:32", "DeliverTx:b", "EndBlock:2", "Commit"}));
    EXPECT_EQ(engine->status().mempoolSize, 0u);
}

TEST_F(EngineTest, BlockTimesFollowTheApplicationsHeadAndNeverRunAhead) {
    // A chain whose head is ahead of the clock (blocks made faster than one per second): the
    // next blocks count on from the head, one second each, also across refused commits.
    app->startHeight = 7;
    // The head is at 5000 while the clock says 1000. Every block counts on from the previous one:
    // 5001 through 5005 across the three refused commits. At now = 6000 the clock is ahead of
    // 5006, so the block gets 6000.
    app->headTime = 5000;
    auto engine = makeEngine();
    ASSERT_TRUE(engine->handshake());
    EXPECT_EQ(engine->status().lastBlockTime, 5000u);
    ASSERT_TRUE(engine->produceBlock());
    app->refuseCommits = true;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(engine->produceBlock());
    app->refuseCommits = false;
    ASSERT_TRUE(engine->produceBlock());
    now = 6000;
    ASSERT_TRUE(engine->produceBlock());
    std::vector<uint64_t> times;
    for (const auto& h : app->headers) times.push_back(h.time());
    EXPECT_EQ(times, (std::vector<uint64_t>{5001, 5002, 5003, 5004, 5005, 6000}));
    ChainStatus s = engine->status();
    // Starting height 7 plus six blocks is 13. Only three of the six commits succeeded, so the
    // application's hash stops at app10.
    EXPECT_EQ(s.height, 13u);       // the engine's blocks happened
    EXPECT_EQ(s.appHash, "app10");  // the application committed three times
}

// A legacy transaction list [nonce, gasPrice, gas, to, value, data, v, r, s], or the same fields
// in a typed envelope, with the gas limit where the type puts it. Unsigned: the engine reads only
// the gas limit.
std::string txWithGas(uint64_t nonce, uint64_t gas, int type = 0) {
    namespace rlp = ethlib::rlp;
    ethlib::Bytes out;
    // A typed envelope is one type byte followed by the RLP list; a legacy transaction is the bare
    // list.
    if (type) out.push_back(static_cast<uint8_t>(type));
    size_t mark = rlp::beginList(out);
    if (type) rlp::appendUint(out, uint64_t(1337));  // chain id
    rlp::appendUint(out, nonce);
    // For type 2 a fee cap follows the tip, so the gas limit moves one position later than in
    // types 0 and 1.
    rlp::appendUint(out, uint64_t(1));                 // gas price, or the tip
    if (type == 2) rlp::appendUint(out, uint64_t(2));  // fee cap
    rlp::appendUint(out, gas);
    // A 20-byte recipient of 0x11 bytes; then five small integers stand in for value, data, v, r
    // and s.
    rlp::appendBytes(out, ethlib::Bytes(20, 0x11));
    for (int i = 0; i < 5; ++i) rlp::appendUint(out, uint64_t(i));
    // endList closes the list opened at `mark`.
    rlp::endList(out, mark);
    return std::string(out.begin(), out.end());
}

// Types 1 and 2 keep the gas limit where each type puts it. Type 3 is refused even though its body
// parses, and a gas value too wide for 64 bits gives nullopt.
TEST(TxGasLimit, EveryEncodingTheEngineMeets) {
    struct Case {
        const char* name;
        std::string tx;
        std::optional<uint64_t> gas;
    } cases[] = {
        {"legacy", txWithGas(3, 21000), 21000},
        {"access list", txWithGas(3, 50000, 1), 50000},
        {"fee market", txWithGas(3, 30000000, 2), 30000000},
        {"unknown type", txWithGas(3, 21000, 3), std::nullopt},
        {"empty", "", std::nullopt},
        {"not RLP", "t1", std::nullopt},
        {"short list", std::string("\xc2\x01\x02"), std::nullopt},
        {"gas wider than 64 bits",
         std::string("\xcd\x01\x01\x89\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80", 14), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(txGasLimit(c.tx), c.gas) << c.name;
}

TEST_F(EngineTest, BlocksHoldWhatFitsTheApplicationsGasLimitAndKeepTheRestInOrder) {
    // Every block checks its contents against this 100000 and against the gasUsed set before it.
    app->gasLimit = 100000;
    auto engine = makeEngine();
    ASSERT_TRUE(engine->handshake());
    const std::string huge = txWithGas(0, 100001), a = txWithGas(1, 40000),
                      b = txWithGas(2, 40000, 2), c = txWithGas(3, 30000), d = txWithGas(4, 21000),
                      e = txWithGas(5, 60000);
    for (const auto& tx : {huge, a, b, c, d, e}) ASSERT_TRUE(engine->submit(tx));
    // substr(10) strips the ten characters of "DeliverTx:".
    auto delivered = [&] {
        std::vector<std::string> out;
        for (const auto& call : app->takeCalls())
            if (call.rfind("DeliverTx:", 0) == 0) out.push_back(call.substr(10));
        return out;
    };
    app->takeCalls();
    struct Block {
        const char* name;
        uint64_t usedBefore;  // gas a refused block left in the application's next block
        std::vector<std::string> txs;
    } blocks[] = {
        {"more than any block holds: alone, for the application to refuse", 0, {huge}},
        {"the sum stops before c; c is not skipped for d", 0, {a, b}},
        {"what the application's block already holds counts", 40000, {c, d}},
        {"room for nothing", 100000, {}},
        {"the last one", 0, {e}},
    };
    for (const auto& blk : blocks) {
        // Set before each block, because the engine asks for the pending block's gas before every
        // block.
        app->gasUsed = blk.usedBefore;
        ASSERT_TRUE(engine->produceBlock()) << blk.name;
        EXPECT_EQ(delivered(), blk.txs) << blk.name;
        EXPECT_EQ(app->headers.back().num_txs(), blk.txs.size()) << blk.name;
    }
    EXPECT_EQ(engine->status().mempoolSize, 0u);
}

TEST_F(EngineTest, TheLoopEndsWhenTheApplicationGoesAway) {
    EngineConfig cfg;
    cfg.blockInterval = 20ms;
    auto engine = makeEngine(cfg);
    ASSERT_TRUE(engine->handshake());
    // With a 20 ms interval, the loop calls the application soon after the server goes away; that
    // transport failure ends it.
    engine->start();
    server->Stop();
    EXPECT_TRUE(engine->waitForFailure(10s));
    EXPECT_TRUE(engine->failure().has_value());
    // stop() is still needed after a failure to join the loop's thread.
    engine->stop();
}

// Waits up to 10 s for `pred` on the engine's status.
bool eventually(const Engine& e, const std::function<bool(const ChainStatus&)>& pred) {
    // Polls every 5 ms. The final check after the deadline counts a status that became true during
    // the last sleep.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred(e.status())) return true;
        std::this_thread::sleep_for(5ms);
    }
    return pred(e.status());
}

TEST_F(EngineTest, OnDemandBlocksComeWithTransactionsOnly) {
    EngineConfig cfg;
    cfg.gatherWindow = 500ms;  // wide enough for three submissions in a row on a busy machine
    // Two per block: five transactions sent together make three blocks without another submission.
    cfg.maxTxsPerBlock = 2;
    auto engine = makeEngine(cfg);
    ASSERT_TRUE(engine->handshake());
    app->takeCalls();
    engine->start();

    // Groups each DeliverTx under the latest BeginBlock. The engine's call order puts a BeginBlock
    // before any DeliverTx, so out.back() exists when it is used.
    auto blocks = [&] {
        std::lock_guard l(app->mu);
        std::vector<std::vector<std::string>> out;
        for (const auto& c : app->calls) {
            if (c.rfind("BeginBlock", 0) == 0) out.emplace_back();
            if (c.rfind("DeliverTx:", 0) == 0) out.back().push_back(c.substr(10));
        }
        return out;
    };

    // Transactions sent together share a block; more than a block holds go into the next ones
    // without waiting for another transaction.
    for (const char* tx : {"a1", "a2", "a3", "a4", "a5"}) ASSERT_TRUE(engine->submit(tx)->added);
    ASSERT_TRUE(eventually(*engine, [](const ChainStatus& s) { return s.height == 3; }));
    EXPECT_EQ(blocks(),
              (std::vector<std::vector<std::string>>{{"a1", "a2"}, {"a3", "a4"}, {"a5"}}));

    // Idle: no block, however many gathering windows pass. A refused transaction starts none.
    ASSERT_FALSE(engine->submit("bad")->added);
    // Four gathering windows, 2 s, with only a refused transaction: the height must stay at 3.
    std::this_thread::sleep_for(4 * cfg.gatherWindow);
    EXPECT_EQ(engine->status().height, 3u);
    EXPECT_EQ(blocks().size(), 3u);

    // The next transaction makes the next block, and its waiter hears of it.
    std::promise<DeliveryOutcome> delivered;
    // The callback runs on the block loop's thread; the promise carries its outcome to the test.
    ASSERT_TRUE(engine->submit(
        "b1", [&](const SubmitOutcome&, DeliveryOutcome d) { delivered.set_value(std::move(d)); }));
    auto fut = delivered.get_future();
    ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
    auto d = fut.get();
    EXPECT_FALSE(d.error);
    // Three blocks earlier plus this one gives height 4.
    EXPECT_EQ(d.height, 4u);
    EXPECT_EQ(blocks().back(), (std::vector<std::string>{"b1"}));
    engine->stop();
}

TEST_F(EngineTest, AnIntervalMakesBlocksWhileIdle) {
    EngineConfig cfg;
    cfg.blockInterval = 20ms;
    auto engine = makeEngine(cfg);
    ASSERT_TRUE(engine->handshake());
    engine->start();
    // No transaction is submitted, so only the interval can bring the height to 3.
    EXPECT_TRUE(eventually(*engine, [](const ChainStatus& s) { return s.height >= 3; }));
    engine->stop();
    EXPECT_EQ(engine->status().mempoolSize, 0u);
}

// ---------------------------------------------------------------- the RPC endpoint over HTTP

struct HttpReply {
    unsigned status = 0;
    nlohmann::json body;
};

// Works on any synchronous stream, TCP or a local socket. HTTP/1.1 is version 11, and
// prepare_payload sets the length from the body. A body that is not JSON makes parse throw.
template <class Stream>
HttpReply exchange(Stream& stream, boost::beast::http::verb verb, const std::string& target,
                   const std::string& contentType, const std::string& body) {
    namespace http = boost::beast::http;
    http::request<http::string_body> req(verb, target, 11);
    req.set(http::field::host, "localhost");
    if (!contentType.empty()) req.set(http::field::content_type, contentType);
    req.body() = body;
    req.prepare_payload();
    http::write(stream, req);
    boost::beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(stream, buf, res);
    return {res.result_int(), nlohmann::json::parse(res.body())};
}

HttpReply httpCall(uint16_t port, boost::beast::http::verb verb, const std::string& target,
                   const std::string& contentType = "", const std::string& body = "") {
    // A fresh context and connection per call; each call sends one request and reads one reply.
    boost::asio::io_context ioc;
    boost::beast::tcp_stream stream(ioc);
    stream.connect(
        boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    return exchange(stream, verb, target, contentType, body);
}

HttpReply unixCall(const std::string& path, boost::beast::http::verb verb,
                   const std::string& target) {
    boost::asio::io_context ioc;
    boost::asio::local::stream_protocol::socket socket(ioc);
    socket.connect(boost::asio::local::stream_protocol::endpoint(path));
    return exchange(socket, verb, target, "", "");
}

TEST_F(EngineTest, RpcEndpointAnswersTheEnvelope) {
    namespace http = boost::beast::http;
    EngineConfig cfg;
    // The interval has no effect until start() further down, so the transactions sent before it
    // stay in the mempool.
    cfg.blockInterval = 30ms;
    auto engine = makeEngine(cfg);
    ASSERT_TRUE(engine->handshake());
    RpcHandler handler(*engine, cfg.chainId);
    HttpServer rpc("tcp://127.0.0.1:0", handler);
    ASSERT_TRUE(rpc.start());
    const uint16_t port = rpc.port();

    // Each reply, error or not, is status 200 with jsonrpc "2.0", an empty id and a "result" key.
    // It is null on error.
    auto envelope = [](const HttpReply& r) {
        EXPECT_EQ(r.status, 200u);
        EXPECT_EQ(r.body["jsonrpc"], "2.0");
        EXPECT_EQ(r.body["id"], "");
        EXPECT_TRUE(r.body.contains("result"));
        return r.body;
    };

    // status with an empty form post, as the node polls it.
    auto st =
        envelope(httpCall(port, http::verb::post, "/status", "application/x-www-form-urlencoded"));
    EXPECT_EQ(st["error"], "");
    // No block has been made yet, so the reported height is 0.
    EXPECT_EQ(st["result"]["latest_block_height"], 0);
    EXPECT_EQ(st["result"]["node_info"]["network"], "devchain");

    // The ways a transaction arrives: a form post as the node sends it ("ok1"), a URI query
    // with a quoted string ("ok2"), a raw body ("ok3"), and a refused one.
    struct Case {
        http::verb verb;
        std::string target, type, body;
        std::string error;
        int code;
    } cases[] = {
        {http::verb::post, "/broadcast_tx_sync", "application/x-www-form-urlencoded", "tx=0x6F6B31",
         "", 0},
        {http::verb::get, "/broadcast_tx_sync?tx=%22ok2%22", "", "", "", 0},
        {http::verb::post, "/broadcast_tx_sync", "application/octet-stream", "ok3", "", 0},
        {http::verb::post, "/broadcast_tx_sync", "application/x-www-form-urlencoded", "tx=0x626164",
         "", 3},
        {http::verb::post, "/broadcast_tx_sync", "application/x-www-form-urlencoded", "tx=0x6F6B31",
         "Tx already exists in cache", 0},
        {http::verb::post, "/broadcast_tx_sync", "application/x-www-form-urlencoded", "",
         "missing parameter \"tx\"", 0},
        {http::verb::post, "/broadcast_tx_sync", "application/x-www-form-urlencoded", "tx=0xZZ",
         "invalid parameter \"tx\": invalid hex string", 0},
        {http::verb::post, "/no_such_method", "", "", "Unknown method no_such_method", 0},
    };
    // The refused case gets code 3 from the scripted CheckTx. The repeat of the first case's
    // parameter is a duplicate error, and parameter errors carry a null result.
    for (const auto& c : cases) {
        auto r = envelope(httpCall(port, c.verb, c.target, c.type, c.body));
        EXPECT_EQ(r["error"], c.error) << c.target << " " << c.body;
        if (c.error.empty()) {
            EXPECT_EQ(r["result"]["code"], c.code) << c.body;
            // The hash is 32 bytes printed as 64 hex characters.
            EXPECT_EQ(r["result"]["hash"].get<std::string>().size(), 64u);
        } else {
            EXPECT_TRUE(r["result"].is_null());
        }
    }
    // Three cases were admitted; the refused one, the duplicate and the parameter errors added
    // nothing.
    EXPECT_EQ(engine->status().mempoolSize, 3u);

    // broadcast_tx_commit waits for the block that delivers the transaction.
    engine->start();
    // The call returns only after the block that delivers it. The transaction passes CheckTx (code
    // 0), but the scripted DeliverTx refuses it, which is why deliver_tx carries code 1 and that
    // log.
    auto committed = envelope(httpCall(port, http::verb::post, "/broadcast_tx_commit",
                                       "application/x-www-form-urlencoded", "tx=0x6661696C"));
    EXPECT_EQ(committed["error"], "");
    EXPECT_EQ(committed["result"]["check_tx"]["code"], 0);
    EXPECT_EQ(committed["result"]["deliver_tx"]["code"], 1);
    EXPECT_EQ(committed["result"]["deliver_tx"]["log"], "Internal error;refused");
    // Interval blocks may run before this one, so only a lower bound on the height holds.
    EXPECT_GE(committed["result"]["height"].get<int>(), 1);
    engine->stop();
    rpc.stop();
    {
        std::lock_guard l(app->mu);
        std::vector<std::string> delivered;
        for (const auto& c : app->calls)
            if (c.rfind("DeliverTx:", 0) == 0) delivered.push_back(c);
        // The three pending transactions are delivered in arrival order, before the one sent
        // through broadcast_tx_commit.
        EXPECT_EQ(delivered, (std::vector<std::string>{"DeliverTx:ok1", "DeliverTx:ok2",
                                                       "DeliverTx:ok3", "DeliverTx:fail"}));
    }
}

// Requests written back to back on one connection before any answer is read: each is answered,
// in request order, and the transactions enter the mempool in that order.
TEST_F(EngineTest, PipelinedRequestsAreAnsweredInOrder) {
    namespace http = boost::beast::http;
    // Without start(), only the produceBlock() below makes a block, so every admitted transaction
    // waits for it.
    auto engine = makeEngine();
    ASSERT_TRUE(engine->handshake());
    RpcHandler handler(*engine, "devchain");
    HttpServer rpc("tcp://127.0.0.1:0", handler);
    ASSERT_TRUE(rpc.start());
    boost::asio::io_context ioc;
    boost::beast::tcp_stream stream(ioc);
    stream.connect(
        boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), rpc.port()));
    std::vector<std::string> txs;
    for (int i = 0; i < 40; ++i)
        txs.push_back(i % 7 == 3 ? "bad" + std::to_string(i) : "p" + std::to_string(i));
    txs.push_back("p0");  // a copy of the first
    std::string wire;
    for (const auto& tx : txs) {
        http::request<http::string_body> req(http::verb::post, "/broadcast_tx_sync", 11);
        req.set(http::field::host, "localhost");
        req.set(http::field::content_type, "application/octet-stream");
        req.body() = tx;
        req.prepare_payload();
        std::ostringstream text;
        // Writing the request to a stream gives its full wire form, so all 41 requests go out in
        // one write before any reply is read.
        text << req;
        wire += text.str();
    }
    boost::asio::write(stream, boost::asio::buffer(wire));
    // One buffer for every reply, because a read may take in bytes of the next reply.
    boost::beast::flat_buffer buf;
    for (size_t i = 0; i < txs.size(); ++i) {
        http::response<http::string_body> res;
        http::read(stream, buf, res);
        auto body = nlohmann::json::parse(res.body());
        if (i + 1 == txs.size()) {
            EXPECT_EQ(body["error"], "Tx already exists in cache");
            continue;
        }
        ASSERT_EQ(body["error"], "") << i;
        EXPECT_EQ(body["result"]["code"], txs[i].rfind("bad", 0) == 0 ? 3 : 0) << i;
        // The hash field is the upper-case hex of Keccak-256 over the raw body.
        EXPECT_EQ(body["result"]["hash"], hex::encode(txHash(txs[i]), hex::Case::Upper)) << i;
    }
    app->takeCalls();
    // The default count limit of 10000 and no gas answer from the application let all 34 fit in
    // one block, in request order.
    ASSERT_TRUE(engine->produceBlock());
    std::vector<std::string> want = {"BeginBlock:32"};
    for (size_t i = 0; i + 1 < txs.size(); ++i)
        if (txs[i].rfind("bad", 0) != 0) want.push_back("DeliverTx:" + txs[i]);
    want.push_back("EndBlock:1");
    want.push_back("Commit");
    EXPECT_EQ(app->takeCalls(), want);
    rpc.stop();
}

TEST_F(EngineTest, RpcEndpointOnAUnixSocket) {
    namespace http = boost::beast::http;
    auto engine = makeEngine(EngineConfig{});
    ASSERT_TRUE(engine->handshake());
    RpcHandler handler(*engine, EngineConfig{}.chainId);
    // The process id in the name keeps concurrent runs from sharing the directory.
    const fs::path dir = fs::temp_directory_path() / ("devengine-unix-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = (dir / "engine.sock").string();
    {
        // A socket file left behind by an earlier run does not stop a new one.
        boost::asio::io_context ioc;
        // Binding creates the socket file, and the acceptor's destruction leaves it behind as a
        // stale one.
        boost::asio::local::stream_protocol::acceptor stale(
            ioc, boost::asio::local::stream_protocol::endpoint(path));
    }
    ASSERT_TRUE(fs::is_socket(path));
    {
        HttpServer rpc("unix://" + path, handler);
        ASSERT_TRUE(rpc.start());
        // A unix address has no port, so port() reports 0.
        EXPECT_EQ(rpc.port(), 0);
        auto st = unixCall(path, http::verb::get, "/status");
        EXPECT_EQ(st.status, 200u);
        EXPECT_EQ(st.body["error"], "");
        EXPECT_EQ(st.body["result"]["latest_block_height"], 0);
        rpc.stop();
        // stop() removes the socket file it listened on.
        EXPECT_FALSE(fs::exists(path)) << "the socket file stays after stop";
    }

    // Addresses it cannot listen on.
    std::ofstream(dir / "plain") << "x";
    struct Bad {
        std::string address, error;
    } bad[] = {
        {"unix://" + (dir / "plain").string(), "listen unix " + (dir / "plain").string() + ": "},
        {"unix://" + (dir / "none" / "engine.sock").string(),
         "listen unix " + (dir / "none" / "engine.sock").string() + ": "},
        {"udp://127.0.0.1:0",
         "the RPC endpoint listens on tcp:// or unix:// addresses only, given udp://127.0.0.1:0"},
        {"127.0.0.1:0",
         "Expected fully formed listening address, including the tcp:// or unix:// prefix, given "
         "127.0.0.1:0"},
    };
    for (const auto& b : bad) {
        HttpServer rpc(b.address, handler);
        auto s = rpc.start();
        ASSERT_FALSE(s) << b.address;
        EXPECT_EQ(s.error().text().rfind(b.error, 0), 0u) << s.error().text();
    }
    // The regular file at the first address must survive the failed start.
    EXPECT_TRUE(fs::is_regular_file(dir / "plain")) << "a file that is not a socket was removed";
    fs::remove_all(dir);
}

TEST(DevEngineParsing, DurationsAndParameters) {
    struct D {
        const char* text;
        std::optional<int64_t> ms;
    } durations[] = {{"1s", 1000},        {"250ms", 250},       {"2.5s", 2500},
                     {"3", 3000},         {"1m", 60000},        {"", std::nullopt},
                     {"s", std::nullopt}, {"1h", std::nullopt}, {"-1s", std::nullopt}};
    for (const auto& d : durations) {
        auto got = parseDuration(d.text);
        ASSERT_EQ(got.has_value(), d.ms.has_value()) << d.text;
        if (got) {
            EXPECT_EQ(got->count(), *d.ms) << d.text;
        }
    }
    struct P {
        const char* text;
        std::optional<std::string> value;
    } params[] = {{"0x", ""},
                  {"0xF86B", "\xF8\x6B"},
                  {"0xf86b", "\xF8\x6B"},
                  {"\"abc\"", "abc"},
                  {"0x123", std::nullopt},
                  {"abc", std::nullopt},
                  {"\"abc", std::nullopt}};
    for (const auto& p : params) {
        auto got = decodeParam(p.text);
        ASSERT_EQ(got.ok(), p.value.has_value()) << p.text;
        if (got) {
            EXPECT_EQ(*got, *p.value) << p.text;
        }
    }
}

}  // namespace
}  // namespace brivane::devengine
