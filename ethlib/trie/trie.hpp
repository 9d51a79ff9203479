#pragma once
// Trie: the Merkle Patricia trie of Ethereum (keys and values are byte strings; the root hash
// commits to the whole content).
//
// Nodes live in memory until commit() writes the new ones into a batch; nodes the trie knows only
// by hash are loaded through the NodeStore when an operation reaches them. Hashing visits only
// nodes changed since they were last hashed, and commit() only nodes not yet written.
//
// Copies are cheap: a copy shares every node with the original and each side copies the nodes on
// a changed path (copy on write); a trie changes a node in place only while nothing else refers
// to it or to any node above it. Different Trie objects that share nodes may be used from
// different threads; one Trie object is not safe for concurrent use with a change to it.
//
// Stored form: every node whose RLP encoding is 32 bytes or longer is stored under its Keccak-256
// hash; shorter nodes are embedded in their parent; the root node is always stored (under the
// root hash) unless the trie is empty. Values are never empty: setting an empty value deletes.

#include <functional>
#include <optional>
#include <vector>

#include "ethlib/kv/write_batch.hpp"
#include "ethlib/trie/node.hpp"
#include "ethlib/trie/node_store.hpp"

namespace ethlib::trie {

class Trie {
  public:
    // An empty trie. `store` resolves nodes known by hash; it may be null for a trie that is
    // built in memory only. It must outlive the trie and all its copies.
    explicit Trie(NodeStore* store = nullptr) : store_(store) {}
    // The trie with root `root` (kEmptyRoot: empty); nodes are loaded when first needed, so a
    // missing root shows up as an error of the first operation.
    Trie(NodeStore* store, const Hash& root);
    // The same, but loads the root node at once and fails when it is missing or malformed.
    static Result<Trie> open(NodeStore* store, const Hash& root);

    // The value under `key`, or nullopt.
    Result<std::optional<Bytes>> get(BytesView key) const;
    // The same into a caller's buffer (its capacity is reused): false, with `out` empty, when the
    // key is absent.
    Result<bool> read(BytesView key, Bytes& out) const;
    // Sets `key` to `value`; an empty value removes the key.
    Status update(BytesView key, BytesView value);
    // Removes `key` (absent keys are fine). The trie keeps its canonical shape, so the root equals
    // that of a trie that never held the key.
    Status remove(BytesView key);

    bool empty() const { return !root_; }
    // The root hash; hashes the nodes changed since the last call. Never loads nodes.
    Hash rootHash() const;
    // Puts every node not yet written into `batch` (key: hash, value: encoding) and returns the
    // root hash. Nodes count as written from here on, so the caller must write the batch.
    // `written`, when given, receives the nodes put into the batch under their hash, for
    // NodeStore::remember once the batch is in the store.
    Result<Hash> commit(db::WriteBatch& batch, std::vector<NodePtr>* written = nullptr);

    // Visits key/value pairs in ascending key order, starting at the first key >= `start`, until
    // `fn` returns false. The views are valid only during the call. `fn` must not change the trie.
    using Visitor = std::function<bool(BytesView key, BytesView value)>;
    Status forEach(const Visitor& fn, BytesView start = {}) const;
    // Visits in descending order the keys below `end` (every key when `end` is absent).
    Status forEachReverse(const Visitor& fn, std::optional<BytesView> end = std::nullopt) const;
    // The smallest key greater than `key`, and the greatest key less than it (`key` need not be
    // present).
    Result<std::optional<Bytes>> nextKey(BytesView key) const;
    Result<std::optional<Bytes>> prevKey(BytesView key) const;

    NodeStore* store() const { return store_; }

  private:
    NodeStore* store_ = nullptr;
    NodePtr root_;
};

}  // namespace ethlib::trie
