#pragma once
// Journal: the list of revertible changes made to a WorldState since the end of the last
// transaction, one small record per kind of change, each holding what undoing it needs.
//
// A snapshot is a position in the journal; reverting to it undoes, newest first, every change
// recorded after it, so snapshots nest. The journal also counts, per address, how many of its
// changes dirty that account: at the end of a transaction the accounts with a count above zero
// are the ones it touched (EIP-161 deletes those that are then empty).
//
// Not thread-safe; owned by one WorldState.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ethlib/base/bytes.hpp"
#include "ethlib/base/uint256.hpp"
#include "ethlib/state/state_object.hpp"

namespace ethlib::state {

namespace change {

// An account object was created where the cache knew none.
struct CreateObject {
    Address address;
};
// An account object replaced an existing (possibly deleted) one, which is kept here.
struct ResetObject {
    Address address;
    std::unique_ptr<StateObject> previous;
};
struct Suicide {
    Address address;
    bool previousSuicided;
    uint256 previousBalance;
};
struct Balance {
    Address address;
    uint256 previous;
};
struct Nonce {
    Address address;
    uint64_t previous;
};
struct Storage {
    Address address;
    uint256 key;
    uint256 previous;
};
struct Code {
    Address address;
    std::shared_ptr<const Bytes> previousCode;
    Hash previousHash;
    bool previousDirty;
};
// A zero-value credit to an empty account: no value changes, but the account counts as touched.
struct Touch {
    Address address;
};
struct Refund {
    uint64_t previous;
};
struct AddLog {
    Hash txHash;
};
struct AddPreimage {
    Hash hash;
};
// EIP-2929: an account or a storage slot became warm.
struct AccessAccount {
    Address address;
};
struct AccessSlot {
    Address address;
    uint256 key;
};
// EIP-1153: a transient storage write.
struct TransientStorage {
    Address address;
    uint256 key;
    uint256 previous;
};

}  // namespace change

using JournalEntry =
    std::variant<change::CreateObject, change::ResetObject, change::Suicide, change::Balance,
                 change::Nonce, change::Storage, change::Code, change::Touch, change::Refund,
                 change::AddLog, change::AddPreimage, change::AccessAccount, change::AccessSlot,
                 change::TransientStorage>;

// The account a change dirties, or null for changes that concern no account.
const Address* dirtiedAccount(const JournalEntry& e);

class Journal {
  public:
    // Records a change (and counts the account it dirties).
    void append(JournalEntry e) {
        if (const Address* a = dirtiedAccount(e)) ++dirties_[*a];
        entries_.push_back(std::move(e));
    }
    // Counts the account as dirtied for good: no revert takes the mark back.
    void markDirty(const Address& a) { ++dirties_[a]; }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    // Removes and passes to undo(entry), newest first, every entry from position `to` on.
    template <class Undo>
    void revert(size_t to, Undo&& undo) {
        while (entries_.size() > to) {
            JournalEntry& e = entries_.back();
            undo(e);
            if (const Address* a = dirtiedAccount(e)) {
                auto it = dirties_.find(*a);
                if (it != dirties_.end() && --it->second == 0) dirties_.erase(it);
            }
            entries_.pop_back();
        }
    }

    const std::unordered_map<Address, int>& dirties() const { return dirties_; }
    void setDirties(std::unordered_map<Address, int> d) { dirties_ = std::move(d); }

    void clear() {
        entries_.clear();
        dirties_.clear();
    }

  private:
    std::vector<JournalEntry> entries_;
    std::unordered_map<Address, int> dirties_;
};

}  // namespace ethlib::state
