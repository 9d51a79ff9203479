#pragma once
// MemoryStore: a KeyValueStore held in an ordered map. For tests and for state that is never
// persisted. Thread-safe: one reader/writer lock (mu_) guards the map.

#include <cstring>
#include <map>
#include <shared_mutex>

#include "ethlib/kv/key_value_store.hpp"

namespace ethlib::db {

class MemoryStore : public KeyValueStore {
  public:
    Result<bool> read(BytesView key, Bytes& out) const override;
    Result<bool> has(BytesView key) const override;
    Status put(BytesView key, BytesView value) override;
    Status del(BytesView key) override;
    Status write(const WriteBatch& batch) override;
    // Holds the read lock during the whole visit (fn must not write to this store).
    Status forEachWithPrefix(BytesView prefix, const Visitor& fn) const override;

    size_t size() const;

  private:
    // Byte-wise order with lookups by view (no key copy on reads).
    struct Less {
        using is_transparent = void;
        static bool lt(BytesView a, BytesView b) {
            size_t n = a.size() < b.size() ? a.size() : b.size();
            int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
            return c < 0 || (c == 0 && a.size() < b.size());
        }
        bool operator()(const Bytes& a, const Bytes& b) const { return lt(a, b); }
        bool operator()(const Bytes& a, BytesView b) const { return lt(a, b); }
        bool operator()(BytesView a, const Bytes& b) const { return lt(a, b); }
    };

    mutable std::shared_mutex mu_;
    std::map<Bytes, Bytes, Less> map_;  // guarded by mu_
};

}  // namespace ethlib::db
