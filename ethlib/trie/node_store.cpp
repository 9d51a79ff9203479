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

}  // namespace

CachingNodeStore::CachingNodeStore(const db::KeyValueStore& kv, size_t cacheBytes)
    : kv_(kv), capacity_(cacheBytes) {}

Result<NodePtr> CachingNodeStore::load(const Hash& hash) {
    {
        std::lock_guard lock(mu_);
        auto it = index_.find(hash);
        if (it != index_.end()) {
            ++hits_;
            lru_.splice(lru_.begin(), lru_, it->second);
            return it->second->node;
        }
        ++misses_;
    }
    // One read buffer per thread: node reads do not allocate once it has grown.
    thread_local Bytes buf;
    auto found = kv_.read(hash.view(), buf);
    if (!found) return found.error();
    if (!*found) return Error("missing trie node " + hash.hex());
    auto node = decodeNode(buf, &hash);
    if (!node) return Error(node.error().text() + " (node " + hash.hex() + ")");
    std::lock_guard lock(mu_);
    insertLocked(hash, *node);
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
    std::lock_guard lock(mu_);
    for (const NodePtr& f : forms) insertLocked(f->ref().hash(), f);
}

void CachingNodeStore::insertLocked(const Hash& hash, const NodePtr& node) {
    if (capacity_ == 0) return;
    auto it = index_.find(hash);
    if (it != index_.end()) {
        lru_.splice(lru_.begin(), lru_, it->second);
        return;
    }
    size_t bytes = cachedFootprint(*node);
    lru_.push_front(Entry{hash, node, bytes});
    index_.emplace(hash, lru_.begin());
    bytes_ += bytes;
    while (bytes_ > capacity_ && lru_.size() > 1) {
        Entry& last = lru_.back();
        bytes_ -= last.bytes;
        index_.erase(last.hash);
        lru_.pop_back();
    }
}

CachingNodeStore::Stats CachingNodeStore::stats() const {
    std::lock_guard lock(mu_);
    return Stats{hits_, misses_, index_.size(), bytes_};
}

void CachingNodeStore::clearCache() {
    std::lock_guard lock(mu_);
    index_.clear();
    lru_.clear();
    bytes_ = 0;
}

}  // namespace ethlib::trie
