#include "ethlib/trie/node_store.hpp"

#include <vector>

namespace ethlib::trie {

namespace {

// A node's memory including the hash-only children a decoded branch or extension owns alone.
size_t cachedFootprint(const Node& n) {
    size_t total = n.footprint() + sizeof(Hash) + 64;  // plus the map and list entry
    if (n.kind() == NodeKind::Branch) {
        const auto& b = static_cast<const BranchNode&>(n);
        for (unsigned i = 0; i < 16; ++i)
            if (b.child(i)) total += b.child(i)->footprint();
    } else if (n.kind() == NodeKind::Extension) {
        total += static_cast<const ExtensionNode&>(n).child()->footprint();
    }
    return total;
}

// The form `n` has when decoded from the store: a node of the same content whose hashed children
// are HashNodes, so that caching it does not hold the subtree below. Leaves are their own stored
// form; embedded children are small and whole in both forms.
NodePtr storedForm(const NodePtr& n) {
    auto hashOnly = [](const NodePtr& c) -> NodePtr {
        if (!c || c->kind() == NodeKind::Hash || !c->hasRef() || !c->ref().isHash()) return c;
        return HashNode::make(c->ref().hash());
    };
    NodePtr out;
    switch (n->kind()) {
        case NodeKind::Leaf:
        case NodeKind::Hash:
            return n;
        case NodeKind::Extension: {
            const auto& e = static_cast<const ExtensionNode&>(*n);
            out = ExtensionNode::make(e.path(), hashOnly(e.child()));
            break;
        }
        case NodeKind::Branch: {
            const auto& b = static_cast<const BranchNode&>(*n);
            out = BranchNode::make();
            auto& ob = static_cast<BranchNode&>(*out);
            for (unsigned i = 0; i < 16; ++i) ob.child(i) = hashOnly(b.child(i));
            ob.setValue(b.value());
            break;
        }
    }
    out->setLoaded(n->ref());
    return out;
}

// Shards of a cache of `bytes`: 16 from a megabyte up (each then holds thousands of nodes), one
// below, where sharding would only cut a small budget into pieces too small to keep anything.
size_t shardCount(size_t bytes) {
    return bytes >= (size_t{1} << 20) ? 16 : 1;
}

}  // namespace

CachingNodeStore::CachingNodeStore(const db::KeyValueStore& kv, size_t cacheBytes)
    : kv_(kv), capacity_(cacheBytes / shardCount(cacheBytes)) {
    for (size_t i = 0; i < shardCount(cacheBytes); ++i)
        shards_.push_back(std::make_unique<Shard>());
}

Result<NodePtr> CachingNodeStore::load(const Hash& hash) {
    Shard& shard = shardOf(hash);
    {
        std::lock_guard lock(shard.mu);
        auto it = shard.index.find(hash);
        if (it != shard.index.end()) {
            ++shard.hits;
            shard.lru.splice(shard.lru.begin(), shard.lru, it->second);
            return it->second->node;
        }
        ++shard.misses;
    }
    // One read buffer per thread: node reads do not allocate once it has grown.
    thread_local Bytes buf;
    auto found = kv_.read(hash.view(), buf);
    if (!found) return found.error();
    if (!*found) return Error("missing trie node " + hash.hex());
    auto node = decodeNode(buf, &hash);
    if (!node) return Error(node.error().text() + " (node " + hash.hex() + ")");
    std::lock_guard lock(shard.mu);
    insertLocked(shard, hash, *node);
    return node;
}

void CachingNodeStore::remember(std::span<const NodePtr> written) {
    if (capacity_ == 0) return;
    // Most recent last, so that a commit larger than the budget keeps its top nodes (committed
    // after their children).
    std::vector<NodePtr> forms;
    forms.reserve(written.size());
    for (const NodePtr& n : written)
        if (n && n->hasRef() && n->ref().isHash()) forms.push_back(storedForm(n));
    for (const NodePtr& f : forms) {
        const Hash& h = f->ref().hash();
        Shard& shard = shardOf(h);
        std::lock_guard lock(shard.mu);
        insertLocked(shard, h, f);
    }
}

void CachingNodeStore::insertLocked(Shard& shard, const Hash& hash, const NodePtr& node) {
    if (capacity_ == 0) return;
    auto it = shard.index.find(hash);
    if (it != shard.index.end()) {
        shard.lru.splice(shard.lru.begin(), shard.lru, it->second);
        return;
    }
    size_t bytes = cachedFootprint(*node);
    shard.lru.push_front(Entry{hash, node, bytes});
    shard.index.emplace(hash, shard.lru.begin());
    shard.bytes += bytes;
    while (shard.bytes > capacity_ && shard.lru.size() > 1) {
        Entry& last = shard.lru.back();
        shard.bytes -= last.bytes;
        shard.index.erase(last.hash);
        shard.lru.pop_back();
    }
}

CachingNodeStore::Stats CachingNodeStore::stats() const {
    Stats s;
    for (const auto& shard : shards_) {
        std::lock_guard lock(shard->mu);
        s.hits += shard->hits;
        s.misses += shard->misses;
        s.nodes += shard->index.size();
        s.bytes += shard->bytes;
    }
    return s;
}

void CachingNodeStore::clearCache() {
    for (const auto& shard : shards_) {
        std::lock_guard lock(shard->mu);
        shard->index.clear();
        shard->lru.clear();
        shard->bytes = 0;
    }
}

}  // namespace ethlib::trie
