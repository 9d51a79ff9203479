/*
 * Implements MemoryStore over a std::map guarded by mu_. Lookups and scans take the shared lock,
 * while put, del and write take the exclusive lock. The map's comparator accepts views, so finds
 * use the caller's BytesView directly, and keys are copied only when a new entry is inserted.
 */
#include "ethlib/kv/memory_store.hpp"

#include <mutex>

namespace ethlib::db {

Result<bool> MemoryStore::read(BytesView key, Bytes& out) const {
    std::shared_lock lock(mu_);
    auto it = map_.find(key);
    if (it == map_.end()) {
        out.clear();
        return false;
    }
    // assign reuses the capacity of `out`, as the read contract promises.
    out.assign(it->second.begin(), it->second.end());
    return true;
}

Result<bool> MemoryStore::has(BytesView key) const {
    std::shared_lock lock(mu_);
    return map_.find(key) != map_.end();
}

Status MemoryStore::put(BytesView key, BytesView value) {
    std::unique_lock lock(mu_);
    auto it = map_.find(key);
    // An existing entry's value is overwritten in place, so its key is not copied again.
    if (it != map_.end())
        it->second.assign(value.begin(), value.end());
    else
        map_.emplace(Bytes(key.begin(), key.end()), Bytes(value.begin(), value.end()));
    return {};
}

Status MemoryStore::del(BytesView key) {
    std::unique_lock lock(mu_);
    auto it = map_.find(key);
    if (it != map_.end()) map_.erase(it);
    return {};
}

Status MemoryStore::write(const WriteBatch& batch) {
    // Nothing below can fail but allocation, so holding the lock across the batch is what makes it
    // atomic for readers.
    std::unique_lock lock(mu_);
    // Entries are applied in batch order, so for one key the last operation wins: a put followed
    // by a del leaves the key absent.
    batch.forEach([&](const WriteBatch::Entry& e) {
        auto it = map_.find(e.key);
        if (e.op == WriteBatch::Op::Delete) {
            if (it != map_.end()) map_.erase(it);
        } else if (it != map_.end()) {
            it->second.assign(e.value.begin(), e.value.end());
        } else {
            map_.emplace(Bytes(e.key.begin(), e.key.end()), Bytes(e.value.begin(), e.value.end()));
        }
    });
    return {};
}

Status MemoryStore::forEachWithPrefix(BytesView prefix, const Visitor& fn) const {
    std::shared_lock lock(mu_);
    // lower_bound finds the first key not less than the prefix. Keys with the prefix follow it
    // contiguously, so the first key without the prefix ends the loop.
    for (auto it = map_.lower_bound(prefix); it != map_.end(); ++it) {
        const Bytes& k = it->first;
        if (k.size() < prefix.size() ||
            (!prefix.empty() && std::memcmp(k.data(), prefix.data(), prefix.size()) != 0))
            break;
        if (!fn(k, it->second)) break;
    }
    return {};
}

size_t MemoryStore::size() const {
    std::shared_lock lock(mu_);
    return map_.size();
}

}  // namespace ethlib::db
