#pragma once
// SenderCache: the senders that admission recovered, by transaction hash, so that the delivery of
// the same transaction skips the public key recovery (the engine checks every transaction before
// it delivers it; the recovery is most of what each costs). The hash covers every signed field
// and the signature, so equal hashes mean equal senders; the chain's signature rules are still
// applied at delivery, only the recovery is skipped.
//
// Bounded: past `capacity` entries the oldest go first. Thread-safe (mu_).

#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "ethlib/base/bytes.hpp"

namespace brivane::app {

class SenderCache {
  public:
    explicit SenderCache(size_t capacity = 65536) : capacity_(capacity) {}

    void put(const ethlib::Hash& txHash, const ethlib::Address& sender);
    // The sender of `txHash`, removed from the cache.
    std::optional<ethlib::Address> take(const ethlib::Hash& txHash);
    size_t size() const;

  private:
    const size_t capacity_;
    mutable std::mutex mu_;
    std::unordered_map<ethlib::Hash, ethlib::Address> senders_;  // mu_
    std::deque<ethlib::Hash> order_;  // insertion order, may hold hashes already taken; mu_
};

}  // namespace brivane::app
