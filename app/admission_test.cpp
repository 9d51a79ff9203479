// Admission: every rule of CheckTx with its code and log, in the order the rules apply, against a
// backend whose head state holds a few accounts.
#include <map>

#include <gtest/gtest.h>

#include "app/app_test_support.hpp"
#include "app/brivane_application.hpp"
#include "ethlib/kv/memory_store.hpp"
#include "ethlib/state/state_database.hpp"

namespace brivane::app {
namespace {

using namespace testing;
using ethlib::uint256;

// The head state is a committed world state; the block gas limit is set by the test.
class StateOnlyBackend final : public ethereum::ApplicationFace {
  public:
    // One in-memory database backs every state here: fund() writes accounts into it and
    // StateAtHead() opens the head from it, so a funded account is visible to the application once
    // the head root points at it.
    std::shared_ptr<ethlib::state::StateDatabase> db =
        std::make_shared<ethlib::state::StateDatabase>(std::make_shared<ethlib::db::MemoryStore>());
    // The head state root that CurrentHeader() reports. Every fund() moves it, and the application
    // reopens its kept state when it sees a new root.
    ethlib::Hash root = ethlib::state::kEmptyRoot;
    // GasLimit() returns this, so it is read on every check. At 8000000, the 8000001-gas case is
    // refused by exactly one unit.
    uint64_t gasLeft = 8000000;
    // When set, StateAtHead() fails with this error. It only shows when the application actually
    // reopens the state, that is, when the root has changed.
    std::optional<Error> stateError;

    // The block life-cycle calls succeed and do nothing. ResetWork is still called once, by
    // NewBrivaneApplication, and it must succeed for SetUp's ASSERT_TRUE to pass.
    Status ResetWork(const ethlib::Address&) override { return {}; }
    void UpdateHeaderWithTimeInfo(const uint64_t*, uint64_t) override {}
    Status DeliverTx(const ethlib::types::Transaction&) override { return {}; }
    void AccumulateRewards() override {}
    Result<ethlib::Hash> Commit(const ethlib::Address&) override { return ethlib::Hash(); }
    uint64_t GasLimit() override { return gasLeft; }
    std::optional<ethlib::Address> PooledSender(const ethlib::Hash& h) override {
        auto it = pooled.find(h);
        if (it == pooled.end()) return std::nullopt;
        return it->second;
    }
    std::map<ethlib::Hash, ethlib::Address> pooled;  // what the node's pool would say
    // Only the state root is set; every other header field keeps the Header's defaults.
    ethlib::types::Header CurrentHeader() override {
        ethlib::types::Header h;
        h.stateRoot = root;
        return h;
    }
    Result<std::unique_ptr<ethlib::state::WorldState>> StateAtHead() override {
        if (stateError) return *stateError;
        return ethlib::state::WorldState::open(db, root);
    }

    // Replaces, rather than adds to, the account's balance and nonce. It then commits, making the
    // new root the head, so the next check reopens the state.
    void fund(const ethlib::Address& a, const uint256& balance, uint64_t nonce = 0) {
        auto s = *ethlib::state::WorldState::open(db, root);
        s->setBalance(a, balance);
        s->setNonce(a, nonce);
        root = *s->commit(false);
    }
};

class Admission : public ::testing::Test {
  protected:
    void SetUp() override {
        backend = std::make_shared<StateOnlyBackend>();
        // The "rich" account gets 10^12 wei and nonce 5, so its transactions are admitted at nonce
        // 5 or above.
        backend->fund(addressOf(rich), uint256(1000000) * uint256(1000000), 5);
        // Exactly enough for a 21000-gas transfer of 1000 wei at gas price 2.
        backend->fund(addressOf(exact), 21000 * 2 + 1000);
        // No RPC client and no strategy, so Receiver() gives the zero address for the first block
        // work state.
        auto made = NewBrivaneApplication(backend, nullptr, nullptr);
        ASSERT_TRUE(made);
        app = *made;
        // Installed after the application is made, so take() returns only records written by the
        // test body.
        logs = LogCapture::install();
    }
    // Detaches the capture so later tests do not write into a handler that is about to be
    // destroyed.
    void TearDown() override { log::setRootHandler(nullptr); }

    // Goes through the encoded bytes, so decoding is exercised on every case, just as the engine
    // would send it.
    ovix::Result check(const ethlib::types::Transaction& tx) { return app->CheckTx(bytesOf(tx)); }

    // The stranger is never funded, so its account does not exist in the head state.
    const ethlib::crypto::SecretKey rich = testKey(1), exact = testKey(2), stranger = testKey(3);
    std::shared_ptr<StateOnlyBackend> backend;
    std::shared_ptr<BrivaneApplication> app;
    std::shared_ptr<LogCapture> logs;
};

TEST_F(Admission, RulesCodesAndLogs) {
    // Swapping v between 27 and 28 and replacing s with N − s gives a second signature that
    // recovers the same sender. validateTx recovers unprotected legacy transactions by the
    // Frontier rules, so this high-s form is admitted.
    const auto frontierHigh = [&] {
        // A Frontier signature with a high s (valid before Homestead): made by flipping s.
        auto tx = signTx({.nonce = 5}, rich);
        return ethlib::types::Transaction::make(tx.fields(), tx.v() == 27 ? 28 : 27, tx.r(),
                                                ethlib::crypto::kSecp256k1N - tx.s());
    }();
    // Equal to 2^256 − 1. With gas price 2 and 21000 gas, the cost is 2^256 − 1 + 42000, which
    // overflows 256 bits. The expected log shows that exact decimal, produced by costText's
    // 512-bit path.
    const uint256 huge = ~uint256(0);
    // The expected numeric code and exact log for each case. The exact account's 43000 wei is
    // 2*21000 + 1000, so value 1000 costs exactly the balance and value 1001 costs 43001. The two
    // data bytes are priced 4 + 68, so 21072 gas passes and 21071 does not. A chain id of 99
    // passes because a protected signature is recovered with its own chain id, and legacy
    // transactions skip the chain-id check. The last four cases each break two rules; the earlier
    // rule must answer.
    struct Case {
        const char* name;
        ethlib::types::Transaction tx;
        uint32_t code;
        std::string log;
    } cases[] = {
        {"admitted", signTx({.nonce = 5}, rich), 0, ""},
        {"nonce above the state's", signTx({.nonce = 9}, rich), 0, ""},
        {"nonce below the state's", signTx({.nonce = 3}, rich), 3,
         "Error bad nonce;Got: 3, Current: 5"},
        {"unknown sender, nothing to pay", signTx({}, stranger), 111,
         "Error (base) unknown address;invalid sender"},
        {"r of zero", ethlib::types::Transaction::make({}, 27, 0, 1), 110,
         "Error (base) invalid signature;invalid sender"},
        {"v of neither rule", ethlib::types::Transaction::make({}, 30, 1, 1), 110,
         "Error (base) invalid signature;invalid sender"},
        {"high s passes the Frontier rules", frontierHigh, 0, ""},
        {"signed for another chain id",
         signTx({.nonce = 5}, rich, ethlib::types::Signer::eip155(99)), 0, ""},
        {"more gas than the block has left", signTx({.nonce = 5, .gas = 8000001}, rich), 1,
         "Internal error;gas limit reached"},
        {"balance exactly the cost", signTx({.gasPrice = 2, .value = 1000}, exact), 0, ""},
        {"one wei short", signTx({.gasPrice = 2, .value = 1001}, exact), 5,
         "Insufficient funds;Current balance: 43000, tx cost: 43001"},
        {"cost beyond 256 bits", signTx({.gasPrice = 2, .value = huge}, exact), 5,
         "Insufficient funds;Current balance: 43000, tx cost: "
         "115792089237316195423570985008687907853269984665640564039457584007913129681935"},
        {"gas below the intrinsic gas", signTx({.nonce = 5, .gas = 20999}, rich), 103,
         "intrinsic gas too low"},
        {"creation below 53000", signTx({.nonce = 5, .gas = 52999, .to = std::nullopt}, rich), 103,
         "intrinsic gas too low"},
        {"creation at 53000", signTx({.nonce = 5, .gas = 53000, .to = std::nullopt}, rich), 0, ""},
        {"data priced 4 and 68",
         signTx({.nonce = 5, .gas = 21000 + 4 + 68 - 1, .data = {0, 1}}, rich), 103,
         "intrinsic gas too low"},
        {"data paid", signTx({.nonce = 5, .gas = 21000 + 4 + 68, .data = {0, 1}}, rich), 0, ""},
        // The first failing rule answers.
        {"unknown sender before low gas", signTx({.gas = 1}, stranger), 111,
         "Error (base) unknown address;invalid sender"},
        {"low nonce before block gas", signTx({.nonce = 1, .gas = 9000000}, rich), 3,
         "Error bad nonce;Got: 1, Current: 5"},
        {"block gas before funds", signTx({.gasPrice = 1, .gas = 9000000}, exact), 1,
         "Internal error;gas limit reached"},
        {"funds before intrinsic gas", signTx({.gasPrice = 2, .gas = 20000, .value = 10000}, exact),
         5, "Insufficient funds;Current balance: 43000, tx cost: 50000"},
    };
    // No case changes the head state, so the order of cases does not matter. Refusals and
    // admissions alike must leave Data empty.
    for (const auto& c : cases) {
        ovix::Result r = check(c.tx);
        EXPECT_EQ(static_cast<uint32_t>(r.Code), c.code) << c.name;
        EXPECT_EQ(r.Log, c.log) << c.name;
        EXPECT_TRUE(r.Data.empty()) << c.name;
    }
}

// A transaction the node's pool holds is measured against the sender the pool recovered; any
// other is recovered here.
TEST_F(Admission, ThePoolsSenderSparesTheRecovery) {
    // The pool would never say another sender; saying one shows which was used.
    const auto fromStranger = signTx({.nonce = 5}, stranger);
    const auto fromExact = signTx({.gasPrice = 2, .value = 1000}, exact);
    // Maps the stranger's transaction to the rich account. Nonce 5 and the rich balance then
    // apply, so an admission proves the pool's sender was used instead of a recovery.
    backend->pooled[fromStranger.hash()] = addressOf(rich);
    EXPECT_EQ(check(fromStranger), ovix::OK);
    EXPECT_EQ(check(fromExact), ovix::OK);
    // A different nonce gives a different hash, which is absent from the map, so the sender is
    // recovered and found to be the unfunded stranger.
    EXPECT_EQ(check(signTx({.nonce = 6}, stranger)).Log,
              "Error (base) unknown address;invalid sender");
}

TEST_F(Admission, EncodingErrorsAndTheLogLine) {
    // 0xC0 is an empty RLP list, which does not decode as a transaction. The log must be "Encoding
    // error;" followed by the decoder's own non-empty text.
    ovix::Result r = app->CheckTx(codec::Bytes{0xC0});
    EXPECT_EQ(r.Code, ::types::EncodingError);
    EXPECT_EQ(r.Log.rfind("Encoding error;", 0), 0u) << r.Log;
    EXPECT_GT(r.Log.size(), std::string("Encoding error;").size());
    r = app->CheckTx(codec::Bytes{});
    EXPECT_EQ(r.Code, ::types::EncodingError);

    // Both failed decodes are still logged once each, with a tx value of nil, because txLogValue
    // gets a null pointer.
    auto records = logs->take();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "Received CheckTx");
    EXPECT_EQ(records[0].pairs, (std::vector<std::string>{"tx", "nil"}));

    // A good transaction with bytes after it: the bytes are ignored.
    auto tx = signTx({.nonce = 5}, rich);
    std::vector<uint8_t> padded(tx.encoded().begin(), tx.encoded().end());
    // Two bytes are appended after a complete encoding. decodeTx reads only the first transaction,
    // so the check still passes.
    padded.insert(padded.end(), {0xde, 0xad});
    EXPECT_EQ(app->CheckTx(codec::Bytes(padded)), ovix::OK);
    records = logs->take();
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].pairs.size(), 2u);
    // The logged text carries the transaction hash in hex without a prefix, as txLogValue writes
    // it.
    EXPECT_NE(records[0].pairs[1].find(ethlib::toHex(tx.hash().view(), false)), std::string::npos)
        << records[0].pairs[1];
}

TEST_F(Admission, NothingIsRememberedBetweenChecks) {
    // n and n+1 both measured against the head state; the same transaction twice.
    auto a = signTx({.nonce = 5}, rich), b = signTx({.nonce = 6}, rich);
    EXPECT_EQ(check(a), ovix::OK);
    EXPECT_EQ(check(b), ovix::OK);
    EXPECT_EQ(check(a), ovix::OK);
    // The block's gas limit is read anew on every call, the head state whenever the head moves.
    backend->gasLeft = 20999;
    EXPECT_EQ(check(a).Log, "Internal error;gas limit reached");
    backend->gasLeft = 21000;
    EXPECT_EQ(check(a), ovix::OK);
    // Moves the head root, so the kept state is dropped and reopened, and the account's nonce 7
    // now refuses nonce 5.
    backend->fund(addressOf(rich), 1000000, 7);
    EXPECT_EQ(check(a).Log, "Error bad nonce;Got: 5, Current: 7");
    // The root is unchanged, so the kept state answers and StateAtHead is never called: the
    // injected error cannot appear.
    backend->stateError = Error("missing trie node");
    EXPECT_EQ(check(a).Log, "Error bad nonce;Got: 5, Current: 7") << "the head did not move";
    // Flipping one bit moves the head root, which forces a reopen. StateAtHead then returns the
    // injected error, and the check reports it as an internal error.
    backend->root.bytes[0] ^= 1;  // a head whose state cannot be opened
    ovix::Result r = check(a);
    EXPECT_EQ(r.Code, ::types::InternalError);
    EXPECT_EQ(r.Log, "Internal error;missing trie node");
}

}  // namespace
}  // namespace brivane::app
