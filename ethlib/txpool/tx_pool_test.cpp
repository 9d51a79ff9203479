/*
 * Drives the transaction pool through its public calls, mostly over a fake chain and, in the last
 * test, over a real blockchain built from a genesis. PoolFixture funds seeded accounts on the fake
 * chain and builds a pool with start(). start() also subscribes to the pool's new-transaction
 * events, so announced() can report each announcement as a (sender index, nonce) pair. Tests add
 * transactions with addLocal or addRemote, then move the chain forward through reset or a
 * chain-head event. They then check pending and queued contents, stats, pendingNonce and the
 * announcement order. start() must run before any pool call.
 */
#include "ethlib/txpool/tx_pool.hpp"

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "ethlib/core/genesis.hpp"
#include "ethlib/core/testing/chain_maker.hpp"
#include "ethlib/txpool/testing/fake_chain.hpp"

namespace ethlib::txpool {
namespace {

using core::testing::TestAccount;
using testing::FakeChain;

// One ether in the smallest unit, used to scale balances and transfer values.
const uint256 kEther = uint256(1000000000000000000ull);

// The defaults make a plain transfer: nonce 0, gas price 1, exactly 21000 gas, no value and no
// data. Each case then sets only the fields it varies.
struct TxParams {
    uint64_t nonce = 0;
    uint64_t gasPrice = 1;
    uint64_t gas = 21000;
    uint256 value = 0;
    Bytes data = {};
};

// The fake chain supplies heads and world state. pool exists only after start(), and sub collects
// what that pool announces on bus.
struct PoolFixture : ::testing::Test {
    core::EventBus bus;
    std::shared_ptr<FakeChain> chain = std::make_shared<FakeChain>();
    // Every fixture transaction is signed for chain id 1; ValidationRefusals expects a chain id 5
    // signature to be refused as an invalid sender.
    const types::Signer signer = types::Signer::eip155(uint256(1));
    std::vector<TestAccount> accounts;
    std::unique_ptr<TxPool> pool;
    core::Subscription<core::NewTxsEvent> sub;

    // `n` accounts with 1000 ether each.
    void SetUp() override { fund(4, uint256(1000) * kEther); }

    // Adds only the accounts missing up to n, seeded 1..n so addresses stay the same across calls.
    // It then sets every known account's balance on one new head. A smaller n adds nothing and
    // only resets balances.
    void fund(size_t n, const uint256& balance) {
        for (size_t i = accounts.size(); i < n; ++i)
            accounts.push_back(TestAccount::fromSeed(i + 1));
        chain->advance([&](state::WorldState& s) {
            for (auto& a : accounts) s.setBalance(a.address, balance);
        });
    }

    // Each call builds a fresh pool over the same chain and bus and takes a new subscription;
    // ReplacementNeedsAPriceBump relies on this to begin every case anew.
    void start(TxPoolConfig cfg = {}) {
        pool = std::make_unique<TxPool>(cfg, chain, bus);
        sub = bus.newTxs.subscribe();
    }

    types::Transaction tx(size_t from, const TxParams& t) const {
        types::TxFields f;
        f.nonce = uint256(t.nonce);
        f.gasPrice = uint256(t.gasPrice);
        f.gas = uint256(t.gas);
        // The recipient is always the last funded account, so after fund(8) it becomes account 7.
        f.to = accounts.back().address;
        f.value = t.value;
        f.data = t.data;
        return signer.sign(f, accounts[from].key).value();
    }
    types::Transaction tx(size_t from, uint64_t nonce, uint64_t gasPrice = 1) const {
        return tx(from, TxParams{.nonce = nonce, .gasPrice = gasPrice});
    }

    // (sender index, nonce) of every transaction announced so far, in announcement order.
    std::vector<std::pair<size_t, uint64_t>> announced() {
        std::vector<std::pair<size_t, uint64_t>> out;
        // tryNext does not wait, so each call returns only what was announced since the previous
        // call; tests call announced() and ignore the result to discard earlier announcements.
        while (auto ev = sub.tryNext())
            for (const auto& t : ev->txs) {
                const Address from = *t.cachedSender();
                // A sender outside the fixture's accounts would get index accounts.size(); the
                // concurrent test checks that every index stays below the sender count.
                const size_t idx = std::find_if(accounts.begin(), accounts.end(),
                                                [&](auto& a) { return a.address == from; }) -
                                   accounts.begin();
                out.emplace_back(idx, nonceOf(t));
            }
        return out;
    }

    // A sender absent from pending() counts as zero.
    size_t pendingOf(size_t from) {
        auto p = pool->pending();
        auto it = p.find(accounts[from].address);
        return it == p.end() ? 0 : it->second.size();
    }

    // Makes a head on which `from` has used nonces up to `nonce`.
    void mine(size_t from, uint64_t nonce) {
        // The new head's world state sets the sender's nonce, standing in for a block that
        // included every nonce below it. The head goes straight to reset, so the pool has updated
        // when mine returns.
        pool->reset(chain->advance(
            [&](state::WorldState& s) { s.setNonce(accounts[from].address, nonce); }));
    }
};

using Announced = std::vector<std::pair<size_t, uint64_t>>;

// All cases run in order against one pool, so accepted ones build on each other. Account 0 gains
// nonces 0 and 1. Account 3's local nonce 1 makes it local before its final remote case.
TEST_F(PoolFixture, ValidationRefusals) {
    start();
    // Balance for exactly one transfer's cost at gas price 1.
    chain->advance([&](state::WorldState& s) { s.setBalance(accounts[1].address, 21000 + 5); });
    // A nonce the chain has used.
    chain->advance([&](state::WorldState& s) { s.setNonce(accounts[2].address, 3); });
    // The two advances made separate heads; resetting to the latest makes the pool check against
    // both the lowered balance and the used nonce.
    pool->reset(chain->currentBlock());

    // Fields for a transfer that will be signed with chain id 5 instead of the fixture's 1.
    types::TxFields otherChain;
    otherChain.gas = 21000;
    otherChain.gasPrice = 1;
    otherChain.to = accounts[0].address;

    struct Case {
        const char* name;
        types::Transaction tx;
        bool local;
        std::string_view error;  // empty: accepted
    };
    // Account 1's balance is 21005. At gas price 1, value 6 costs 21000 + 6 = 21006, one short,
    // while value 5 costs exactly 21005. For intrinsic gas, data {0, 1} adds 4 for the zero byte
    // and 68 for the other, 72 in all. So 21071 is refused and 21072 passes. A value near the
    // 256-bit maximum plus the gas cost must give insufficient funds rather than wrap around.
    const Case cases[] = {
        {"plain transfer", tx(0, 0), false, ""},
        {"oversized", tx(0, TxParams{.gas = 2'000'000, .data = Bytes(kMaxTxSize, 1)}), true,
         kErrOversizedData},
        {"just under the size limit",
         tx(0, TxParams{.nonce = 1, .gas = 2'000'000, .data = Bytes(kMaxTxSize - 200, 0)}), true,
         ""},
        {"more gas than a block", tx(0, TxParams{.nonce = 2, .gas = 8'000'001}), true,
         kErrGasLimit},
        {"signed for another chain",
         types::Signer::eip155(uint256(5)).sign(otherChain, accounts[0].key).value(), true,
         kErrInvalidSender},
        {"nonce used by the chain", tx(2, 2), false, kErrNonceTooLow},
        {"the chain's next nonce", tx(2, 3), false, ""},
        {"nonce out of range", tx(0, TxParams{.nonce = ~uint64_t{0}}), true, kErrNonceTooHigh},
        {"balance one short", tx(1, TxParams{.value = 6}), false, kErrInsufficientFunds},
        {"balance exactly the cost", tx(1, TxParams{.value = 5}), false, ""},
        {"cost beyond 256 bits", tx(3, TxParams{.value = ~uint256(0) - uint256(100)}), false,
         kErrInsufficientFunds},
        {"gas below intrinsic", tx(3, TxParams{.gas = 20999}), false, kErrIntrinsicGas},
        {"gas below intrinsic with data", tx(3, TxParams{.gas = 21000 + 4 + 67, .data = {0, 1}}),
         false, kErrIntrinsicGas},
        {"gas exactly intrinsic with data", tx(3, TxParams{.gas = 21000 + 4 + 68, .data = {0, 1}}),
         false, ""},
        // Account 3 has sent nothing local so far.
        {"remote under the price floor", tx(3, TxParams{.nonce = 1, .gasPrice = 0}), false,
         kErrUnderpriced},
        {"local under the price floor", tx(3, TxParams{.nonce = 1, .gasPrice = 0}), true, ""},
        {"remote from an account that sent a local one", tx(3, TxParams{.nonce = 2, .gasPrice = 0}),
         false, ""},
    };
    // Accepted cases must be findable by hash and refused ones absent; the final count shows
    // refusals leave nothing behind.
    size_t accepted = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Status st = c.local ? pool->addLocal(c.tx) : pool->addRemote(c.tx);
        if (c.error.empty()) {
            EXPECT_TRUE(st) << st.error().text();
            ++accepted;
            EXPECT_TRUE(pool->get(c.tx.hash()).has_value());
        } else {
            ASSERT_FALSE(st);
            EXPECT_EQ(st.error().text(), c.error);
            EXPECT_FALSE(pool->get(c.tx.hash()).has_value());
        }
    }
    const auto s = pool->stats();
    EXPECT_EQ(s.pending + s.queued, accepted);

    // The same transaction twice.
    const Status again = pool->addRemote(tx(0, 0));
    ASSERT_FALSE(again);
    // A duplicate's error text is kErrKnownTx followed by ": " and the transaction hash in hex.
    EXPECT_EQ(again.error().text(), std::string(kErrKnownTx) + ": " + tx(0, 0).hash().hex());
}

// With nonce 0 missing, nonces 2 and 1 wait in the queue unannounced, and pendingNonce stays at
// the chain's 0.
TEST_F(PoolFixture, GapHoldsLaterNoncesUntilFilled) {
    start();
    ASSERT_TRUE(pool->addRemote(tx(0, 2)));
    ASSERT_TRUE(pool->addRemote(tx(0, 1)));
    EXPECT_EQ(announced(), Announced{});
    EXPECT_EQ(pool->stats().queued, 2u);
    EXPECT_EQ(pool->pendingNonce(accounts[0].address), 0u);

    ASSERT_TRUE(pool->addRemote(tx(0, 0)));
    // Filling the gap promotes the whole run at once, announced in nonce order, and pendingNonce
    // becomes one past the last pending nonce: 3.
    EXPECT_EQ(announced(), (Announced{{0, 0}, {0, 1}, {0, 2}}));
    EXPECT_EQ(pool->stats().pending, 3u);
    EXPECT_EQ(pool->stats().queued, 0u);
    EXPECT_EQ(pool->pendingNonce(accounts[0].address), 3u);

    // The next in line is announced alone; one after a new gap waits.
    ASSERT_TRUE(pool->addRemote(tx(0, 3)));
    ASSERT_TRUE(pool->addRemote(tx(0, 5)));
    EXPECT_EQ(announced(), (Announced{{0, 3}}));
    EXPECT_EQ(pool->pendingNonce(accounts[0].address), 4u);

    // content() lists each sender's pending transactions in nonce order, 0 to 3 here, with nonce 5
    // alone in the queue behind the gap at 4.
    const auto content = pool->content();
    ASSERT_EQ(content.pending.at(accounts[0].address).size(), 4u);
    ASSERT_EQ(content.queued.at(accounts[0].address).size(), 1u);
    EXPECT_EQ(content.queued.at(accounts[0].address)[0].hash(), tx(0, 5).hash());
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(nonceOf(content.pending.at(accounts[0].address)[i]), i);
}

// Account 1's nonce 1 waits only for account 1's nonce 0; account 0's adds don't release it, so
// announcements interleave as each sender's run becomes executable.
TEST_F(PoolFixture, SendersAreAnnouncedIndependently) {
    start();
    ASSERT_TRUE(pool->addRemote(tx(1, 1)));
    ASSERT_TRUE(pool->addRemote(tx(0, 0)));
    ASSERT_TRUE(pool->addRemote(tx(1, 0)));
    ASSERT_TRUE(pool->addRemote(tx(0, 1)));
    EXPECT_EQ(announced(), (Announced{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
}

// Each case starts its own pool. The replacement carries value 1, so its hash differs from the old
// one even at an equal price.
TEST_F(PoolFixture, ReplacementNeedsAPriceBump) {
    struct Case {
        const char* name;
        uint64_t nonce;  // 0: replaces a pending one, 5: a queued one
        uint64_t oldPrice, newPrice;
        bool replaced;
    };
    // The cases fix the rule: the new price must reach the old price plus 10%. For 15 that
    // threshold is 16.5, so 16 fails and 17 passes. From 0 any higher price passes, but 0 again
    // does not. Nonce 5 tests a queued slot, since nonces 0 to 4 are absent.
    const Case cases[] = {
        {"pending, same price", 0, 100, 100, false},
        {"pending, 9% more", 0, 100, 109, false},
        {"pending, 10% more", 0, 100, 110, true},
        {"pending, cheaper", 0, 100, 50, false},
        {"queued, 9% more", 5, 100, 109, false},
        {"queued, 10% more", 5, 100, 110, true},
        {"rounding: 10% of 15 is 1.5, 16 is short", 0, 15, 16, false},
        {"rounding: 17 clears 16.5", 0, 15, 17, true},
        {"from a price of zero any rise will do", 0, 0, 1, true},
        {"from zero to zero is no rise", 5, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        const auto old = tx(0, TxParams{.nonce = c.nonce, .gasPrice = c.oldPrice});
        const auto next = tx(0, TxParams{.nonce = c.nonce, .gasPrice = c.newPrice, .value = 1});
        ASSERT_TRUE(pool->addLocal(old));
        // Discards the old transaction's announcement so that only a replacement's can show at the
        // end.
        announced();
        const Status st = pool->addLocal(next);
        EXPECT_EQ(st.ok(), c.replaced);
        if (!c.replaced) {
            EXPECT_EQ(st.error().text(), kErrReplaceUnderpriced);
        }
        EXPECT_EQ(pool->get(old.hash()).has_value(), !c.replaced);
        EXPECT_EQ(pool->get(next.hash()).has_value(), c.replaced);
        const auto s = pool->stats();
        // Replacement swaps in place: whichever wins, exactly one transaction holds the nonce.
        EXPECT_EQ(s.pending + s.queued, 1u);
        // A replaced pending transaction is announced again as its replacement.
        const bool announce = c.replaced && c.nonce == 0;
        EXPECT_EQ(announced(), (announce ? Announced{{0, 0}} : Announced{}));
    }
}

TEST_F(PoolFixture, NewHeadDropsIncludedTransactions) {
    start();
    for (uint64_t n = 0; n < 4; ++n) ASSERT_TRUE(pool->addRemote(tx(0, n)));
    ASSERT_TRUE(pool->addRemote(tx(0, 5)));
    ASSERT_TRUE(pool->addRemote(tx(1, 0)));
    announced();

    // A block included nonces 0 and 1 of account 0.
    mine(0, 2);
    // Nonces 2 and 3 stay pending and 5 queued; nothing is announced, as 2 and 3 were announced
    // before this head.
    EXPECT_FALSE(pool->get(tx(0, 0).hash()).has_value());
    EXPECT_FALSE(pool->get(tx(0, 1).hash()).has_value());
    EXPECT_EQ(pendingOf(0), 2u);
    EXPECT_EQ(pendingOf(1), 1u);
    EXPECT_EQ(pool->pendingNonce(accounts[0].address), 4u);
    EXPECT_EQ(announced(), Announced{});

    // The chain moves past the gap (nonce 4 came in through another node): 5 becomes
    // executable and is announced.
    mine(0, 5);
    // With the chain at nonce 5, nonces 2 and 3 are stale and dropped, and queued nonce 5 is
    // promoted alone.
    EXPECT_EQ(pendingOf(0), 1u);
    EXPECT_EQ(pool->stats().queued, 0u);
    EXPECT_EQ(announced(), (Announced{{0, 5}}));
    EXPECT_EQ(pool->pendingNonce(accounts[0].address), 6u);
}

TEST_F(PoolFixture, NewHeadDemotesWhatCanNoLongerRun) {
    start();
    // Account 0: three transfers of 1 ether each; account 1: three large-gas transactions.
    for (uint64_t n = 0; n < 3; ++n) {
        // Account 0's nonce 1 sends 500 ether, which 100 ether no longer covers. Account 1's nonce
        // 1 asks 5,000,000 gas, above the 4,000,000 passed to advance below. Nonce 2 of each is
        // fine alone but lands behind a gap.
        ASSERT_TRUE(
            pool->addRemote(tx(0, TxParams{.nonce = n, .value = n == 1 ? kEther * 500 : kEther})));
        ASSERT_TRUE(pool->addRemote(
            tx(1, TxParams{.nonce = n, .gas = n == 1 ? uint64_t{5'000'000} : uint64_t{21000}})));
    }
    announced();
    ASSERT_EQ(pool->stats().pending, 6u);

    // Account 0 spent most of its ether elsewhere; blocks got smaller.
    pool->reset(chain->advance(
        [&](state::WorldState& s) { s.setBalance(accounts[0].address, uint256(100) * kEther); },
        4'000'000));
    // Nonce 1 of each can no longer run and is dropped; nonce 2 waits for a new nonce 1.
    const auto c = pool->content();
    // Both senders end the same way: nonce 0 still pending, nonce 2 demoted to the queue.
    for (size_t a : {0, 1}) {
        SCOPED_TRACE(a);
        ASSERT_EQ(c.pending.at(accounts[a].address).size(), 1u);
        EXPECT_EQ(nonceOf(c.pending.at(accounts[a].address)[0]), 0u);
        ASSERT_EQ(c.queued.at(accounts[a].address).size(), 1u);
        EXPECT_EQ(nonceOf(c.queued.at(accounts[a].address)[0]), 2u);
    }
    // A new nonce 1 frees nonce 2 again.
    ASSERT_TRUE(pool->addRemote(tx(0, TxParams{.nonce = 1, .gasPrice = 2})));
    // The new nonce 1 is announced first, then the nonce 2 it released.
    EXPECT_EQ(announced(), (Announced{{0, 1}, {0, 2}}));
}

// The head arrives through the event bus instead of reset, so the pool handles it asynchronously.
// The test polls headNumber for up to ten seconds before checking that the included nonce 0 is
// gone.
TEST_F(PoolFixture, FollowsChainHeadEvents) {
    start();
    ASSERT_TRUE(pool->addRemote(tx(0, 0)));
    const types::Block head =
        chain->advance([&](state::WorldState& s) { s.setNonce(accounts[0].address, 1); });
    bus.chainHead.send(core::ChainHeadEvent{head});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pool->headNumber() != head.number() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(pool->headNumber(), head.number());
    EXPECT_FALSE(pool->get(tx(0, 0).hash()).has_value());
    pool->stop();
    pool->stop();  // idempotent
}

// A transaction the engine refused leaves the pool, so that its sender can send that nonce
// again instead of being told "replacement transaction underpriced" for ever.
TEST_F(PoolFixture, ARefusedTransactionLeavesAndItsSenderCanSendAgain) {
    // Three local transactions go pending. A resend of nonce 1 at the same price is refused as an
    // underpriced replacement, though its value differs.
    start();
    for (uint64_t n = 0; n < 3; ++n) ASSERT_TRUE(pool->addLocal(tx(0, n)));
    announced();
    Status same = pool->addLocal(tx(0, TxParams{.nonce = 1, .value = 7}));
    ASSERT_FALSE(same);
    EXPECT_EQ(same.error().text(), kErrReplaceUnderpriced);

    // Removing nonce 1 leaves a gap, so nonce 2 is demoted rather than dropped.
    pool->remove(tx(0, 1).hash());
    pool->remove(Hash());  // unknown: nothing
    EXPECT_FALSE(pool->get(tx(0, 1).hash()).has_value());
    // Nonce 2 cannot run without 1: it waits in the queue, not announced again.
    EXPECT_EQ(pendingOf(0), 1u);
    EXPECT_EQ(pool->stats().queued, 1u);
    // pendingNonce falls back to 1, the first nonce not pending.
    EXPECT_EQ(pool->pendingNonce(accounts[0].address), 1u);
    // A new nonce 1 at the same price is taken and frees nonce 2.
    ASSERT_TRUE(pool->addLocal(tx(0, TxParams{.nonce = 1, .value = 7})));
    EXPECT_EQ(announced(), (Announced{{0, 1}, {0, 2}}));
    EXPECT_EQ(pool->stats().queued, 0u);
}

// Four pending transactions across two senders can become due; account 2's nonce 5 sits in the
// queue and must never be returned.
TEST_F(PoolFixture, OverdueTransactionsAreHandedOutAgainBoundedAndInNonceOrder) {
    start();
    for (uint64_t n = 0; n < 3; ++n) ASSERT_TRUE(pool->addRemote(tx(0, n)));
    ASSERT_TRUE(pool->addRemote(tx(1, 0)));
    ASSERT_TRUE(pool->addRemote(tx(2, 5)));  // queued: never handed out
    auto nonces = [&](const std::vector<types::Transaction>& txs, size_t from) {
        std::vector<uint64_t> out;
        for (const auto& t : txs)
            if (*t.cachedSender() == accounts[from].address) out.push_back(nonceOf(t));
        return out;
    };
    EXPECT_TRUE(pool->overdue(2, 100).empty());
    // Account 3 has sent nothing, so setting its nonce to 0 only adds a head without touching any
    // pool sender.
    mine(3, 0);
    EXPECT_TRUE(pool->overdue(2, 100).empty()) << "one block is not two";
    mine(3, 0);
    // Four are due after two heads; with most set to 3, three come out and the fourth stays due
    // for the next call.
    auto first = pool->overdue(2, 3);
    EXPECT_EQ(first.size(), 3u) << "at most `most`";
    auto rest = pool->overdue(2, 100);
    EXPECT_EQ(first.size() + rest.size(), 4u) << "the rest, not those handed out";
    first.insert(first.end(), rest.begin(), rest.end());
    // Joined, the two batches give each sender's nonces in increasing order.
    EXPECT_EQ(nonces(first, 0), (std::vector<uint64_t>{0, 1, 2}));
    EXPECT_EQ(nonces(first, 1), (std::vector<uint64_t>{0}));
    EXPECT_TRUE(pool->overdue(2, 100).empty()) << "their wait started again";
    // Included ones are gone; the others are due again two heads later.
    mine(0, 2);
    // The head that included nonces 0 and 1 counts as the first block of the survivors' new wait,
    // so nothing is due yet.
    EXPECT_TRUE(pool->overdue(2, 100).empty());
    mine(3, 0);
    // After the second head since they were handed out, account 0's nonce 2 and account 1's nonce
    // 0 are due again.
    auto again = pool->overdue(2, 100);
    EXPECT_EQ(nonces(again, 0), (std::vector<uint64_t>{2}));
    EXPECT_EQ(nonces(again, 1), (std::vector<uint64_t>{0}));
}

TEST_F(PoolFixture, TheChainHeadTaskFeedsTheResubmitter) {
    start();
    ASSERT_TRUE(pool->addRemote(tx(0, 0)));
    std::mutex mu;
    std::vector<Hash> got;
    // With a wait of 1 block and room for up to 10, the single head sent below is enough to make
    // the pending transfer due.
    pool->setResubmitter(1, 10, [&](std::vector<types::Transaction> txs) {
        std::lock_guard lk(mu);
        for (const auto& t : txs) got.push_back(t.hash());
    });
    const types::Block head = chain->advance([](state::WorldState&) {});
    bus.chainHead.send(core::ChainHeadEvent{head});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // got is filled from the pool's own thread, so it is read only under the lock. After ten
    // seconds the loop stops and the final comparison reports the miss.
    for (;;) {
        {
            std::lock_guard lk(mu);
            if (!got.empty() || std::chrono::steady_clock::now() > deadline) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pool->stop();
    std::lock_guard lk(mu);
    EXPECT_EQ(got, std::vector<Hash>{tx(0, 0).hash()});
}

TEST_F(PoolFixture, FullPoolEvictsTheCheapestRemote) {
    // The four remote transactions below fill a pool given 3 slots and 1 queue place.
    start(TxPoolConfig{.globalSlots = 3, .globalQueue = 1});
    // Four remote transactions fill the pool: prices 5, 3, 4 (account 0) and 2 (account 1).
    ASSERT_TRUE(pool->addRemote(tx(0, 0, 5)));
    ASSERT_TRUE(pool->addRemote(tx(0, 1, 3)));
    ASSERT_TRUE(pool->addRemote(tx(0, 2, 4)));
    ASSERT_TRUE(pool->addRemote(tx(1, 0, 2)));

    // Not dearer than the cheapest held: refused.
    Status st = pool->addRemote(tx(2, 0, 2));
    ASSERT_FALSE(st);
    // Price 2 only equals the cheapest held, which is not enough to evict it.
    EXPECT_EQ(st.error().text(), kErrUnderpriced);

    // Dearer: the cheapest (price 2) goes.
    ASSERT_TRUE(pool->addRemote(tx(2, 0, 6)));
    EXPECT_FALSE(pool->get(tx(1, 0, 2).hash()).has_value());

    // Evicting nonce 1 of account 0 (price 3) sends nonce 2 back to the queue.
    ASSERT_TRUE(pool->addLocal(tx(3, 0, 1)));
    EXPECT_FALSE(pool->get(tx(0, 1, 3).hash()).has_value());
    EXPECT_EQ(pendingOf(0), 1u);
    EXPECT_EQ(pool->content().queued.at(accounts[0].address).size(), 1u);

    // Locals are never evicted, and come in over a pool full of locals.
    for (uint64_t n = 1; n < 6; ++n) ASSERT_TRUE(pool->addLocal(tx(3, n, 1)));
    EXPECT_EQ(pendingOf(3), 6u);
    // With the pool full of locals, even price 100 is refused as underpriced.
    st = pool->addRemote(tx(1, 0, 100));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), kErrUnderpriced);
}

// A sender whose remote transaction is held and who then sends a local one becomes local: the
// earlier one is no longer evicted, and a dearer remote one of another sender goes instead.
TEST_F(PoolFixture, ASenderTurnedLocalKeepsItsEarlierTransactions) {
    start(TxPoolConfig{.globalSlots = 2, .globalQueue = 1});
    ASSERT_TRUE(pool->addRemote(tx(0, 0, 2)));
    ASSERT_TRUE(pool->addRemote(tx(1, 0, 5)));
    ASSERT_TRUE(pool->addLocal(tx(0, 1, 3)));
    // Room is 3 and a fourth arrives. Account 0 turned local at its nonce 1, so its price-2 nonce
    // 0 is kept and account 1's price-5 transaction is evicted.
    ASSERT_TRUE(pool->addLocal(tx(2, 0, 1)));
    EXPECT_TRUE(pool->get(tx(0, 0, 2).hash()).has_value());
    EXPECT_FALSE(pool->get(tx(1, 0, 5).hash()).has_value());
    EXPECT_EQ(pendingOf(0), 2u);
}

TEST_F(PoolFixture, AccountAndGlobalLimits) {
    {
        SCOPED_TRACE("queued per account");
        start(TxPoolConfig{.accountQueue = 2});
        ASSERT_TRUE(pool->addRemote(tx(0, 5)));
        ASSERT_TRUE(pool->addRemote(tx(0, 7)));
        // With nonces 5 and 7 filling the cap of 2, the higher nonce 9 is refused.
        const Status st = pool->addRemote(tx(0, 9));
        EXPECT_FALSE(st);
        // Nonce 6 is accepted and pushes out 7, the highest.
        ASSERT_TRUE(pool->addRemote(tx(0, 6)));  // lower nonces push the highest out
        EXPECT_FALSE(pool->get(tx(0, 7).hash()).has_value());
        EXPECT_EQ(pool->stats().queued, 2u);
        // Locals are not capped.
        for (uint64_t n = 5; n < 10; ++n) ASSERT_TRUE(pool->addLocal(tx(1, n)));
        EXPECT_EQ(pool->content().queued.at(accounts[1].address).size(), 5u);
    }
    {
        SCOPED_TRACE("queued overall");
        start(TxPoolConfig{.globalQueue = 4});
        for (uint64_t n = 1; n <= 3; ++n) ASSERT_TRUE(pool->addRemote(tx(0, n)));
        ASSERT_TRUE(pool->addRemote(tx(1, 1)));
        // Five queued against a limit of 4: account 0 holds three, the most, so its nonce 3 goes.
        ASSERT_TRUE(pool->addRemote(tx(2, 1)));  // the largest queue gives up its highest nonce
        EXPECT_EQ(pool->stats().queued, 4u);
        EXPECT_FALSE(pool->get(tx(0, 3).hash()).has_value());
    }
    {
        SCOPED_TRACE("pending overall");
        start(TxPoolConfig{.accountSlots = 1, .globalSlots = 4});
        ASSERT_TRUE(pool->addRemote(tx(1, 0)));
        ASSERT_TRUE(pool->addRemote(tx(1, 1)));
        ASSERT_TRUE(pool->addRemote(tx(0, 0)));
        ASSERT_TRUE(pool->addRemote(tx(0, 1)));
        // A fifth over four slots: the sender holding the most loses its highest nonce, which
        // here is the newcomer itself; it is never announced.
        EXPECT_FALSE(pool->addRemote(tx(0, 2)));
        EXPECT_EQ(pool->stats().pending, 4u);
        EXPECT_EQ(pool->pendingNonce(accounts[0].address), 2u);
        EXPECT_EQ(announced(), (Announced{{1, 0}, {1, 1}, {0, 0}, {0, 1}}));
        // A local sender pushes remote ones out, down to accountSlots each.
        for (uint64_t n = 0; n < 3; ++n) ASSERT_TRUE(pool->addLocal(tx(2, n)));
        EXPECT_EQ(pendingOf(0), 1u);
        EXPECT_EQ(pendingOf(1), 1u);
        EXPECT_EQ(pendingOf(2), 3u);
    }
}

TEST_F(PoolFixture, RaisingThePriceDropsCheapRemotes) {
    start();
    ASSERT_TRUE(pool->addRemote(tx(0, 0, 5)));
    ASSERT_TRUE(pool->addRemote(tx(0, 1, 1)));
    ASSERT_TRUE(pool->addRemote(tx(0, 2, 5)));
    ASSERT_TRUE(pool->addLocal(tx(1, 0, 1)));
    // Raising the floor to 2 drops account 0's price-1 remote nonce 1 but not account 1's local
    // one.
    pool->setGasPrice(uint256(2));
    EXPECT_EQ(pool->gasPrice(), uint256(2));
    EXPECT_FALSE(pool->get(tx(0, 1, 1).hash()).has_value());
    EXPECT_TRUE(pool->get(tx(1, 0, 1).hash()).has_value());
    EXPECT_EQ(pendingOf(0), 1u);  // nonce 2 waits again for a nonce 1
    EXPECT_EQ(pool->stats().queued, 1u);
    // A local account stays exempt for its remote arrivals too.
    EXPECT_TRUE(pool->addRemote(tx(1, 1, 1)));
    EXPECT_FALSE(pool->addRemote(tx(2, 0, 1)));
}

TEST_F(PoolFixture, NoLocalsTreatsLocalsAsRemote) {
    start(TxPoolConfig{.noLocals = true});
    // With noLocals, a price-0 local is refused as underpriced like a remote would be, and an
    // accepted one leaves locals() empty.
    const Status st = pool->addLocal(tx(0, TxParams{.gasPrice = 0}));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), kErrUnderpriced);
    ASSERT_TRUE(pool->addLocal(tx(0, 0)));
    EXPECT_TRUE(pool->locals().empty());
}

TEST_F(PoolFixture, ConcurrentAddsKeepEachSendersOrder) {
    constexpr size_t kSenders = 8, kPerSender = 60, kThreads = 4;
    fund(kSenders, uint256(1000) * kEther);
    start();
    std::vector<std::vector<types::Transaction>> work(kThreads);
    std::mt19937 rng(7);
    for (size_t s = 0; s < kSenders; ++s)
        for (uint64_t n = 0; n < kPerSender; ++n) work[rng() % kThreads].push_back(tx(s, n));
    for (auto& w : work) std::shuffle(w.begin(), w.end(), rng);

    std::vector<std::thread> threads;
    std::atomic<size_t> failures{0};
    for (auto& w : work)
        threads.emplace_back([&] {
            for (const auto& t : w)
                if (!pool->addRemote(t)) ++failures;
        });
    for (auto& t : threads) t.join();

    EXPECT_EQ(failures.load(), 0u);
    EXPECT_EQ(pool->stats().pending, kSenders * kPerSender);
    EXPECT_EQ(pool->stats().queued, 0u);
    // Each sender's nonces were announced once each, in order.
    std::vector<uint64_t> next(kSenders, 0);
    // Different senders may interleave, so order is checked per sender: each announced nonce must
    // be one past that sender's previous one.
    for (const auto& [from, nonce] : announced()) {
        ASSERT_LT(from, kSenders);
        EXPECT_EQ(nonce, next[from]) << "sender " << from;
        next[from] = nonce + 1;
    }
    for (size_t s = 0; s < kSenders; ++s) EXPECT_EQ(next[s], kPerSender);
}

// Random adds, replacements, new heads and price changes on a small pool; after every step the
// pool's lists must agree with its counts and lookups, pending runs must start at the head's
// nonce without gaps, and remote senders must stay within the queue limit.
TEST_F(PoolFixture, BookkeepingHoldsUnderRandomOperations) {
    constexpr size_t kSenders = 6;
    fund(kSenders, uint256(1000) * kEther);
    const TxPoolConfig cfg{
        .accountSlots = 2, .globalSlots = 8, .accountQueue = 3, .globalQueue = 6};
    start(cfg);
    std::mt19937 rng(11);
    std::vector<uint64_t> chainNonce(kSenders, 0);
    // In each step, roughly 1 in 20 chance mines, 1 in 20 changes the gas price, and the rest add
    // a transaction. Added nonces are up to 7 past the chain's nonce, at prices 1 to 10.
    // chainNonce mirrors what mine has set.
    for (int step = 0; step < 3000; ++step) {
        const size_t from = rng() % kSenders;
        const unsigned op = rng() % 20;
        if (op == 0) {
            // A block uses up to three of one sender's nonces.
            chainNonce[from] += rng() % 4;
            mine(from, chainNonce[from]);
        } else if (op == 1) {
            pool->setGasPrice(uint256(1 + rng() % 3));
        } else {
            const uint64_t nonce = chainNonce[from] + rng() % 8;
            const uint64_t price = 1 + rng() % 10;
            const auto t =
                tx(from, TxParams{.nonce = nonce, .gasPrice = price, .value = rng() % 3});
            // Sender 0 is local; the rest remote.
            (void)(from == 0 ? pool->addLocal(t) : pool->addRemote(t));
        }
        SCOPED_TRACE(step);
        const auto c = pool->content();
        const auto st = pool->stats();
        size_t pendingTxs = 0, queuedTxs = 0;
        for (const auto& [a, txs] : c.pending) {
            const size_t idx = std::find_if(accounts.begin(), accounts.end(),
                                            [&](auto& x) { return x.address == a; }) -
                               accounts.begin();
            ASSERT_FALSE(txs.empty());
            for (size_t i = 0; i < txs.size(); ++i)
                ASSERT_EQ(nonceOf(txs[i]), chainNonce[idx] + i) << "pending run of " << idx;
            ASSERT_EQ(pool->pendingNonce(a), chainNonce[idx] + txs.size());
            pendingTxs += txs.size();
        }
        for (const auto& [a, txs] : c.queued) {
            ASSERT_FALSE(txs.empty());
            // Sender 0 adds locally, so the per-account queue cap is checked only for the others.
            if (a != accounts[0].address) {
                ASSERT_LE(txs.size(), cfg.accountQueue);
            }
            auto p = c.pending.find(a);
            // next is one past the last pending nonce. A queued nonce equal to next should have
            // been promoted, so each queued nonce must exceed it. The check is skipped when the
            // sender has nothing pending.
            const uint64_t next = p == c.pending.end() ? 0 : nonceOf(p->second.back()) + 1;
            for (size_t i = 0; i < txs.size(); ++i) {
                if (i) {
                    ASSERT_LT(nonceOf(txs[i - 1]), nonceOf(txs[i]));
                }
                if (p != c.pending.end()) {
                    ASSERT_GT(nonceOf(txs[i]), next) << "not promoted";
                }
            }
            queuedTxs += txs.size();
        }
        ASSERT_EQ(st.pending, pendingTxs);
        ASSERT_EQ(st.queued, queuedTxs);
        // Every listed transaction must also be found by hash.
        for (const auto* lists : {&c.pending, &c.queued})
            for (const auto& [a, txs] : *lists)
                for (const auto& t : txs) ASSERT_TRUE(pool->get(t.hash()).has_value());
    }
}

// The pool on a real chain: transactions it announced get mined, and the chain-head event
// clears them out.
TEST(TxPoolOnBlockchain, MinedTransactionsLeaveThePool) {
    // A genesis gives the seed-1 account 10 ether. A blockchain is opened over an in-memory store
    // from it, and the pool sees that chain through a BlockchainView.
    const TestAccount alice = TestAccount::fromSeed(1);
    core::Genesis genesis;
    genesis.config = FakeChain::defaultConfig();
    genesis.gasLimit = 8'000'000;
    genesis.difficulty = uint256(131072);
    genesis.alloc[alice.address].balance = uint256(10) * kEther;
    auto kv = std::make_shared<db::MemoryStore>();
    auto setup = core::setupGenesisBlock(kv, &genesis);
    ASSERT_TRUE(setup) << setup.error().text();
    auto opened = core::Blockchain::open(kv, setup->config);
    ASSERT_TRUE(opened);
    std::shared_ptr<core::Blockchain> chain = std::move(*opened);

    core::EventBus bus;
    auto sub = bus.newTxs.subscribe();
    TxPool pool(TxPoolConfig{}, std::make_shared<BlockchainView>(*chain), bus);
    const types::Signer signer = types::Signer::forBlock(chain->config(), 1);
    Address bob;
    bob.bytes[0] = 0xb0;
    for (uint64_t n = 0; n < 3; ++n)
        ASSERT_TRUE(pool.addLocal(alice.transfer(signer, n, bob, uint256(1))));
    std::vector<types::Transaction> toMine;
    while (auto ev = sub.tryNext())
        for (auto& t : ev->txs) toMine.push_back(t);
    ASSERT_EQ(toMine.size(), 3u);
    // Only the first two go into the block, so one must remain pending after reset.
    toMine.pop_back();  // the block takes the first two

    core::testing::ChainMaker maker(*chain);
    auto built = maker.add(toMine);
    ASSERT_TRUE(built) << built.error().text();
    ASSERT_EQ(built->block.transactions().size(), 2u);
    // reset is called directly rather than through the bus. Only nonce 2 stays pending,
    // pendingNonce remains 3, and the head number is 1.
    pool.reset(chain->currentBlock());
    EXPECT_EQ(pool.stats().pending, 1u);
    EXPECT_EQ(pool.pendingNonce(alice.address), 3u);
    EXPECT_EQ(pool.headNumber(), 1u);
}

}  // namespace
}  // namespace ethlib::txpool
