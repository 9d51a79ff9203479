#pragma once
// NodeStore: where a trie finds the nodes it knows only by hash. It is the seam between the trie
// and storage; tests use the same store over a MemoryStore.
//
// CachingNodeStore reads nodes from a KeyValueStore (trie nodes are stored under their 32-byte
// hash) and keeps recently used decoded nodes in memory, shared by every trie that uses the store.
// Nodes are cached in their stored form, children known by hash only (embedded ones whole), so
// the cache never holds a subtree beyond its budget. Nodes a commit puts into a batch are found
// once the batch has been written to the key-value store; remember() can put them into the cache
// then. The world state's commit does not call it: blocks that did showed no gain.
// Nodes handed out are shared and immutable (see node.hpp). Thread-safe: a cache of a megabyte
// or more is split into shards by the first byte of the node hash, each with its own lock and its
// share of the budget, so that readers on many threads do not queue on one lock; no lock is held
// while reading the key-value store.

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "ethlib/kv/key_value_store.hpp"
#include "ethlib/trie/node.hpp"

namespace ethlib::trie {

class NodeStore {
  public:
    virtual ~NodeStore() = default;
    // The node stored under `hash`. A missing node or bytes that are not a trie node are errors.
    virtual Result<NodePtr> load(const Hash& hash) = 0;
    // Nodes that a Trie::commit wrote and that are now in the store (each with its hash as its
    // reference), for a store that keeps nodes in memory. Nothing by default.
    virtual void remember(std::span<const NodePtr> written) { (void)written; }
};

class CachingNodeStore : public NodeStore {
  public:
    // `kv` must outlive this store. `cacheBytes` bounds the approximate memory of cached nodes
    // (0: no cache).
    explicit CachingNodeStore(const db::KeyValueStore& kv, size_t cacheBytes = 64u << 20);

    Result<NodePtr> load(const Hash& hash) override;
    void remember(std::span<const NodePtr> written) override;

    struct Stats {
        uint64_t hits = 0, misses = 0;
        size_t nodes = 0, bytes = 0;
    };
    Stats stats() const;
    void clearCache();

  private:
    struct Entry {
        Hash hash;
        NodePtr node;
        size_t bytes;
    };
    struct alignas(64) Shard {
        mutable std::mutex mu;
        std::list<Entry> lru;                                        // guarded by mu; front: newest
        std::unordered_map<Hash, std::list<Entry>::iterator> index;  // guarded by mu
        size_t bytes = 0;                                            // guarded by mu
        uint64_t hits = 0, misses = 0;                               // guarded by mu
    };
    Shard& shardOf(const Hash& hash) const {
        return *shards_[hash.bytes[0] & (shards_.size() - 1)];
    }
    void insertLocked(Shard& shard, const Hash& hash, const NodePtr& node);

    const db::KeyValueStore& kv_;
    const size_t capacity_;                       // of each shard
    std::vector<std::unique_ptr<Shard>> shards_;  // a power of two of them
};

}  // namespace ethlib::trie
