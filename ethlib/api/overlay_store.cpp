/*
 * Layers an in-memory map of writes and deletions over a read-only base store: reads, has and
 * prefix walks consult the map first and fall through to the base only for keys the map does not
 * hold, while put, del and write change only the map. A deleted key is kept as an empty optional,
 * so it hides the base's value instead of exposing it. One mutex guards the map. Prefix walks copy
 * their part of the map under the lock and then merge it with the base's walk without holding the
 * lock.
 */
#include "ethlib/api/overlay_store.hpp"

#include <algorithm>
#include <vector>

namespace ethlib::api {

namespace {

// True when key begins with prefix; a prefix longer than the key never matches.
bool startsWith(const Bytes& key, BytesView prefix) {
    return key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin());
}

}  // namespace

Result<bool> OverlayStore::read(BytesView key, Bytes& out) const {
    {
        std::lock_guard lk(mu_);
        // A key present here decides the answer even when the base holds it too; the lock is
        // dropped before falling through to the base.
        auto it = top_.find(Bytes(key.begin(), key.end()));
        if (it != top_.end()) {
            out.clear();
            // A deletion recorded here reports the key absent, with out left empty, without asking
            // the base.
            if (!it->second) return false;
            out.assign(it->second->begin(), it->second->end());
            return true;
        }
    }
    return base_->read(key, out);
}

Result<bool> OverlayStore::has(BytesView key) const {
    {
        std::lock_guard lk(mu_);
        auto it = top_.find(Bytes(key.begin(), key.end()));
        // A tombstone answers false, so a key deleted here reads as absent even if the base has
        // it.
        if (it != top_.end()) return it->second.has_value();
    }
    return base_->has(key);
}

Status OverlayStore::put(BytesView key, BytesView value) {
    std::lock_guard lk(mu_);
    top_[Bytes(key.begin(), key.end())] = Bytes(value.begin(), value.end());
    return {};
}

Status OverlayStore::del(BytesView key) {
    std::lock_guard lk(mu_);
    top_[Bytes(key.begin(), key.end())] = std::nullopt;
    return {};
}

Status OverlayStore::write(const db::WriteBatch& batch) {
    std::lock_guard lk(mu_);
    // The whole batch is applied under one lock, so other readers of the map never see part of it;
    // a later entry for the same key overwrites an earlier one.
    batch.forEach([&](const db::WriteBatch::Entry& e) {
        Bytes key(e.key.begin(), e.key.end());
        if (e.op == db::WriteBatch::Op::Put)
            top_[std::move(key)] = Bytes(e.value.begin(), e.value.end());
        else
            top_[std::move(key)] = std::nullopt;
    });
    return {};
}

Status OverlayStore::forEachWithPrefix(BytesView prefix, const Visitor& fn) const {
    // The overlay's entries under the prefix, as they are now, merged in key order with the
    // base's; an overlay entry hides the base's entry of the same key.
    std::vector<std::pair<Bytes, std::optional<Bytes>>> mine;
    {
        std::lock_guard lk(mu_);
        // lower_bound on the prefix lands on the first key at or after it, and the sorted map
        // keeps every key with that prefix in one run, so the loop stops at the first key without
        // it. The lock is released before any visitor runs, so fn may call back into this overlay
        // without blocking on mu_.
        for (auto it = top_.lower_bound(Bytes(prefix.begin(), prefix.end()));
             it != top_.end() && startsWith(it->first, prefix); ++it)
            mine.emplace_back(it->first, it->second);
    }
    size_t next = 0;
    bool go = true;
    // Emits the overlay's live entries with keys below `bound` (all of them when null).
    auto emitMine = [&](const BytesView* bound) {
        while (go && next < mine.size()) {
            const Bytes& k = mine[next].first;
            if (bound &&
                !std::lexicographical_compare(k.begin(), k.end(), bound->begin(), bound->end()))
                break;
            if (mine[next].second) go = fn(k, *mine[next].second);
            ++next;
        }
    };
    // Trace with base a1,a3,a5,b1 and overlay a2,a3,a5 deleted,a6,b1 deleted: base a1 emits a1;
    // base a3 first emits overlay a2, then top-a3 in its place; base a5 meets the tombstone and
    // emits nothing; base b1 first emits a6, then is hidden. Returning go stops the base once fn
    // asks to.
    Status st = base_->forEachWithPrefix(prefix, [&](BytesView key, BytesView value) {
        emitMine(&key);
        if (!go) return false;
        if (next < mine.size() &&
            std::equal(key.begin(), key.end(), mine[next].first.begin(), mine[next].first.end())) {
            if (mine[next].second) go = fn(key, *mine[next].second);
            ++next;
            return go;
        }
        go = fn(key, value);
        return go;
    });
    // On a base error, the overlay entries not yet emitted are dropped and the error is returned.
    if (!st) return st;
    // Overlay keys past the base's last key are emitted here; if fn already stopped, go keeps this
    // from emitting more.
    emitMine(nullptr);
    return {};
}

size_t OverlayStore::size() const {
    std::lock_guard lk(mu_);
    // Tombstones are counted as well as written values.
    return top_.size();
}

}  // namespace ethlib::api
