#pragma once
// SenderCache: the senders that admission recovered, by transaction hash, so that the delivery of
// the same transaction skips the public key recovery (the engine checks every transaction before
// it delivers it; the recovery is most of what each costs). The hash covers every signed field
// and the signature, so equal hashes mean equal senders; the chain's signature rules are still
// applied at delivery, only the recovery is skipped.
//
// Recoveries on other threads go through begin() (the recovery is queued), wanted() (whether it
// is still worth doing) and finish() (its result). take() never waits for one: it calls off a
// recovery not finished yet, and the caller recovers the sender itself, so that delivery never
// waits for workers that are behind or starved of processor time.
//
// Bounded: past `capacity` entries the oldest go first. Thread-safe (mu_).

#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "ethlib/base/bytes.hpp"

namespace brivane::app {

class SenderCache {
  public:
    explicit SenderCache(size_t capacity = 65536) : capacity_(capacity) {}

    void put(const ethlib::Hash& txHash, const ethlib::Address& sender);
    // The sender of `txHash`, removed from the cache. A recovery begun for it and not finished
    // is called off: its result will not be kept.
    std::optional<ethlib::Address> take(const ethlib::Hash& txHash);
    size_t size() const;

    // Marks a recovery of txHash's sender begun. False (and nothing marked) when the sender is
    // held or a recovery of it already begun.
    bool begin(const ethlib::Hash& txHash);
    // Whether the recovery begun for txHash is still wanted (take() did not call it off).
    bool wanted(const ethlib::Hash& txHash) const;
    // Ends the recovery begun for txHash; keeps the sender found, if the recovery is still wanted.
    void finish(const ethlib::Hash& txHash, const std::optional<ethlib::Address>& sender);

  private:
    void keep(const ethlib::Hash& txHash, const ethlib::Address& sender);  // mu_ held

    const size_t capacity_;
    mutable std::mutex mu_;
    std::unordered_map<ethlib::Hash, ethlib::Address> senders_;  // mu_
    std::deque<ethlib::Hash> order_;          // insertion order, may hold hashes already taken; mu_
    std::unordered_set<ethlib::Hash> begun_;  // recoveries begun, not finished or called off; mu_
};

}  // namespace brivane::app
