#pragma once
// WorldState: the mutable Ethereum world state that transactions run against.
//
// It is opened at a state root over a StateDatabase and caches every account it reads as a
// StateObject. Changes go to the cached objects and are recorded in a journal, so that a call
// frame can take a snapshot and revert to it. At the end of each transaction `finalise` settles
// the transaction: self-destructed accounts, and under EIP-161 the empty accounts it touched, are
// deleted; the journal and the refund counter start again. Tries are only updated when a root is
// asked for (`intermediateRoot`) or the state is committed (`commit`), which writes the changed
// trie nodes, the new code and the path preimages to the database in one batch.
//
// Reads of absent accounts return zero values. A failure of the database while reading is kept
// (`error()`) and reported by `intermediateRoot` callers and `commit`.
//
// Not thread-safe: one owner at a time. `copy` gives an independent state to hand to another
// thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ethlib/base/bytes.hpp"
#include "ethlib/base/uint256.hpp"
#include "ethlib/state/account.hpp"
#include "ethlib/state/journal.hpp"
#include "ethlib/state/state_database.hpp"
#include "ethlib/state/state_object.hpp"
#include "ethlib/trie/trie.hpp"
#include "ethlib/types/log.hpp"

namespace ethlib::state {

class WorldState {
  public:
    // Opens the state with this root. The root's node must be in the database (or the root be the
    // empty trie's).
    static Result<std::unique_ptr<WorldState>> open(std::shared_ptr<StateDatabase> db,
                                                    const Hash& root);
    ~WorldState();

    WorldState(const WorldState&) = delete;
    WorldState& operator=(const WorldState&) = delete;

    // An independent deep copy (accounts, storage, logs, refund, preimages, pending changes). The
    // copy's journal is empty: snapshots of this state do not apply to it.
    std::unique_ptr<WorldState> copy() const;

    // ---- accounts
    // The account is in the state (also when empty, and until the end of the transaction that
    // self-destructed it).
    bool exist(const Address& a);
    // EIP-161: absent, or no code, zero nonce and zero balance.
    bool empty(const Address& a);
    uint256 balance(const Address& a);
    uint64_t nonce(const Address& a);
    Hash codeHash(const Address& a);  // zero hash for an absent account
    // The code (never null; empty for an absent account or one without code).
    std::shared_ptr<const Bytes> code(const Address& a);
    size_t codeSize(const Address& a);
    uint256 storage(const Address& a, const uint256& key);
    bool hasSuicided(const Address& a);
    // The account's committed storage is not empty (its storage root is not the empty trie's).
    bool hasStorage(const Address& a);

    // Credits `amount`; a zero credit to an empty (or absent) account touches it.
    void addBalance(const Address& a, const uint256& amount);
    // Debits `amount` (the caller has checked the balance); a zero debit changes nothing.
    void subBalance(const Address& a, const uint256& amount);
    void setBalance(const Address& a, const uint256& amount);
    void setNonce(const Address& a, uint64_t nonce);
    void setCode(const Address& a, Bytes code);
    void setStorage(const Address& a, const uint256& key, const uint256& value);
    // Makes a new account at `a`, replacing any there but keeping its balance (a contract
    // creation onto an address that was sent ether before).
    void createAccount(const Address& a);
    // Marks the account self-destructed and zeroes its balance; it is deleted at the end of the
    // transaction. False (and nothing happens) when the account does not exist.
    bool suicide(const Address& a);

    // ---- the scope of one transaction (emptied by beginTransaction and finalise)
    // The slot's value when the transaction began (EIP-1283, EIP-2200).
    uint256 originalStorage(const Address& a, const uint256& key);
    // EIP-2929 access sets: mark warm (journalled) and tell whether it already was.
    bool accessAccount(const Address& a);
    bool accessSlot(const Address& a, const uint256& key);
    bool isAccessed(const Address& a) const;
    bool isAccessed(const Address& a, const uint256& key) const;
    // EIP-1153 transient storage (journalled).
    uint256 transientStorage(const Address& a, const uint256& key) const;
    void setTransientStorage(const Address& a, const uint256& key, const uint256& value);
    // EIP-6780: the account was made by a creation of this transaction.
    void markCreated(const Address& a);
    bool createdInTransaction(const Address& a) const;
    // Forgets the transaction scope above; the state transition calls it before a transaction.
    void beginTransaction();
    // From Constantinople on, a touch of the RIPEMD-160 precompile (0x03) outlives the revert of
    // its frame; the state transition sets this per transaction.
    void setStickyRipemdTouch(bool on) { stickyRipemdTouch_ = on; }

    // ---- snapshots
    // A snapshot id: revertToSnapshot(id) undoes every change made after it.
    size_t snapshot() const { return journal_.size(); }
    void revertToSnapshot(size_t id);

    // ---- refunds (the gas counter's refund; cleared by finalise)
    void addRefund(uint64_t gas);
    uint64_t refund() const { return refund_; }

    // ---- logs
    // Tags the logs that follow with the transaction's hash, the block hash and the index of the
    // transaction in the block.
    void prepare(const Hash& txHash, const Hash& blockHash, uint64_t txIndex);
    // Adds a log of the current transaction (sets its transaction fields and block-wide index).
    void addLog(types::Log log);
    // The logs of one transaction, in order.
    std::vector<types::Log> logs(const Hash& txHash) const;
    // Every log of this state, in order.
    const std::vector<types::Log>& allLogs() const { return logs_; }
    const Hash& txHash() const { return txHash_; }
    uint64_t txIndex() const { return txIndex_; }

    // ---- preimages of Keccak-256 results recorded by the EVM (SHA3), when asked for
    void addPreimage(const Hash& hash, BytesView preimage);
    const std::unordered_map<Hash, Bytes>& preimages() const { return preimages_; }

    // ---- roots and commit
    // Ends the current transaction: self-destructed accounts, and with `deleteEmptyObjects` the
    // empty accounts it touched (EIP-161), are deleted; the journal and refund are cleared.
    void finalise(bool deleteEmptyObjects);
    // finalise, then the root of the state with every change so far.
    Hash intermediateRoot(bool deleteEmptyObjects);
    // finalise, then writes the changed trie nodes, new code and trie path preimages in one
    // batch; returns the state root.
    Result<Hash> commit(bool deleteEmptyObjects);

    // The first database failure met while reading, if any.
    const std::optional<Error>& error() const { return dbError_; }

    // The addresses of the live accounts this state holds in its cache (loaded or changed).
    std::vector<Address> cachedAccounts() const;

  private:
    friend struct Undo;

    // An (account, slot) pair.
    struct SlotId {
        Address address;
        uint256 key;
        bool operator==(const SlotId&) const = default;
    };
    struct SlotIdHash {
        size_t operator()(const SlotId& s) const noexcept {
            return std::hash<Address>{}(s.address) ^ (StorageKeyHash{}(s.key) * 31);
        }
    };

    WorldState(std::shared_ptr<StateDatabase> db, trie::Trie trie);

    // The cached object of a live account, loading it from the trie; null when absent or deleted.
    StateObject* find(const Address& a);
    // The live object, created (as an empty account) when absent.
    StateObject* findOrCreate(const Address& a);
    // Replaces any object at `a` with a new empty one, journalled.
    StateObject* createObject(const Address& a);
    // Loads the code of `obj` if needed.
    const std::shared_ptr<const Bytes>& loadCode(StateObject& obj);
    // Opens the storage trie of `obj` if needed; null on a database error.
    trie::Trie* storageTrie(StateObject& obj);
    void touch(StateObject& obj);
    void setBalanceOf(StateObject& obj, const uint256& amount);
    // Writes the pending objects into the tries.
    void updateTries();
    void recordError(const Error& e);

    std::shared_ptr<StateDatabase> db_;
    trie::Trie trie_;
    // Every account looked at; null marks an account known to be absent from the trie.
    std::unordered_map<Address, std::unique_ptr<StateObject>> objects_;
    // Accounts finalised since the tries were last updated.
    std::unordered_set<Address> pending_;
    // Trie paths written since the last commit, with their preimages (address or slot key).
    std::unordered_map<Hash, Bytes> pathPreimages_;

    Journal journal_;
    uint64_t refund_ = 0;

    Hash txHash_;
    Hash blockHash_;
    uint64_t txIndex_ = 0;
    std::vector<types::Log> logs_;
    // Where each transaction's logs lie in logs_: first index and count.
    std::unordered_map<Hash, std::pair<size_t, size_t>> txLogs_;

    std::unordered_map<Hash, Bytes> preimages_;
    std::optional<Error> dbError_;

    // The transaction scope.
    std::unordered_set<Address> accessedAccounts_;
    std::unordered_set<SlotId, SlotIdHash> accessedSlots_;
    std::unordered_map<SlotId, uint256, SlotIdHash> transient_;
    std::unordered_map<SlotId, uint256, SlotIdHash> originals_;
    std::unordered_set<Address> created_;
    bool stickyRipemdTouch_ = false;
};

}  // namespace ethlib::state
