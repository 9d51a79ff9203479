// eth_call, eth_estimateGas and eth_createAccessList underneath: messages run on a state of their
// own, under the named block, the estimate is the least gas that works, and the access list holds
// what a run touches.

#include "ethlib/api/call.hpp"

#include <gtest/gtest.h>

#include "ethlib/api/testing/test_node.hpp"
#include "ethlib/base/cancel.hpp"

namespace ethlib::api {
namespace {

using namespace testing;

struct CallFixture : ::testing::Test {
    TestNode node;

    StateAndHeader at(BlockNumber n = BlockNumber::latest()) {
        auto s = stateAndHeaderByNumber(*node.backend, n);
        EXPECT_TRUE(s) << s.error().text();
        return std::move(*s);
    }
    TransactionArgs to(const Address& a, Bytes data = {}) {
        TransactionArgs args;
        args.to = a;
        args.data = std::move(data);
        return args;
    }
};

TEST_F(CallFixture, CallReturnsOutputAndLeavesTheChainAlone) {
    auto s = at();
    Bytes word(32, 0);
    word[31] = 7;
    auto r = doCall(*node.backend, to(kLogger, word), s);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(r->failed());
    ASSERT_EQ(r->output.size(), 32u);
    EXPECT_EQ(r->output[31], 42);
    // The call's state saw the write; a fresh state at the head does not.
    EXPECT_EQ(s.state->storage(kLogger, 0), uint256(7));
    EXPECT_EQ(at().state->storage(kLogger, 0), uint256(0));
}

TEST_F(CallFixture, CallFromAnAccountWithoutEtherNeedsNoFundsForGas) {
    auto s = at();
    TransactionArgs args = to(kLogger);
    args.from = node.carol.address;
    auto r = doCall(*node.backend, args, s);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(r->failed());

    // With a gas price, the sender must pay: the transition's refusal comes back.
    args.gasPrice = uint256(1);
    auto s2 = at();
    auto refused = doCall(*node.backend, args, s2);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "insufficient balance for gas * price + value");
}

TEST_F(CallFixture, RevertKeepsItsOutput) {
    auto s = at();
    auto r = doCall(*node.backend, to(kReverter), s);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->reverted());
    EXPECT_EQ(failureText(*r), "execution reverted");
    ASSERT_EQ(r->output.size(), 32u);
    EXPECT_EQ(r->output[30], 0xde);
    EXPECT_EQ(r->output[31], 0xad);
}

TEST_F(CallFixture, GasIsCappedAndRunsOut) {
    ApiConfig cfg;
    cfg.rpcGasCap = 30'000;  // less than the storer's new slot costs
    TestNode small(cfg);
    auto s = stateAndHeaderByNumber(*small.backend, BlockNumber::latest());
    TransactionArgs args = to(kStorer);
    args.gas = 1'000'000;
    auto r = doCall(*small.backend, args, *s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, vm::StatusCode::OutOfGas);
    EXPECT_EQ(r->gasUsed, 30'000u);
    EXPECT_EQ(failureText(*r), "out of gas");
}

TEST_F(CallFixture, PendingCallSeesThePendingBlock) {
    // A pending transaction stores 9 in the logger's slot 0: the pending state shows it, the
    // head's does not.
    Bytes word(32, 0);
    word[31] = 9;
    node.pendingTxs = {node.tx(node.alice, 0, kLogger, 0, word)};
    auto pending = at(BlockNumber::pending());
    EXPECT_EQ(pending.header.number, 1u);
    EXPECT_EQ(pending.state->storage(kLogger, 0), uint256(9));
    EXPECT_EQ(at().state->storage(kLogger, 0), uint256(0));
}

TEST_F(CallFixture, EstimateFindsTheLeastGasThatWorks) {
    struct Case {
        const char* name;
        TransactionArgs args;
    };
    TransactionArgs transfer;
    transfer.from = node.alice.address;
    transfer.to = node.bob.address;
    transfer.value = uint256(1);
    TransactionArgs store = to(kStorer);
    TransactionArgs log = to(kLogger, Bytes(64, 1));
    TransactionArgs create;
    create.data = Bytes{0x60, 0x00, 0x60, 0x00, 0xf3};  // returns empty code
    for (const auto& c : {Case{"transfer", transfer}, Case{"store", store}, Case{"log", log},
                          Case{"create", create}}) {
        auto s = at();
        auto gas = estimateGas(*node.backend, c.args, s);
        ASSERT_TRUE(gas) << c.name << ": " << gas.error().text();
        // The estimate works and one gas less does not.
        TransactionArgs exact = c.args;
        exact.gas = *gas;
        auto s1 = at();
        auto ok = doCall(*node.backend, exact, s1);
        ASSERT_TRUE(ok) << c.name;
        EXPECT_FALSE(ok->failed()) << c.name;
        exact.gas = *gas - 1;
        auto s2 = at();
        auto less = doCall(*node.backend, exact, s2);
        EXPECT_TRUE(!less || less->failed()) << c.name << " works with " << *gas - 1;
    }
    auto s = at();
    EXPECT_EQ(*estimateGas(*node.backend, transfer, s), 21000u);
}

TEST_F(CallFixture, EstimateOfAnAlwaysFailingMessage) {
    auto s = at();
    CallResult failure;
    auto gas = estimateGas(*node.backend, to(kReverter), s, &failure);
    ASSERT_FALSE(gas);
    // The ceiling is the block's gas limit.
    EXPECT_EQ(gas.error().text(),
              "gas required exceeds allowance (" + std::to_string(s.header.gasLimit) + ")");
    EXPECT_TRUE(failure.reverted());
    EXPECT_EQ(failure.output.size(), 32u);
}

TEST_F(CallFixture, EstimateIsBoundByWhatTheSenderCanPay) {
    TransactionArgs args = to(kStorer);
    args.from = node.alice.address;
    args.gasPrice = kEther / uint256(1000);  // 100 ether buys 100,000 gas at this price
    auto s = at();
    auto gas = estimateGas(*node.backend, args, s);
    ASSERT_TRUE(gas) << gas.error().text();

    args.value = uint256(100) * kEther;  // nothing left for gas
    auto s2 = at();
    auto poor = estimateGas(*node.backend, args, s2);
    ASSERT_FALSE(poor);
    EXPECT_EQ(poor.error().text(), "gas required exceeds allowance (0)");

    args.value = uint256(101) * kEther;
    auto s3 = at();
    EXPECT_EQ(estimateGas(*node.backend, args, s3).error().text(),
              "insufficient funds for transfer");
}

}  // namespace
}  // namespace ethlib::api

namespace ethlib::api {
namespace {

// Init code that loops for ever: JUMPDEST PUSH1 0 JUMP. Only the time limit or the caller's
// token ends it before its (huge) gas does.
TransactionArgs endlessLoop() {
    TransactionArgs args;
    args.data = Bytes{0x5b, 0x60, 0x00, 0x56};
    args.gas = 1'000'000'000'000ull;
    return args;
}

TEST(CallTimeLimit, RunsPastTheLimitOrCancelledAreGivenUp) {
    ApiConfig cfg;
    cfg.rpcGasCap = 1'000'000'000'000ull;
    cfg.rpcEVMTimeout = std::chrono::milliseconds(50);
    TestNode node(cfg);
    auto at = [&] {
        return std::move(stateAndHeaderByNumber(*node.backend, BlockNumber::latest()).value());
    };

    struct Case {
        const char* name;
        bool cancelFirst;  // the caller's token is cancelled before the run
        std::string want;
    } cases[] = {
        {"past the time limit", false, "execution aborted (timeout = 50ms)"},
        {"client gone", true, "execution aborted (request cancelled)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CancelToken outer;
        if (c.cancelFirst) outer.cancel();
        CancelScope scope(&outer);
        auto s = at();
        auto r = doCall(*node.backend, endlessLoop(), s);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.want);
        auto gas = estimateGas(*node.backend, endlessLoop(), at());
        ASSERT_FALSE(gas);
        EXPECT_EQ(gas.error().text(), c.want);
    }

    // Under the limit nothing changes: a short call and an estimate still succeed.
    auto s = at();
    TransactionArgs logger;
    logger.to = kLogger;
    logger.data = Bytes(32, 0);
    auto r = doCall(*node.backend, logger, s);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(r->failed());
    EXPECT_TRUE(estimateGas(*node.backend, logger, at()));
}

}  // namespace
}  // namespace ethlib::api

namespace ethlib::api {
namespace {

using namespace testing;

// Init code that returns the word one instruction pushes: <op> PUSH0 MSTORE PUSH1 32 PUSH0 RETURN.
TransactionArgs returnWordOf(uint8_t op) {
    TransactionArgs args;
    args.data = Bytes{op, 0x5f, 0x52, 0x60, 0x20, 0x5f, 0xf3};
    return args;
}

TEST(CallContext, TheBlocksTimeFeesAndChainId) {
    TestNode node({}, TestNode::allForksConfig());
    const uint256 gwei(1000000000);
    struct Case {
        const char* name;
        uint8_t op;
        std::optional<uint256> gasPrice;
        uint256 want;
    };
    const Case cases[] = {
        {"CHAINID is the chain's", 0x46, std::nullopt, uint256(kChainId)},
        {"TIMESTAMP is the block's", 0x42, std::nullopt, uint256(1000)},
        {"BASEFEE for a call that names a price", 0x48, gwei * uint256(2), gwei},
        {"BASEFEE for a call without a price", 0x48, std::nullopt, uint256(0)},
        // Cancun by the block's time: the blob base fee at no excess blob gas is 1.
        {"BLOBBASEFEE", 0x4a, std::nullopt, uint256(1)},
    };
    for (const auto& c : cases) {
        auto at = stateAndHeaderByNumber(*node.backend, BlockNumber::latest());
        ASSERT_TRUE(at) << at.error().text();
        ASSERT_EQ(at->header.baseFee, gwei) << "the genesis of a London chain";
        TransactionArgs args = returnWordOf(c.op);
        args.from = node.alice.address;
        args.gasPrice = c.gasPrice;
        auto r = doCall(*node.backend, args, *at);
        ASSERT_TRUE(r) << c.name << ": " << r.error().text();
        ASSERT_FALSE(r->failed()) << c.name << ": " << failureText(*r);
        ASSERT_EQ(r->output.size(), 32u) << c.name;
        EXPECT_EQ(uint256::fromBytes(r->output), c.want) << c.name;
    }
}

TEST(CreateAccessList, ListsWhatTheRunTouches) {
    TestNode node({}, TestNode::allForksConfig());
    const Address other = Address::fromHex("0x00000000000000000000000000000000000000dd").value();
    const Address created = vm::createAddress(node.alice.address, 0);
    auto key = [](uint64_t k) { return uint256(k).toHash(); };

    TransactionArgs transfer;
    transfer.from = node.alice.address;
    transfer.to = node.bob.address;
    transfer.value = uint256(1);
    TransactionArgs store;
    store.from = node.alice.address;
    store.to = kStorer;
    TransactionArgs given = store;
    given.accessList = types::AccessList{{other, {key(9)}}};
    // Creation code: BALANCE(0xdd), SLOAD(3) of the new account, STATICCALL to the identity
    // precompile, then REVERT: what a reverted run touched is listed all the same.
    TransactionArgs probe;
    probe.from = node.alice.address;
    probe.data = Bytes{0x60, 0xdd, 0x31, 0x50,                    // BALANCE(0xdd) POP
                       0x60, 0x03, 0x54, 0x50,                    // SLOAD(3) POP
                       0x5f, 0x5f, 0x5f, 0x5f, 0x60, 0x04, 0x5a,  // 0 0 0 0 4 GAS
                       0xfa, 0x50,                                // STATICCALL POP
                       0x5f, 0x5f, 0xfd};                         // REVERT(0, 0)

    struct Case {
        const char* name;
        TransactionArgs args;
        types::AccessList want;
        std::optional<uint64_t> gasUsed;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"a transfer touches nothing beyond sender and recipient", transfer, {}, 21000, {}},
        // The recipient is warm, its slot is not. 21000 + 2400 (address) + 1900 (key), then
        // PUSH1 PUSH1 and a new slot written warm: 20000.
        {"the recipient's slot", store, {{kStorer, {key(1)}}}, 21000 + 2400 + 1900 + 6 + 20000, {}},
        {"a given list is kept and extended",
         given,
         {{other, {key(9)}}, {kStorer, {key(1)}}},
         {},
         {}},
        {"a reverted creation",
         probe,
         {{other, {}}, {created, {key(3)}}},
         {},
         "execution reverted"},
    };
    for (const auto& c : cases) {
        auto at = stateAndHeaderByNumber(*node.backend, BlockNumber::latest());
        ASSERT_TRUE(at) << at.error().text();
        auto r = createAccessList(*node.backend, c.args, *at);
        ASSERT_TRUE(r) << c.name << ": " << r.error().text();
        EXPECT_EQ(r->accessList, c.want) << c.name;
        if (c.gasUsed) EXPECT_EQ(r->gasUsed, *c.gasUsed) << c.name;
        EXPECT_EQ(r->error, c.error) << c.name;
        // The state asked about is left as it was.
        EXPECT_EQ(at->state->storage(kStorer, 1), uint256(0)) << c.name;
    }

    // A message the state transition refuses is an error, not a list.
    TransactionArgs poor = transfer;
    poor.from = node.carol.address;
    auto at = stateAndHeaderByNumber(*node.backend, BlockNumber::latest());
    auto refused = createAccessList(*node.backend, poor, *at);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "insufficient balance for gas * price + value");
}

}  // namespace
}  // namespace ethlib::api
