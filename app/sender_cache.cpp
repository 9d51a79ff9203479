/*
 * Keeps a bounded map from transaction hash to recovered sender, guarded by one mutex. begin marks
 * a hash as wanted unless a sender is already cached, finish stores a result only while that mark
 * still stands, and take hands out and removes an entry while also dropping any mark. When the map
 * grows past capacity, the oldest insertions are evicted first.
 */
#include "app/sender_cache.hpp"

namespace brivane::app {

void SenderCache::put(const ethlib::Hash& txHash, const ethlib::Address& sender) {
    std::lock_guard lock(mu_);
    keep(txHash, sender);
}

void SenderCache::keep(const ethlib::Hash& txHash, const ethlib::Address& sender) {
    // insert_or_assign replaces the sender of a hash already present without moving it in the
    // eviction order, so only new hashes are queued.
    if (!senders_.insert_or_assign(txHash, sender).second) return;  // already there
    order_.push_back(txHash);
    while (senders_.size() > capacity_ && !order_.empty()) {
        senders_.erase(order_.front());
        order_.pop_front();
    }
    // Hashes taken meanwhile leave stale entries in order_; keep it within twice the capacity.
    if (order_.size() > 2 * capacity_ + 16) {
        std::deque<ethlib::Hash> live;
        for (const auto& h : order_)
            if (senders_.count(h)) live.push_back(h);
        order_.swap(live);
    }
}

std::optional<ethlib::Address> SenderCache::take(const ethlib::Hash& txHash) {
    std::lock_guard lock(mu_);
    begun_.erase(txHash);
    auto it = senders_.find(txHash);
    if (it == senders_.end()) return std::nullopt;
    ethlib::Address a = it->second;
    senders_.erase(it);
    return a;
}

bool SenderCache::begin(const ethlib::Hash& txHash) {
    std::lock_guard lock(mu_);
    if (senders_.count(txHash)) return false;
    return begun_.insert(txHash).second;
}

bool SenderCache::wanted(const ethlib::Hash& txHash) const {
    std::lock_guard lock(mu_);
    return begun_.count(txHash) != 0;
}

void SenderCache::finish(const ethlib::Hash& txHash, const std::optional<ethlib::Address>& sender) {
    std::lock_guard lock(mu_);
    // A take between begin and finish has already erased the mark, so a late result is discarded
    // instead of cached.
    if (begun_.erase(txHash) && sender) keep(txHash, *sender);
}

size_t SenderCache::size() const {
    std::lock_guard lock(mu_);
    return senders_.size();
}

}  // namespace brivane::app
