// The block work state driven through the backend's application face on an in-memory chain:
// what each step leaves in the work record, what reaches the chain, and the faults it mends.
#include <gtest/gtest.h>

#include <functional>

#include "ethereum/backend_test_support.hpp"
#include "ethlib/core/block_rules.hpp"

namespace brivane::ethereum {
namespace {

using namespace testing;
using ethlib::uint256;

// The coinbase passed to every ResetWork and Commit, so block rewards and fees are credited to
// this default-constructed address.
const ethlib::Address kZero;
// The reward the tests expect one block to credit to the coinbase: 5 × 10^18 in the chain's
// smallest unit.
const uint256 kReward = uint256(5000000000000000000ull);

// Each test starts from a work record made by ResetWork on the fixture's genesis; a test that
// reopens the backend must call ResetWork again before it touches the work.
class WorkStateTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(backend().ResetWork(kZero)); }

    Backend& backend() { return *f.backend; }
    // Passes the time by pointer; a null pointer instead of a time is the header-less BeginBlock
    // case in the time test. The second argument is passed through unchanged.
    void beginBlock(uint64_t time, uint64_t txs = 0) {
        backend().UpdateHeaderWithTimeInfo(&time, txs);
    }
    // Copies of what the work record holds.
    Work snapshot() {
        // Copies field by field, and deep-copies the state with copy(), so later steps cannot
        // change a snapshot; the refused-transaction test compares against one taken earlier.
        Work copy;
        backend().workState().inspect([&](const Work& w) {
            copy.header = w.header;
            copy.parent = w.parent;
            copy.state = w.state->copy();
            copy.txIndex = w.txIndex;
            copy.transactions = w.transactions;
            copy.receipts = w.receipts;
            copy.allLogs = w.allLogs;
            copy.totalUsedGas = w.totalUsedGas;
            copy.gp = w.gp;
            copy.timeSet = w.timeSet;
            copy.rewarded = w.rewarded;
        });
        return copy;
    }
    // The invariants that hold after every step while no commit failed.
    void expectInvariants(const char* step) {
        // One transaction and one receipt per applied index, the last receipt's cumulative gas
        // equal to the total used, and pool plus used equal to the header's limit. With limit L
        // after three 21000-gas transfers, the pool must hold L − 63000.
        Work w = snapshot();
        EXPECT_EQ(w.transactions.size(), w.txIndex) << step;
        EXPECT_EQ(w.receipts.size(), w.txIndex) << step;
        if (!w.receipts.empty()) {
            EXPECT_EQ(w.receipts.back().cumulativeGasUsed, w.totalUsedGas) << step;
        } else {
            EXPECT_EQ(w.totalUsedGas, 0u) << step;
        }
        EXPECT_EQ(w.gp.gas() + w.totalUsedGas, w.header.gasLimit) << step;
    }
    // Reads the committed head's state, not the work record, so it shows only what a Commit has
    // written.
    uint256 headBalance(const ethlib::Address& a) { return (*backend().StateAtHead())->balance(a); }

    ChainFixture f;
    const ethlib::crypto::SecretKey alice = key(1), bob = key(2);
};

// The genesis holds 8,000,000 gas: a target above it raises the next block's limit by 1/1024,
// one below lowers it.
TEST_F(WorkStateTest, TheConfiguredTargetGasLimitSteersTheBlocksGasLimit) {
    // The target put in the config, and the gas limit the first block must then get.
    struct Case {
        uint64_t target;
        uint64_t want;
    } cases[] = {
        {30000000, 8000000 + 7811},
        {ethlib::core::kDefaultTargetGasLimit, 8000000 - 7811},
    };
    // Each case reopens the backend so the new target is read, then resets the work. The step is
    // 8,000,000 / 1024 − 1 = 7811, added when the target is above the parent's limit and
    // subtracted when below.
    for (const auto& c : cases) {
        f.config.targetGasLimit = c.target;
        f.reopen();
        ASSERT_TRUE(backend().ResetWork(kZero));
        EXPECT_EQ(snapshot().header.gasLimit, c.want) << c.target;
    }
    // The block made after a commit follows the same target.
    f.config.targetGasLimit = 30000000;
    f.reopen();
    ASSERT_TRUE(backend().ResetWork(kZero));
    ASSERT_TRUE(backend().Commit(kZero));
    // The parent is now 8,007,811, so the step is 8,007,811 / 1024 − 1 = 7820 − 1 = 7819, giving
    // 8,015,630.
    EXPECT_EQ(snapshot().header.gasLimit, 8007811u + 8007811 / 1024 - 1);
}

TEST_F(WorkStateTest, AnEmptyBlockCreditsTheRewardToTheZeroAddress) {
    // Taken before any commit, to check the parent hash and the derived limit and difficulty
    // against it.
    const ethlib::types::Header genesis = backend().CurrentHeader();
    Work fresh = snapshot();
    EXPECT_EQ(fresh.header.number, 1u);
    EXPECT_EQ(fresh.header.parentHash, genesis.hash());
    EXPECT_EQ(fresh.header.gasLimit,
              ethlib::core::calcGasLimit(genesis, backend().Config().targetGasLimit));
    // No time has been supplied yet; BeginBlock sets it.
    EXPECT_FALSE(fresh.timeSet);
    expectInvariants("reset");

    beginBlock(kGenesisTime + 5);
    Work begun = snapshot();
    EXPECT_EQ(begun.header.time, kGenesisTime + 5);
    // The difficulty follows from the BeginBlock time and the genesis as parent.
    EXPECT_EQ(begun.header.difficulty,
              ethlib::core::calcDifficulty(allForksConfig(), kGenesisTime + 5, genesis));
    // Stands for EndBlock: it credits the reward into the work state. Using no gas, it leaves the
    // invariants as they were.
    backend().AccumulateRewards();
    expectInvariants("end block");
    auto hash = backend().Commit(kZero);
    ASSERT_TRUE(hash) << hash.error().text();

    const ethlib::types::Header head = backend().CurrentHeader();
    EXPECT_EQ(head.number, 1u);
    EXPECT_EQ(head.hash(), *hash);
    // With no transactions and no receipts, both roots are the empty-trie root.
    EXPECT_EQ(head.txHash, ethlib::types::kEmptyRootHash);
    EXPECT_EQ(head.receiptHash, ethlib::types::kEmptyRootHash);
    EXPECT_EQ(head.gasUsed, 0u);
    EXPECT_EQ(headBalance(kZero), kReward);
    // A fresh work record on the new head.
    Work next = snapshot();
    EXPECT_EQ(next.header.number, 2u);
    EXPECT_EQ(next.header.parentHash, *hash);
    EXPECT_EQ(next.txIndex, 0u);
    expectInvariants("after commit");
}

TEST_F(WorkStateTest, ARefusedTransactionLeavesNoTrace) {
    beginBlock(kGenesisTime + 5, 4);
    // This first transfer moves alice's nonce to 1, so every refused case below is judged against
    // nonce 1.
    ASSERT_TRUE(backend().DeliverTx(signTx({.nonce = 0, .value = 10}, alice)));
    expectInvariants("first");
    // The deep copy that each refused delivery is compared against.
    Work before = snapshot();

    struct Case {
        // Each refused case has a name for messages, the signed transaction, and the exact error
        // text expected.
        const char* name;
        ethlib::types::Transaction tx;
        std::string error;
    } refused[] = {
        {"nonce too high", signTx({.nonce = 5}, alice), "invalid nonce: have 5, expected 1"},
        {"nonce too low", signTx({.nonce = 0}, alice), "invalid nonce: have 0, expected 1"},
        {"more gas than the block has", signTx({.nonce = 1, .gas = 9000000}, alice),
         "gas limit reached"},
        {"not enough to pay", signTx({.nonce = 1, .value = kFunds}, alice),
         "insufficient balance for gas * price + value"},
        {"intrinsic gas", signTx({.nonce = 1, .gas = 20000}, alice), "intrinsic gas too low"},
    };
    // A refusal may change nothing: not the index, the pool, the used gas, or the balances and
    // nonces of the three addresses involved.
    for (const auto& c : refused) {
        Status s = backend().DeliverTx(c.tx);
        ASSERT_FALSE(s) << c.name;
        EXPECT_EQ(s.error().text(), c.error) << c.name;
        Work after = snapshot();
        EXPECT_EQ(after.txIndex, before.txIndex) << c.name;
        EXPECT_EQ(after.gp.gas(), before.gp.gas()) << c.name;
        EXPECT_EQ(after.totalUsedGas, before.totalUsedGas) << c.name;
        for (const auto& a : {addressOf(alice), addressOf(bob), kZero}) {
            EXPECT_EQ(after.state->balance(a), before.state->balance(a)) << c.name;
            EXPECT_EQ(after.state->nonce(a), before.state->nonce(a)) << c.name;
        }
        expectInvariants(c.name);
    }
    // The next good transaction gets index 1; its cumulative gas counts the good ones only.
    ASSERT_TRUE(backend().DeliverTx(signTx({.nonce = 1}, alice)));
    // Bob's nonce is independent of alice's, so 0 is accepted for him.
    ASSERT_TRUE(backend().DeliverTx(signTx({.nonce = 0}, bob)));
    Work w = snapshot();
    ASSERT_EQ(w.receipts.size(), 3u);
    // Only the first transfer and this one have used gas, so the total is 42,000; the five refused
    // deliveries added nothing.
    EXPECT_EQ(w.receipts[1].cumulativeGasUsed, 2 * 21000u);
    EXPECT_EQ(w.receipts[2].cumulativeGasUsed, 3 * 21000u);
    expectInvariants("after");
    backend().AccumulateRewards();
    ASSERT_TRUE(backend().Commit(kZero));
    // Reads the block back from the chain, not from the work record.
    auto block = backend().chain().blockByNumber(1);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->transactions().size(), 3u);
    EXPECT_EQ(block->header().gasUsed, 3 * 21000u);
    // Fees (gas price 1) and the reward went to the coinbase.
    EXPECT_EQ(headBalance(kZero), kReward + uint256(3 * 21000));
}

TEST_F(WorkStateTest, AFailedCommitKeepsTheAppliedTransactionsForTheNextBlock) {
    // The engine repeats the parent's time: the chain refuses the block.
    beginBlock(kGenesisTime, 1);
    // Applied to the work state; the value goes to the default recipient that the later balance
    // check reads.
    ASSERT_TRUE(backend().DeliverTx(signTx({.nonce = 0, .value = 7}, alice)));
    backend().AccumulateRewards();
    auto refused = backend().Commit(kZero);
    // A time equal to the parent's makes the chain reject the block, so the head stays at genesis.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "timestamp equals parent's");
    EXPECT_EQ(backend().CurrentHeader().number, 0u);
    // The work record is not reset on failure: it still holds block 1 and the applied transfer.
    Work kept = snapshot();
    EXPECT_EQ(kept.header.number, 1u);
    EXPECT_EQ(kept.txIndex, 1u);

    // The next engine block builds on the same parent and carries the first one's transaction.
    beginBlock(kGenesisTime + 3, 1);
    Work begun = snapshot();
    EXPECT_EQ(begun.transactions.size(), 1u);
    EXPECT_EQ(begun.header.time, kGenesisTime + 3);
    // Nonce 1, because the first transfer's nonce bump survived in the work state.
    ASSERT_TRUE(backend().DeliverTx(signTx({.nonce = 1, .value = 7}, alice)));
    backend().AccumulateRewards();
    auto hash = backend().Commit(kZero);
    ASSERT_TRUE(hash) << hash.error().text();
    auto block = backend().chain().blockByHash(*hash);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->number(), 1u);
    ASSERT_EQ(block->transactions().size(), 2u);
    EXPECT_EQ(block->header().gasUsed, 2 * 21000u);
    auto receipts = backend().chain().receiptsByHash(*hash);
    ASSERT_TRUE(receipts);
    ASSERT_EQ(receipts->size(), 2u);
    EXPECT_EQ((*receipts)[1].cumulativeGasUsed, 2 * 21000u);
    // Both transfers of 7 reached the recipient: 7 + 7 = 14.
    auto state = *backend().StateAtHead();
    EXPECT_EQ(state->nonce(addressOf(alice)), 2u);
    EXPECT_EQ(state->balance(
                  ethlib::Address::fromHex("0x00000000000000000000000000000000000000aa").value()),
              14u);
    // One Ethereum block, one reward, although it saw two EndBlocks.
    EXPECT_EQ(state->balance(kZero), kReward + uint256(2 * 21000));
}

TEST_F(WorkStateTest, BlocksWithoutAnEngineTimeGetOneLaterThanTheParents) {
    // The clock and want fields are offsets from the parent's time. The flag issues a BeginBlock
    // with a null time before the delivery.
    struct Case {
        const char* name;
        int64_t clock;  // the clock, relative to the parent's time
        bool beginWithoutHeader;
        uint64_t want;  // the block's time, relative to the parent's
    } cases[] = {
        {"no BeginBlock, clock ahead of the parent", 50, false, 50},
        {"no BeginBlock, clock behind the parent", -10, false, 1},
        {"BeginBlock without a header, clock at the parent", 0, true, 1},
    };
    // A no-header case yields a time of max(clock, parent + 1). At clock +50 the block gets +50;
    // at −10 and at 0 it gets +1.
    for (const auto& c : cases) {
        const ethlib::types::Header parent = backend().CurrentHeader();
        // Signed arithmetic lets the clock fall behind the parent before it is stored as unsigned.
        f.now = static_cast<uint64_t>(static_cast<int64_t>(parent.time) + c.clock);
        const uint64_t want = parent.time + c.want;
        if (c.beginWithoutHeader) backend().UpdateHeaderWithTimeInfo(nullptr, 0);
        // Each iteration commits one alice transfer, so block n needs nonce n − 1, which is the
        // parent's number.
        ASSERT_TRUE(backend().DeliverTx(signTx({.nonce = parent.number}, alice))) << c.name;
        backend().AccumulateRewards();
        auto hash = backend().Commit(kZero);
        ASSERT_TRUE(hash) << c.name << ": " << hash.error().text();
        const ethlib::types::Header head = backend().CurrentHeader();
        EXPECT_EQ(head.time, want) << c.name;
        EXPECT_EQ(head.difficulty, ethlib::core::calcDifficulty(allForksConfig(), want, parent))
            << c.name;
        EXPECT_EQ(backend().chain().blockByHash(*hash)->transactions().size(), 1u) << c.name;
    }
}

TEST_F(WorkStateTest, PendingShowsTheBlockSoFarAndLatestDoesNot) {
    // Before BeginBlock: the time the block would get now.
    auto early = backend().workState().Pending();
    ASSERT_TRUE(early);
    EXPECT_EQ(early->first.number(), 1u);
    // Before BeginBlock, the pending block's time is the current clock.
    EXPECT_EQ(early->first.header().time, f.now.load());

    beginBlock(kGenesisTime + 9, 2);
    ASSERT_TRUE(backend().DeliverTx(signTx({.nonce = 0, .value = 1000}, alice)));
    auto pending = backend().workState().Pending();
    ASSERT_TRUE(pending);
    // The answer pairs a block with a state of its own.
    auto& [block, state] = *pending;
    EXPECT_EQ(block.number(), 1u);
    EXPECT_EQ(block.header().time, kGenesisTime + 9);
    EXPECT_EQ(block.header().difficulty,
              ethlib::core::calcDifficulty(allForksConfig(), kGenesisTime + 9,
                                           backend().CurrentHeader()));
    ASSERT_EQ(block.transactions().size(), 1u);
    const ethlib::Address to =
        ethlib::Address::fromHex("0x00000000000000000000000000000000000000aa").value();
    EXPECT_EQ(state->balance(to), 1000u);
    EXPECT_EQ(state->nonce(addressOf(alice)), 1u);
    // The head is untouched until Commit: the recipient has nothing there and alice's nonce is
    // still 0.
    EXPECT_EQ(headBalance(to), 0u);
    EXPECT_EQ((*backend().StateAtHead())->nonce(addressOf(alice)), 0u);

    // The copies are the caller's: changing them changes nothing in the block being built.
    state->setBalance(to, 1);
    ASSERT_TRUE(backend().DeliverTx(signTx({.nonce = 1, .value = 1000}, alice)));
    auto again = backend().workState().Pending();
    // 2000 is the work state's 1000 plus the second transfer. The 1 written into the earlier copy
    // did not reach it.
    EXPECT_EQ(again->second->balance(to), 2000u);
    EXPECT_EQ(again->first.transactions().size(), 2u);
}

// Pending answers from a snapshot: every change of the block in the making must show in the next
// answer, and no answer may share its state with the snapshot or another answer.
TEST_F(WorkStateTest, PendingFollowsEveryChangeAndItsCopiesStayApart) {
    const ethlib::Address to =
        ethlib::Address::fromHex("0x00000000000000000000000000000000000000aa").value();
    const uint256 fee = 21000;  // the transfer's gas at a gas price of 1, paid to the coinbase
    // The fields after act are what Pending must report once that step has run.
    struct Step {
        const char* name;
        std::function<void()> act;
        uint64_t number, time, txs;
        uint256 toBalance, coinbaseBalance;
    };
    const Step steps[] = {
        {"fresh work", [] {}, 1, kGenesisTime + 100, 0, 0, 0},
        {"the clock moves on before BeginBlock", [&] { f.now += 7; }, 1, kGenesisTime + 107, 0, 0,
         0},
        {"BeginBlock", [&] { beginBlock(kGenesisTime + 9, 2); }, 1, kGenesisTime + 9, 0, 0, 0},
        {"DeliverTx",
         [&] { ASSERT_TRUE(backend().DeliverTx(signTx({.nonce = 0, .value = 1000}, alice))); }, 1,
         kGenesisTime + 9, 1, 1000, fee},
        {"a refused DeliverTx",
         [&] { ASSERT_FALSE(backend().DeliverTx(signTx({.nonce = 5, .value = 1000}, alice))); }, 1,
         kGenesisTime + 9, 1, 1000, fee},
        {"EndBlock", [&] { backend().AccumulateRewards(); }, 1, kGenesisTime + 9, 1, 1000,
         kReward + fee},
        {"Commit", [&] { ASSERT_TRUE(backend().Commit(kZero)); }, 2, kGenesisTime + 107, 0, 1000,
         kReward + fee},
    };
    for (const Step& step : steps) {
        step.act();
        // Two calls per step, each writing 77 into its copy. The second call still reporting the
        // expected balance proves that answers share no state.
        for (int call = 0; call < 2; ++call) {
            auto pending = backend().workState().Pending();
            ASSERT_TRUE(pending) << step.name;
            auto& [block, state] = *pending;
            EXPECT_EQ(block.number(), step.number) << step.name;
            EXPECT_EQ(block.header().time, step.time) << step.name;
            EXPECT_EQ(block.transactions().size(), step.txs) << step.name;
            EXPECT_EQ(state->balance(to), step.toBalance) << step.name << ", call " << call;
            EXPECT_EQ(state->balance(kZero), step.coinbaseBalance) << step.name;
            // The caller's to change: the next answer must not see it.
            state->setBalance(to, 77);
        }
    }
}

TEST_F(WorkStateTest, LogsOfACommittedBlockCarryItsHash) {
    // A creation whose init code logs: PUSH1 0 PUSH1 0 LOG0 STOP.
    beginBlock(kGenesisTime + 5, 1);
    ASSERT_TRUE(backend().DeliverTx(signTx({.nonce = 0,
                                            .gas = 100000,
                                            .to = std::nullopt,
                                            .value = 0,
                                            .data = {0x60, 0x00, 0x60, 0x00, 0xa0, 0x00}},
                                           alice)));
    // Inside the work record the log's block hash is still zero, because the hash exists only once
    // the block is committed.
    Work w = snapshot();
    ASSERT_EQ(w.allLogs.size(), 1u);
    EXPECT_TRUE(w.allLogs[0].blockHash.isZero());
    backend().AccumulateRewards();
    auto hash = backend().Commit(kZero);
    ASSERT_TRUE(hash);
    auto receipts = backend().chain().receiptsByHash(*hash);
    ASSERT_TRUE(receipts);
    ASSERT_EQ(receipts->size(), 1u);
    ASSERT_EQ((*receipts)[0].logs.size(), 1u);
    // Commit fills each log's block hash, block number and transaction hash in the stored
    // receipts.
    EXPECT_EQ((*receipts)[0].logs[0].blockHash, *hash);
    EXPECT_EQ((*receipts)[0].logs[0].blockNumber, 1u);
    EXPECT_EQ((*receipts)[0].logs[0].txHash, w.transactions[0].hash());
}

TEST_F(WorkStateTest, ARestartBuildsOnTheLastCommittedHead) {
    beginBlock(kGenesisTime + 5);
    backend().AccumulateRewards();
    auto first = backend().Commit(kZero);
    ASSERT_TRUE(first);
    // A block in progress is not kept.
    beginBlock(kGenesisTime + 6, 1);
    ASSERT_TRUE(backend().DeliverTx(signTx({.nonce = 0}, alice)));
    // Reopening drops the delivered but uncommitted transfer; the head is still the first
    // committed block.
    f.reopen();
    EXPECT_EQ(backend().CurrentHeader().hash(), *first);
    EXPECT_EQ(backend().GasLimit(), 0u);  // no work until the application makes one
    ASSERT_TRUE(backend().ResetWork(kZero));
    // Admission's limit is the block's, however much of it the deliveries have used.
    const uint64_t limit = snapshot().header.gasLimit;
    // After ResetWork, admission reports the new block's full limit.
    EXPECT_EQ(backend().GasLimit(), limit);
    beginBlock(kGenesisTime + 7, 1);
    ASSERT_TRUE(backend().DeliverTx(signTx({.nonce = 0}, alice)));
    // The delivery used gas, yet the reported limit is unchanged.
    EXPECT_EQ(backend().GasLimit(), limit);
    // Reopening again discards the second uncommitted delivery: the next block is still number 2
    // and alice's head nonce stays 0.
    f.reopen();
    ASSERT_TRUE(backend().ResetWork(kZero));
    EXPECT_EQ(snapshot().header.number, 2u);
    EXPECT_EQ((*backend().StateAtHead())->nonce(addressOf(alice)), 0u);
}

}  // namespace
}  // namespace brivane::ethereum
