#pragma once
// KeyValueStore: the byte-keyed store under the chain database and the trie node store.
//
// Implementations: MemoryStore (tests, scratch state) and LevelDbStore (the chain database).
// Every implementation is safe to call from several threads at once. Absent keys are not errors:
// reads report them as false / std::nullopt; errors are failures of the store itself.
//
// This folder is the bottom of the database layer: it knows bytes only, so the trie and the world
// state build on it without the chain's record layout (ethlib/db) or its types. Its names live in
// the layer's namespace, ethlib::db.

#include <functional>
#include <optional>

#include "ethlib/base/bytes.hpp"
#include "ethlib/kv/write_batch.hpp"

namespace ethlib::db {

class KeyValueStore {
  public:
    virtual ~KeyValueStore() = default;

    // Reads the value under `key` into `out` (replacing its contents; its capacity is reused).
    // False, with `out` left empty, when the key is absent.
    virtual Result<bool> read(BytesView key, Bytes& out) const = 0;
    virtual Result<bool> has(BytesView key) const = 0;
    virtual Status put(BytesView key, BytesView value) = 0;
    // Deleting an absent key succeeds.
    virtual Status del(BytesView key) = 0;
    // Applies every operation of `batch` in order, atomically: a reader sees none or all of them,
    // and after a failure none is applied.
    virtual Status write(const WriteBatch& batch) = 0;

    // Calls fn(key, value) for every key that starts with `prefix` (empty: every key), in ascending
    // byte order, until fn returns false. The views are valid only during the call. The visit sees
    // the store as it was when the call began; fn must not write to this store.
    using Visitor = std::function<bool(BytesView key, BytesView value)>;
    virtual Status forEachWithPrefix(BytesView prefix, const Visitor& fn) const = 0;

    // Convenience over read().
    Result<std::optional<Bytes>> get(BytesView key) const;
};

}  // namespace ethlib::db
