#pragma once
// StateObject: the cached form of one account inside a WorldState, with the code and the storage
// slots read or written through it.
//
// Storage values read from the trie and values written by transactions live in one map; written
// slots are marked dirty and reach the account's storage trie only when the world state computes
// a root or commits. Owned by its WorldState (or by a journal entry that may restore it); not
// thread-safe.

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "ethlib/base/bytes.hpp"
#include "ethlib/base/keccak.hpp"
#include "ethlib/base/uint256.hpp"
#include "ethlib/state/account.hpp"
#include "ethlib/trie/trie.hpp"

namespace ethlib::state {

// Hash-table hashing of storage keys: mixes all four limbs (keys are often small numbers or
// Keccak-256 outputs).
struct StorageKeyHash {
    size_t operator()(const uint256& k) const noexcept {
        uint64_t h = k.w[0] * 0x9e3779b97f4a7c15ull;
        h = (h ^ (h >> 31) ^ k.w[1]) * 0xff51afd7ed558ccdull;
        h = (h ^ (h >> 29) ^ k.w[2]) * 0xc4ceb9fe1a85ec53ull;
        h = (h ^ (h >> 32) ^ k.w[3]) * 0x9e3779b97f4a7c15ull;
        return static_cast<size_t>(h ^ (h >> 30));
    }
};

struct StorageSlot {
    uint256 value;
    bool dirty = false;  // written since the last flush to the storage trie
};

class StateObject {
  public:
    explicit StateObject(const Address& a) : address(a) {}
    StateObject(const Address& a, const Account& acc) : address(a), data(acc) {}

    // A deep copy: storage cache, code (shared: code is immutable) and storage trie.
    std::unique_ptr<StateObject> clone() const;

    bool empty() const { return data.empty(); }

    // keccak256(address): the account's path in the state trie, computed once.
    const Hash& addressHash() {
        if (!hasAddressHash_) {
            addressHash_ = keccak256(address.view());
            hasAddressHash_ = true;
        }
        return addressHash_;
    }

    Address address;
    Account data;

    // The code, once loaded or set; null until then (see WorldState::code).
    std::shared_ptr<const Bytes> code;
    bool codeDirty = false;  // set by this state, not yet written to the database

    bool suicided = false;
    // Removed from the world (self-destructed, or empty and touched under EIP-161) at the end of
    // a transaction. The object stays cached so that the state trie gets the deletion.
    bool deleted = false;
    std::unordered_map<uint256, StorageSlot, StorageKeyHash> storage;
    // The slots marked dirty, in the order they were first written.
    std::vector<uint256> dirtyKeys;
    // The storage trie has changes that the next commit must write.
    bool storageUncommitted = false;

    // Opened on the first storage read that misses the cache, or at the first flush. Copies share
    // nodes (copy on write).
    std::optional<trie::Trie> storageTrie;

    bool hasAddressHash() const { return hasAddressHash_; }
    void setAddressHash(const Hash& h) {
        addressHash_ = h;
        hasAddressHash_ = true;
    }

  private:
    Hash addressHash_;
    bool hasAddressHash_ = false;
};

}  // namespace ethlib::state
