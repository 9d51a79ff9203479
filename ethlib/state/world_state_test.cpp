/*
 * Tests WorldState through its public calls only, over an in-memory store shared by every state a
 * fixture opens, so a root committed by one state can be reopened by another. Most tests build on
 * `seed`'s committed root and open fresh states from it, so that no case sees another's changes.
 * `viewOf` captures what a transaction can observe, letting journal tests compare it before a
 * change, after it and after its revert. Other tests cover EIP-161 deletion, self-destruct, commit
 * and reopen, failed writes, copies, log tagging, refunds, the per-transaction scope and the
 * RIPEMD-160 touch rule.
 */
#include "ethlib/state/world_state.hpp"

#include <fstream>
#include <functional>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ethlib/base/keccak.hpp"
#include "ethlib/kv/failing_store.hpp"
#include "ethlib/kv/memory_store.hpp"
#include "ethlib/trie/secure_trie.hpp"

namespace ethlib::state {
namespace {

// Builds an address with `n` in the last byte and 0xaa in the first. The first byte keeps C =
// addr(3) apart from the address whose only set byte is the last one, 3, which the RIPEMD test
// uses.
Address addr(uint8_t n) {
    Address a;
    a[19] = n;
    a[0] = 0xaa;
    return a;
}

const Address A = addr(1), B = addr(2), C = addr(3);

// One store under one StateDatabase: every state opened from the same fixture reads the nodes that
// the others commit.
struct Fixture {
    std::shared_ptr<db::MemoryStore> store = std::make_shared<db::MemoryStore>();
    std::shared_ptr<StateDatabase> db = std::make_shared<StateDatabase>(store);

    // Opens the empty state by default; a failed open is reported through EXPECT_TRUE.
    std::unique_ptr<WorldState> open(const Hash& root = kEmptyRoot) {
        auto s = WorldState::open(db, root);
        EXPECT_TRUE(s.ok());
        return std::move(*s);
    }
};

// Everything a transaction can observe of a few accounts, plus the state-wide counters.
struct View {
    // The two slots are enough for the cases below: slot 1 is written by `seed` and slot 2 never
    // is.
    struct Acc {
        bool exists, suicided;
        uint64_t nonce;
        uint256 balance;
        Hash codeHash;
        Bytes code;
        uint256 slot1, slot2;
        bool operator==(const Acc&) const = default;
    };
    std::map<Address, Acc> accounts;
    uint64_t refund;
    size_t logs;
    size_t preimages;
    bool operator==(const View&) const = default;
};

// Reads every field through the public getters. `code` is dereferenced directly, since the header
// promises a non-null pointer even for absent accounts.
View viewOf(WorldState& s) {
    View v;
    for (const Address& a : {A, B, C}) {
        v.accounts[a] =
            View::Acc{s.exist(a),    s.hasSuicided(a), s.nonce(a),      s.balance(a),
                      s.codeHash(a), *s.code(a),       s.storage(a, 1), s.storage(a, 2)};
    }
    v.refund = s.refund();
    v.logs = s.allLogs().size();
    v.preimages = s.preimages().size();
    return v;
}

// A committed state: A with balance, nonce, code and storage; B with balance only.
Hash seed(Fixture& f) {
    // Deterministic: seeding again into the same fixture yields the same root, which the EIP-161
    // test relies on to get the root of a state without E.
    auto s = f.open();
    s->setBalance(A, 1000);
    s->setNonce(A, 5);
    s->setCode(A, Bytes{0x60, 0x00, 0x56});
    s->setStorage(A, 1, 7);
    s->setBalance(B, 50);
    // `false`: nothing is empty here, so EIP-161 deletion would change nothing.
    auto root = s->commit(false);
    EXPECT_TRUE(root.ok());
    return *root;
}

TEST(WorldStateJournal, EveryKindOfChangeReverts) {
    struct Case {
        const char* name;
        std::function<void(WorldState&)> change;
    };
    // Each case must change something in the view: C is absent from the seed, so crediting it
    // creates it. `createAccount(A)` drops A's nonce, code and slot 1. B has no code and no slot
    // 2.
    const Case cases[] = {
        {"create object", [](WorldState& s) { s.addBalance(C, 3); }},
        {"reset object", [](WorldState& s) { s.createAccount(A); }},
        {"suicide", [](WorldState& s) { s.suicide(A); }},
        {"balance", [](WorldState& s) { s.subBalance(A, 1); }},
        {"nonce", [](WorldState& s) { s.setNonce(B, 9); }},
        {"storage write", [](WorldState& s) { s.setStorage(A, 1, 8); }},
        {"storage clear", [](WorldState& s) { s.setStorage(A, 1, 0); }},
        {"storage new slot", [](WorldState& s) { s.setStorage(B, 2, 1); }},
        {"code", [](WorldState& s) { s.setCode(B, Bytes{0x00}); }},
        {"refund", [](WorldState& s) { s.addRefund(15000); }},
        {"log",
         [](WorldState& s) {
             types::Log l;
             l.address = A;
             s.addLog(l);
         }},
        {"preimage", [](WorldState& s) { s.addPreimage(keccak256(Bytes{1}), Bytes{1}); }},
        {"several",
         [](WorldState& s) {
             s.createAccount(C);
             s.setCode(C, Bytes{0x01});
             s.setStorage(C, 2, 4);
             s.suicide(B);
             s.setBalance(A, 1);
         }},
    };
    Fixture f;
    const Hash root = seed(f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = f.open(root);
        // Gives the "log" case a transaction to tag its log with.
        s->prepare(keccak256(Bytes{9}), Hash{}, 0);
        const View before = viewOf(*s);
        const size_t snap = s->snapshot();
        c.change(*s);
        // Guards against a case that is a no-op and would pass trivially.
        EXPECT_NE(viewOf(*s), before) << "the change must be visible";
        s->revertToSnapshot(snap);
        EXPECT_EQ(viewOf(*s), before);
        // The revert must also leave nothing pending for finalise or the tries. Otherwise the root
        // would move away from the seed's.
        EXPECT_EQ(s->intermediateRoot(true), root);
    }
}

// Snapshot ids are journal lengths, so reverting to an inner one first and then to an outer one
// undoes the changes layer by layer.
TEST(WorldStateJournal, NestedSnapshots) {
    Fixture f;
    auto s = f.open(seed(f));
    const size_t outer = s->snapshot();
    s->setBalance(A, 1);
    const size_t inner = s->snapshot();
    s->setBalance(A, 2);
    s->setStorage(A, 1, 99);
    const size_t innermost = s->snapshot();
    s->setNonce(A, 77);

    // Only the nonce change came after `innermost`; slot 1 keeps the 99 written before it.
    s->revertToSnapshot(innermost);
    EXPECT_EQ(s->nonce(A), 5u);
    EXPECT_EQ(s->storage(A, 1), uint256(99));

    // Undoes the balance 2 and the slot write, leaving the balance 1 set before `inner`.
    s->revertToSnapshot(inner);
    EXPECT_EQ(s->balance(A), uint256(1));
    EXPECT_EQ(s->storage(A, 1), uint256(7));

    s->revertToSnapshot(outer);
    EXPECT_EQ(s->balance(A), uint256(1000));
}

// B's deletion happened in a transaction that finalise already closed. Reverting the re-creation
// must return B to deleted, not to the seeded B with balance 50.
TEST(WorldStateJournal, RevertBringsBackAnAccountDeletedInAnEarlierTransaction) {
    Fixture f;
    auto s = f.open(seed(f));
    s->suicide(B);
    s->finalise(true);
    EXPECT_FALSE(s->exist(B));
    const size_t snap = s->snapshot();
    s->addBalance(B, 5);  // re-creates B
    EXPECT_TRUE(s->exist(B));
    s->revertToSnapshot(snap);
    EXPECT_FALSE(s->exist(B));
    EXPECT_EQ(s->balance(B), uint256(0));
}

// E = addr(9) is not in the seed, so its presence changes the root.
TEST(WorldStateEmptyAccounts, TouchedEmptyAccountsAreDeletedUnderEip161) {
    Fixture f;
    // An empty account E stored in the trie (as the Frontier rules could leave one).
    const Address E = addr(9);
    Hash root;
    {
        auto s = f.open(seed(f));
        // A zero credit creates E as an empty account. With commit(false), nothing deletes it, so
        // it reaches the trie.
        s->addBalance(E, 0);
        root = *s->commit(false);
        ASSERT_TRUE(s->exist(E));
    }
    Hash withoutE;
    {
        auto s = f.open(root);
        // Touched but empty again at the end, so intermediateRoot(true) deletes it.
        s->setBalance(E, 1);
        s->setBalance(E, 0);
        // Deleted because touched and empty; also what a state without E hashes to.
        withoutE = s->intermediateRoot(true);
        EXPECT_FALSE(s->exist(E));
        EXPECT_NE(withoutE, root);
        // `seed(f)` rebuilds A and B alone on the same database, giving the root a state without E
        // must hash to.
        EXPECT_EQ(withoutE, seed(f));
    }
    struct Case {
        const char* name;
        std::function<void(WorldState&)> tx;
        bool deleteEmpty;
        bool deleted;
    };
    // Each case runs one transaction on a fresh state holding E, then finalises with its own flag.
    // Only a touch that survives the transaction, on an account still empty at its end, deletes E
    // under EIP-161.
    const Case cases[] = {
        {"zero credit touches", [&](WorldState& s) { s.addBalance(E, 0); }, true, true},
        {"rules before EIP-161 keep it", [&](WorldState& s) { s.addBalance(E, 0); }, false, false},
        {"untouched stays", [](WorldState& s) { s.addBalance(A, 0); }, true, false},
        {"zero debit does not touch", [&](WorldState& s) { s.subBalance(E, 0); }, true, false},
        {"reverted touch does not count",
         [&](WorldState& s) {
             // The touch is journalled like any change, so reverting it leaves E untouched. Only
             // the RIPEMD-160 precompile has the sticky exception.
             size_t snap = s.snapshot();
             s.addBalance(E, 0);
             s.revertToSnapshot(snap);
         },
         true, false},
        {"non-empty after the transaction stays", [&](WorldState& s) { s.addBalance(E, 1); }, true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = f.open(root);
        c.tx(*s);
        s->finalise(c.deleteEmpty);
        EXPECT_EQ(!s->exist(E), c.deleted);
        // A deletion must reach the trie as well, giving the same root as the state built without
        // E.
        if (c.deleted) EXPECT_EQ(s->intermediateRoot(c.deleteEmpty), withoutE);
    }
}

TEST(WorldState, SuicideLastsUntilTheEndOfTheTransaction) {
    Fixture f;
    auto s = f.open(seed(f));
    // Self-destruct zeroes the balance at once, but A stays in the state until finalise. C is
    // absent, so its call returns false and changes nothing.
    EXPECT_TRUE(s->suicide(A));
    EXPECT_FALSE(s->suicide(C));  // absent accounts cannot
    EXPECT_TRUE(s->exist(A));
    EXPECT_TRUE(s->hasSuicided(A));
    EXPECT_EQ(s->balance(A), uint256(0));
    // Self-destructed accounts are deleted whatever the EIP-161 flag.
    s->finalise(false);
    EXPECT_FALSE(s->exist(A));
    EXPECT_EQ(s->storage(A, 1), uint256(0));
    EXPECT_EQ(s->code(A)->size(), 0u);
    // Re-created afterwards, it starts without the old storage and code.
    s->addBalance(A, 1);
    EXPECT_EQ(s->storage(A, 1), uint256(0));
    // Re-created as a fresh account, A has the empty-code hash. The zero hash is only for absent
    // accounts.
    EXPECT_EQ(s->codeHash(A), kEmptyCodeHash);
}

// Models a contract creation at an address that already holds ether: only the balance survives.
TEST(WorldState, CreateAccountKeepsBalanceAndDropsTheRest) {
    Fixture f;
    auto s = f.open(seed(f));
    s->createAccount(A);
    EXPECT_EQ(s->balance(A), uint256(1000));
    EXPECT_EQ(s->nonce(A), 0u);
    EXPECT_EQ(s->storage(A, 1), uint256(0));
    EXPECT_EQ(s->code(A)->size(), 0u);
}

TEST(WorldState, CommitPersistsAndReopens) {
    Fixture f;
    const Hash root = seed(f);
    auto s = f.open(root);
    EXPECT_EQ(s->balance(A), uint256(1000));
    EXPECT_EQ(s->nonce(A), 5u);
    EXPECT_EQ(*s->code(A), (Bytes{0x60, 0x00, 0x56}));
    EXPECT_EQ(s->codeSize(A), 3u);
    EXPECT_EQ(s->storage(A, 1), uint256(7));
    EXPECT_EQ(s->storage(A, 2), uint256(0));
    // An absent account counts as empty but does not exist.
    EXPECT_TRUE(s->empty(C));
    EXPECT_FALSE(s->exist(C));

    // Changes on top, committed, and read back by a fresh state; the old root still opens.
    s->setStorage(A, 1, 0);
    s->setStorage(A, 3, 33);
    s->setBalance(C, 1);
    auto root2 = s->commit(true);
    ASSERT_TRUE(root2.ok());
    // After commit nothing is pending, so recomputing the root gives the committed one.
    EXPECT_EQ(s->intermediateRoot(true), *root2);
    auto t = f.open(*root2);
    EXPECT_EQ(t->storage(A, 1), uint256(0));
    EXPECT_EQ(t->storage(A, 3), uint256(33));
    EXPECT_EQ(t->balance(C), uint256(1));
    // The old root still opens: committing a new root leaves the earlier nodes readable.
    EXPECT_EQ(f.open(root)->storage(A, 1), uint256(7));

    // The preimages of the trie paths went with the nodes.
    auto pre = f.db->preimage(keccak256(C.view()));
    ASSERT_TRUE(pre.ok());
    ASSERT_TRUE(pre->has_value());
    EXPECT_EQ(**pre, Bytes(C.begin(), C.end()));
}

// A commit whose write fails leaves nothing behind: its root does not open (neither from the store
// nor from a node cache), and the same changes commit once the store works again.
TEST(WorldState, FailedCommitLeavesNothingToOpen) {
    auto store = std::make_shared<db::FailingStore>();
    auto sdb = std::make_shared<StateDatabase>(store);
    auto s = WorldState::open(sdb, kEmptyRoot);
    ASSERT_TRUE(s.ok());
    // Forty accounts, computed to a root before the failing commit so the root can be tried
    // afterwards.
    for (uint8_t i = 1; i <= 40; ++i) (*s)->setBalance(addr(i), i);
    const Hash root = (*s)->intermediateRoot(false);
    store->failWritesFrom(1);
    auto failed = (*s)->commit(false);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text(), "injected write failure");
    // Neither the store nor any node cache of `sdb` may yield the failed commit's root.
    EXPECT_FALSE(WorldState::open(sdb, root).ok());

    // Written again, it opens.
    store->clearFaults();
    // A fresh state replays the same balances: the same root must now commit and open, with
    // addr(40) holding 40.
    auto again = WorldState::open(sdb, kEmptyRoot);
    ASSERT_TRUE(again.ok());
    for (uint8_t i = 1; i <= 40; ++i) (*again)->setBalance(addr(i), i);
    auto committed = (*again)->commit(false);
    ASSERT_TRUE(committed.ok());
    EXPECT_EQ(*committed, root);
    auto reopened = WorldState::open(sdb, root);
    ASSERT_TRUE(reopened.ok());
    EXPECT_EQ((*reopened)->balance(addr(40)), uint256(40));
}

// An arbitrary hash that no node in the empty store has.
TEST(WorldState, OpeningAMissingRootFails) {
    Fixture f;
    EXPECT_FALSE(WorldState::open(f.db, keccak256(Bytes{1, 2, 3})).ok());
}

// Writing 0 removes the slot, so A's storage root returns to the empty trie's and the account root
// to `plain`.
TEST(WorldState, ClearedSlotsLeaveTheStorageRootAsIfNeverWritten) {
    Fixture f;
    auto s = f.open();
    s->setBalance(A, 1);
    const Hash plain = s->intermediateRoot(false);
    s->setStorage(A, 5, 1);
    EXPECT_NE(s->intermediateRoot(false), plain);
    s->setStorage(A, 5, 0);
    EXPECT_EQ(s->intermediateRoot(false), plain);
}

TEST(WorldState, CopyIsIndependent) {
    Fixture f;
    auto s = f.open(seed(f));
    s->setStorage(A, 2, 2);
    s->prepare(keccak256(Bytes{1}), Hash{}, 0);
    types::Log l;
    l.address = A;
    s->addLog(l);
    // The copy starts with slot 2 = 2 and one log; later writes to either side must not reach the
    // other.
    auto c = s->copy();
    c->setStorage(A, 2, 3);
    c->setBalance(B, 0);
    c->addLog(l);
    EXPECT_EQ(s->storage(A, 2), uint256(2));
    EXPECT_EQ(s->balance(B), uint256(50));
    EXPECT_EQ(s->allLogs().size(), 1u);
    EXPECT_EQ(c->allLogs().size(), 2u);
    EXPECT_EQ(c->storage(A, 2), uint256(3));
    // Both still compute their own roots from the shared nodes.
    EXPECT_NE(s->intermediateRoot(true), c->intermediateRoot(true));
    auto s2 = s->copy();
    EXPECT_EQ(s2->intermediateRoot(true), s->intermediateRoot(true));
}

TEST(WorldState, LogsAreTaggedPerTransaction) {
    Fixture f;
    auto s = f.open();
    const Hash tx1 = keccak256(Bytes{1}), tx2 = keccak256(Bytes{2}), block = keccak256(Bytes{3});
    types::Log l;
    l.address = A;
    // Two logs for tx1 in transaction 0. Finalise ends the transaction but keeps the logs.
    s->prepare(tx1, block, 0);
    s->addLog(l);
    s->addLog(l);
    s->finalise(true);
    s->prepare(tx2, block, 1);
    s->addLog(l);
    ASSERT_EQ(s->logs(tx1).size(), 2u);
    ASSERT_EQ(s->logs(tx2).size(), 1u);
    EXPECT_EQ(s->logs(tx1)[1].index, 1u);
    // `index` counts across the block: tx2's first log follows tx1's two, so it gets 2.
    EXPECT_EQ(s->logs(tx2)[0].index, 2u);
    EXPECT_EQ(s->logs(tx2)[0].txIndex, 1u);
    EXPECT_EQ(s->logs(tx2)[0].txHash, tx2);
    EXPECT_EQ(s->logs(tx2)[0].blockHash, block);
    // An unknown transaction hash gives no logs.
    EXPECT_TRUE(s->logs(keccak256(Bytes{4})).empty());
}

TEST(WorldState, RefundIsClearedAtTheEndOfATransaction) {
    Fixture f;
    auto s = f.open();
    s->addRefund(10);
    s->addRefund(5);
    EXPECT_EQ(s->refund(), 15u);
    s->finalise(true);
    EXPECT_EQ(s->refund(), 0u);
}

// The main network's genesis allocation must give its well-known state root.
TEST(WorldState, TransactionScopeRevertsWithTheFrameAndEndsWithTheTransaction) {
    Fixture f;
    auto s = f.open();
    // Finalised without a commit, so these values become the committed ones when the next
    // transaction starts.
    s->setNonce(A, 1);
    s->setStorage(A, 1, 5);
    s->finalise(true);
    s->beginTransaction();

    // Warm marks, transient writes and the original value before and after a reverted frame.
    EXPECT_FALSE(s->accessAccount(A));
    EXPECT_TRUE(s->accessAccount(A));
    s->setTransientStorage(A, 1, 9);
    s->setStorage(A, 1, 6);
    const size_t snap = s->snapshot();
    EXPECT_FALSE(s->accessAccount(B));
    EXPECT_FALSE(s->accessSlot(B, 2));
    s->setTransientStorage(A, 1, 10);
    s->setTransientStorage(B, 2, 11);
    s->setStorage(A, 1, 7);
    // The original value is slot 1's value when the transaction began, 5, whatever the writes in
    // it.
    EXPECT_EQ(s->originalStorage(A, 1), uint256(5));
    // Undoes B's warm marks, B's and A's later transient writes, and the slot write of 7, leaving
    // the values set before the snapshot.
    s->revertToSnapshot(snap);
    EXPECT_TRUE(s->isAccessed(A));
    EXPECT_FALSE(s->isAccessed(B));
    EXPECT_FALSE(s->isAccessed(B, 2));
    EXPECT_EQ(s->transientStorage(A, 1), uint256(9));
    EXPECT_EQ(s->transientStorage(B, 2), uint256(0));
    EXPECT_EQ(s->storage(A, 1), uint256(6));
    EXPECT_EQ(s->originalStorage(A, 1), uint256(5));
    // A slot never written has original value 0.
    EXPECT_EQ(s->originalStorage(A, 2), uint256(0));

    // Neither warm marks nor transient storage touch an account: an empty one survives.
    s->accessAccount(C);
    s->setTransientStorage(C, 1, 1);
    s->markCreated(C);
    EXPECT_TRUE(s->createdInTransaction(C));
    // Finalise clears warm marks, transient storage and creation marks. Slot 1's original becomes
    // 6, its value at the end of this transaction.
    s->finalise(true);
    EXPECT_FALSE(s->isAccessed(A));
    EXPECT_EQ(s->transientStorage(A, 1), uint256(0));
    EXPECT_EQ(s->originalStorage(A, 1), uint256(6));
    EXPECT_FALSE(s->createdInTransaction(C));
}

TEST(WorldState, RipemdTouchOutlivesARevertWhenSticky) {
    Address ripemd;
    // Only the last byte is set: the RIPEMD-160 precompile 0x03, unlike C = addr(3).
    ripemd[19] = 3;
    for (bool sticky : {false, true}) {
        Fixture f;
        auto s = f.open();
        // Setting the nonce to 0 makes an empty account that commit(false) keeps in the trie.
        s->setNonce(ripemd, 0);  // an empty account in the state
        ASSERT_TRUE(s->commit(false));
        s->setStickyRipemdTouch(sticky);
        const size_t snap = s->snapshot();
        // A zero credit to an empty account touches it. With sticky on, the touch survives the
        // revert and finalise(true) deletes the account; otherwise the revert undoes it and the
        // account stays.
        s->addBalance(ripemd, 0);
        s->revertToSnapshot(snap);
        s->finalise(true);
        EXPECT_EQ(s->exist(ripemd), !sticky) << sticky;
    }
}

TEST(WorldState, MainnetGenesisRoot) {
    // The test is skipped when the genesis file is absent.
    std::ifstream in(std::string(BRIVANE_SOURCE_DIR) + "/../shared/data/mainnet-genesis.json");
    if (!in) GTEST_SKIP() << "shared data not present";
    nlohmann::json j;
    in >> j;
    Fixture f;
    auto s = f.open();
    for (const auto& [a, acc] : j.at("alloc").items()) {
        auto address = Address::fromHex(a);
        auto balance = uint256::fromString(acc.at("balance").get<std::string>());
        ASSERT_TRUE(address.ok() && balance.ok());
        // Each allocation is credited to an absent account. Genesis accounts carry only balances
        // here, with no code, nonce or storage.
        s->addBalance(*address, *balance);
    }
    auto root = s->commit(false);
    ASSERT_TRUE(root.ok());
    EXPECT_EQ(root->hex(), "0xd7f8974fb5ac78d9ac099b9ad5018bedc2ce0a72dad1827a1709da30580f0544");
}

}  // namespace
}  // namespace ethlib::state
