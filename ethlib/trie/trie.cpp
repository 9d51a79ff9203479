/*
 * Implements a Merkle Patricia trie over shared, reference-counted nodes whose unloaded parts are
 * HashNodes fetched from a NodeStore on demand. insert() and remove() rebuild the path from the
 * root: they return the same pointer for an untouched subtree, change a node in place only while
 * the whole path to it is unshared, and otherwise copy it. refOf() computes node references
 * lazily, hashing encodings of 32 bytes or more and caching the result on the node. commitNode()
 * writes dirty nodes children first into a batch. Walker yields keys in order or in reverse within
 * a bound. refOf() and commitNode() share one thread-local scratch buffer for encodings.
 */
#include "ethlib/trie/trie.hpp"

#include <algorithm>
#include <cstring>

#include "ethlib/base/keccak.hpp"

namespace ethlib::trie {

namespace {

// Unchecked casts: callers switch on kind() before using them.
const LeafNode& asLeaf(const Node& n) {
    return static_cast<const LeafNode&>(n);
}
const ExtensionNode& asExt(const Node& n) {
    return static_cast<const ExtensionNode&>(n);
}
const BranchNode& asBranch(const Node& n) {
    return static_cast<const BranchNode&>(n);
}
BranchNode& asBranch(Node& n) {
    return static_cast<BranchNode&>(n);
}
ExtensionNode& asExt(Node& n) {
    return static_cast<ExtensionNode&>(n);
}

// The empty check keeps memcmp away from the data pointers of empty views.
bool sameBytes(BytesView a, BytesView b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// Paths hold one nibble per byte, so a bytewise comparison compares nibbles.
bool startsWith(NibbleView s, NibbleView prefix) {
    return s.size() >= prefix.size() && sameBytes(s.first(prefix.size()), prefix);
}

Result<NodePtr> load(NodeStore* store, const Node& hashNode) {
    Hash h = static_cast<const HashNode&>(hashNode).hash();
    if (!store) return Error("missing trie node " + h.hex() + " (no node store)");
    return store->load(h);
}

// ------------------------------------------------------------------------------------------------
// Hashing and commit

// One encoding buffer per thread, reused for every node hashed there.
Bytes& scratch() {
    thread_local Bytes buf;
    return buf;
}

// An encoding under 32 bytes is the reference itself, as with the 10-byte leaf in the tests. A
// longer encoding is replaced by its Keccak-256 hash, and r.len = 32 marks it as a hash. A
// reference already published on the node wins, and the new one is stored on the node through
// publishRef().
NodeRef finishRef(const Node& n, const Bytes& enc) {
    if (n.hasRef()) return n.ref();
    NodeRef r;
    if (enc.size() < 32) {
        std::memcpy(r.bytes.data(), enc.data(), enc.size());
        r.len = static_cast<uint8_t>(enc.size());
    } else {
        keccak256(enc.data(), enc.size(), r.bytes.data());
        r.len = 32;
    }
    n.publishRef(r);
    return r;
}

// The reference of `n`, hashing whatever below it has no reference yet.
NodeRef refOf(const Node& n) {
    // A node that already has a reference is not encoded again, so hashing after a small change
    // re-encodes only the changed path.
    if (n.hasRef()) return n.ref();
    NodeRef children[16];
    if (n.kind() == NodeKind::Extension) {
        children[0] = refOf(*asExt(n).child());
    } else if (n.kind() == NodeKind::Branch) {
        const auto& b = asBranch(n);
        // Children are scattered over the heap: start fetching them all before the first visit.
        for (unsigned i = 0; i < 16; ++i)
            if (b.child(i)) __builtin_prefetch(b.child(i).get());
        for (unsigned i = 0; i < 16; ++i)
            if (b.child(i)) children[i] = refOf(*b.child(i));
    }
    // The buffer is cleared only after every child has been handled, because each child's own
    // refOf() call reuses and clears the same buffer.
    Bytes& buf = scratch();
    buf.clear();
    encodeNode(n, children, buf);
    return finishRef(n, buf);
}

// Writes the dirty nodes of the subtree into `batch`, children first; returns the reference of n.
// The nodes written under their own hash go to `written` when it is given.
NodeRef commitNode(const NodePtr& np, db::WriteBatch& batch, bool isRoot,
                   std::vector<NodePtr>* written) {
    const Node& n = *np;
    NodeRef children[16];
    auto childRef = [&](const NodePtr& c) {
        // A dirty child is committed recursively. A clean child only needs its reference, which
        // may hash it, but it is not written.
        return c->dirty() ? commitNode(c, batch, false, written) : refOf(*c);
    };
    if (n.kind() == NodeKind::Extension) {
        children[0] = childRef(asExt(n).child());
    } else if (n.kind() == NodeKind::Branch) {
        const auto& b = asBranch(n);
        for (unsigned i = 0; i < 16; ++i)
            if (b.child(i)) children[i] = childRef(b.child(i));
    }
    Bytes& buf = scratch();
    buf.clear();
    encodeNode(n, children, buf);
    NodeRef r = finishRef(n, buf);
    // Nodes referenced by hash are stored under that hash, while shorter nodes live inside their
    // parent's encoding. A root under 32 bytes has no parent, so it is stored under the Keccak
    // hash of its encoding, the same hash rootHash() reports.
    if (r.isHash()) {
        batch.put(r.view(), buf);
        if (written) written->push_back(np);
    } else if (isRoot) {
        batch.put(keccak256(buf).view(), buf);
    }
    n.markStored();
    return r;
}

// ------------------------------------------------------------------------------------------------
// Changes. Each returns the node that replaces `n` and sets `changed` when anything changed.
// `exclusive`: nothing but the trie refers to `n` or to any node above it, so `n` may be changed
// in place. Errors (a node that cannot be loaded) happen before anything is changed in place.

struct Change {
    // store resolves HashNodes, and changed turns true at the first real modification and stays
    // true.
    NodeStore* store;
    bool changed = false;
};

Result<NodePtr> insert(Change& ctx, const NodePtr& n, NibbleView path, BytesView value,
                       bool exclusive) {
    // An empty slot takes a new leaf with the rest of the path.
    if (!n) {
        ctx.changed = true;
        return LeafNode::make(path, value);
    }
    switch (n->kind()) {
        case NodeKind::Leaf: {
            const auto& l = asLeaf(*n);
            size_t c = commonPrefix(l.path(), path);
            // For the same key, an unchanged value returns n with changed still false, so nothing
            // above is copied.
            if (c == l.path().size() && c == path.size()) {
                if (sameBytes(l.value(), value)) return n;
                ctx.changed = true;
                return LeafNode::make(path, value);
            }
            // The paths diverge. For example, leaf [1,2,3] and new path [1,2,5] give c = 2, and a
            // branch gets leaf [] at nibble 3 and leaf [] at nibble 5 under extension [1,2]. A
            // path that ends at c puts its value in the branch's value slot instead.
            ctx.changed = true;
            NodePtr bp = BranchNode::make();
            auto& b = asBranch(*bp);
            if (c == l.path().size())
                b.setValue(l.value());
            else
                b.child(l.path()[c]) = LeafNode::make(l.path().subspan(c + 1), l.value());
            if (c == path.size())
                b.setValue(value);
            else
                b.child(path[c]) = LeafNode::make(path.subspan(c + 1), value);
            if (c == 0) return bp;
            return ExtensionNode::make(path.first(c), std::move(bp));
        }
        case NodeKind::Extension: {
            const auto& e = asExt(*n);
            size_t c = commonPrefix(e.path(), path);
            if (c == e.path().size()) {
                const NodePtr& child = e.child();
                // The child may be changed in place only if this node may be and nothing else
                // holds the child.
                auto nc = insert(ctx, child, path.subspan(c), value, exclusive && child->unique());
                if (!nc) return nc.error();
                // An unchanged subtree returns the same pointer, so it stays shared.
                if (!ctx.changed) return n;
                if (exclusive) {
                    auto& me = asExt(*n);
                    // The assignment is skipped when the child came back as the same pointer after
                    // being changed in place.
                    if (!(*nc == me.child())) me.child() = std::move(*nc);
                    me.invalidate();
                    return n;
                }
                return ExtensionNode::make(e.path(), std::move(*nc));
            }
            // The new key leaves the extension's path at nibble c: split it around a branch.
            ctx.changed = true;
            NodePtr bp = BranchNode::make();
            auto& b = asBranch(*bp);
            if (c + 1 == e.path().size())
                b.child(e.path()[c]) = e.child();
            else
                b.child(e.path()[c]) = ExtensionNode::make(e.path().subspan(c + 1), e.child());
            if (c == path.size())
                b.setValue(value);
            else
                b.child(path[c]) = LeafNode::make(path.subspan(c + 1), value);
            if (c == 0) return bp;
            return ExtensionNode::make(path.first(c), std::move(bp));
        }
        case NodeKind::Branch: {
            const auto& b = asBranch(*n);
            // The key ends at this branch, so the value slot is the target.
            if (path.empty()) {
                if (sameBytes(b.value(), value)) return n;
                ctx.changed = true;
                NodePtr out = exclusive ? n : BranchNode::copyOf(b);
                asBranch(*out).setValue(value);
                out->invalidate();
                return out;
            }
            const NodePtr& child = b.child(path[0]);
            auto nc =
                insert(ctx, child, path.subspan(1), value, exclusive && child && child->unique());
            if (!nc) return nc.error();
            if (!ctx.changed) return n;
            NodePtr out = exclusive ? n : BranchNode::copyOf(b);
            auto& ob = asBranch(*out);
            if (!(*nc == ob.child(path[0]))) ob.child(path[0]) = std::move(*nc);
            out->invalidate();
            return out;
        }
        // A node loaded from the store is never changed in place: exclusive is false below it.
        case NodeKind::Hash: {
            auto resolved = load(ctx.store, *n);
            if (!resolved) return resolved.error();
            auto r = insert(ctx, *resolved, path, value, false);
            // A failed load below still returns the error through r.
            if (r && !ctx.changed) return n;  // keep the hash-only node: nothing to hold in memory
            return r;
        }
    }
    return n;
}

// The node that takes the place of a branch left with the single child `child` at nibble `i`
// (already loaded): the nibble joins the child's path.
NodePtr collapseInto(unsigned i, const NodePtr& child) {
    // Example: a lone child at nibble 4 that is leaf [2,9] becomes leaf [4,2,9]. An extension
    // child merges its path the same way, and a branch child is placed under extension [4]. The
    // caller loads HashNode children first, so default sees only branches.
    NibbleBuf path;
    path.push(static_cast<uint8_t>(i));
    switch (child->kind()) {
        case NodeKind::Leaf:
            path.append(asLeaf(*child).path());
            return LeafNode::make(path, asLeaf(*child).value());
        case NodeKind::Extension:
            path.append(asExt(*child).path());
            return ExtensionNode::make(path, asExt(*child).child());
        default:
            return ExtensionNode::make(path, child);
    }
}

Result<NodePtr> remove(Change& ctx, const NodePtr& n, NibbleView path, bool exclusive) {
    if (!n) return n;
    switch (n->kind()) {
        case NodeKind::Leaf:
            // A different path means the key is absent, so nothing changes.
            if (!sameBytes(asLeaf(*n).path(), path)) return n;
            ctx.changed = true;
            return NodePtr();
        case NodeKind::Extension: {
            const auto& e = asExt(*n);
            if (!startsWith(path, e.path())) return n;
            const NodePtr& child = e.child();
            auto nc =
                remove(ctx, child, path.subspan(e.path().size()), exclusive && child->unique());
            if (!nc) return nc.error();
            if (!ctx.changed) return n;
            if (!*nc) return NodePtr();  // only from a malformed stored trie
            // A child that lost its branch merges its path into this one.
            NodeKind k = (*nc)->kind();
            if (k == NodeKind::Leaf || k == NodeKind::Extension) {
                NibbleBuf merged;
                merged.append(e.path());
                if (k == NodeKind::Leaf) {
                    merged.append(asLeaf(**nc).path());
                    return LeafNode::make(merged, asLeaf(**nc).value());
                }
                merged.append(asExt(**nc).path());
                return ExtensionNode::make(merged, asExt(**nc).child());
            }
            if (exclusive) {
                auto& me = asExt(*n);
                if (!(*nc == me.child())) me.child() = std::move(*nc);
                me.invalidate();
                return n;
            }
            return ExtensionNode::make(e.path(), std::move(*nc));
        }
        case NodeKind::Branch: {
            const auto& b = asBranch(*n);
            const bool atValue = path.empty();
            // An empty value slot or an empty child slot means there is nothing to remove.
            if (atValue ? b.value().empty() : !b.child(path[0])) return n;
            NodePtr nc;
            if (!atValue) {
                const NodePtr& child = b.child(path[0]);
                auto r = remove(ctx, child, path.subspan(1), exclusive && child->unique());
                if (!r) return r.error();
                if (!ctx.changed) return n;
                nc = std::move(*r);
            }
            ctx.changed = true;
            // lost means an entry went away entirely, either the value or a child. entries()
            // counts children plus the value, 3 in the decoding test.
            const bool lost = atValue || !nc;
            const unsigned left = b.entries() - (lost ? 1 : 0);
            if (left == 0) return NodePtr();  // only from a malformed stored trie
            if (left == 1 && lost) {
                // One entry is left: the branch gives way to it. Loading it here cannot come after
                // a change in place below: an entry disappears only when it was a leaf.
                for (unsigned i = 0; i < 16; ++i) {
                    // The removed child is skipped. A surviving HashNode is loaded so
                    // collapseInto() can merge its path.
                    if (!b.child(i) || (!atValue && i == path[0])) continue;
                    NodePtr survivor = b.child(i);
                    if (survivor->kind() == NodeKind::Hash) {
                        auto loaded = load(ctx.store, *survivor);
                        if (!loaded) return loaded.error();
                        survivor = std::move(*loaded);
                    }
                    return collapseInto(i, survivor);
                }
                // With no child left, the value alone remains, as a leaf with an empty path.
                return LeafNode::make(NibbleView(), b.value());  // only the value is left
            }
            // Two or more entries remain, or a child changed without disappearing, so the branch
            // stays; it is copied when shared.
            NodePtr out = exclusive ? n : BranchNode::copyOf(b);
            auto& ob = asBranch(*out);
            if (atValue)
                ob.setValue({});
            else if (!(nc == ob.child(path[0])))
                ob.child(path[0]) = std::move(nc);
            out->invalidate();
            return out;
        }
        case NodeKind::Hash: {
            auto resolved = load(ctx.store, *n);
            if (!resolved) return resolved.error();
            auto r = remove(ctx, *resolved, path, false);
            if (r && !ctx.changed) return n;
            return r;
        }
    }
    return n;
}

// ------------------------------------------------------------------------------------------------
// Ordered walks. While `bounded`, the path walked so far equals the bound's first nibbles, and
// the bound restricts which children are visited.

struct Walker {
    // prefix holds the nibbles from the root to the node being walked. stopped is set once the
    // visitor returns false and ends the walk.
    Walker(NodeStore* s, const Trie::Visitor& f, NibbleView b, bool r)
        : store(s), fn(f), bound(b), reverse(r) {}

    NodeStore* store;
    const Trie::Visitor& fn;
    NibbleView bound;
    bool reverse;
    NibbleBuf prefix;
    bool stopped = false;

    Status emit(BytesView value) {
        // Keys are whole bytes, so a value at an odd nibble depth cannot be turned into a key.
        if (prefix.size() % 2) return Error("trie: value at a key of odd nibble length");
        Bytes key = prefix.toKey();
        if (!fn(key, value)) stopped = true;
        return {};
    }

    Status walk(const Node& n, bool bounded) {
        // Every branch of the switch restores prefix to this depth, so siblings see the right
        // path.
        const size_t depth = prefix.size();
        switch (n.kind()) {
            case NodeKind::Hash: {
                auto resolved = load(store, n);
                if (!resolved) return resolved.error();
                return walk(**resolved, bounded);
            }
            case NodeKind::Leaf: {
                const auto& l = asLeaf(n);
                prefix.append(l.path());
                Status st;
                // A forward walk yields keys at or after the bound, and a reverse walk only keys
                // strictly before it.
                int c = bounded ? compareNibbles(prefix, bound) : 0;
                if (!bounded || (reverse ? c < 0 : c >= 0)) st = emit(l.value());
                prefix.resize(depth);
                return st;
            }
            case NodeKind::Extension: {
                const auto& e = asExt(n);
                // Example with remaining bound [5,2]: path [3] lies wholly below it, so a forward
                // walk skips it and a reverse walk continues unbounded. Path [5,2,7] starts with
                // the whole bound, so every key under it is at or after the bound. Path [5]
                // matches only part of the bound and stays bounded.
                if (bounded) {
                    NibbleView seg = bound.subspan(depth);
                    NibbleView p = e.path();
                    size_t m = std::min(p.size(), seg.size());
                    int c = m ? std::memcmp(p.data(), seg.data(), m) : 0;
                    if (c != 0) {
                        // Wholly above or below the bound.
                        if ((c < 0) != reverse) return {};
                        bounded = false;
                    } else if (seg.size() <= p.size()) {
                        // Every key below starts with the whole bound: all >= bound.
                        if (reverse) return {};
                        bounded = false;
                    }
                }
                prefix.append(e.path());
                Status st = walk(*e.child(), bounded);
                prefix.resize(depth);
                return st;
            }
            case NodeKind::Branch: {
                const auto& b = asBranch(n);
                // At the bound's full length, the value's key equals the bound and every child key
                // is longer, so all are at or after the bound.
                if (bounded && depth == bound.size()) {
                    if (reverse) return {};
                    bounded = false;
                }
                // Here a bounded walk has depth < bound.size(): the value's key is below the bound.
                if (!reverse && !bounded && !b.value().empty()) {
                    if (Status st = emit(b.value()); !st) return st;
                    if (stopped) return {};
                }
                // The bound's nibble at this depth is the edge: children on the excluded side of
                // it are skipped, and only the child at the edge stays bounded. Unbounded walks
                // use 0 or 15, so nothing is skipped.
                const unsigned edge = bounded ? bound[depth] : (reverse ? 15 : 0);
                for (unsigned k = 0; k < 16; ++k) {
                    unsigned i = reverse ? 15 - k : k;
                    if (reverse ? i > edge : i < edge) continue;
                    if (!b.child(i)) continue;
                    prefix.push(static_cast<uint8_t>(i));
                    Status st = walk(*b.child(i), bounded && i == edge);
                    prefix.resize(depth);
                    if (!st) return st;
                    if (stopped) return {};
                }
                // A branch's value has the shortest key in its subtree, so a reverse walk yields
                // it last and a forward walk first.
                if (reverse && !b.value().empty()) return emit(b.value());
                return {};
            }
        }
        return {};
    }
};

}  // namespace

// ------------------------------------------------------------------------------------------------

Trie::Trie(NodeStore* store, const Hash& root) : store_(store) {
    // No load happens here: the root is kept as a HashNode until an operation needs it, while
    // open() loads it at once and reports a missing node.
    if (root != kEmptyRoot) root_ = HashNode::make(root);
}

Result<Trie> Trie::open(NodeStore* store, const Hash& root) {
    Trie t(store);
    if (root == kEmptyRoot) return t;
    if (!store) return Error("missing trie node " + root.hex() + " (no node store)");
    auto node = store->load(root);
    if (!node) return node.error();
    t.root_ = std::move(*node);
    return t;
}

// out is cleared first, so a miss leaves it empty. The loop ends with false when a branch slot is
// empty.
Result<bool> Trie::read(BytesView key, Bytes& out) const {
    out.clear();
    NibbleBuf nibbles(key);
    NibbleView path = nibbles;
    // n is a raw pointer, so a node fetched from the store must be held here while the walk is
    // inside it.
    NodePtr holder;  // keeps a loaded node alive while we walk inside it
    const Node* n = root_.get();
    while (n) {
        switch (n->kind()) {
            case NodeKind::Leaf: {
                const auto& l = asLeaf(*n);
                if (!sameBytes(l.path(), path)) return false;
                out.assign(l.value().begin(), l.value().end());
                return true;
            }
            case NodeKind::Extension: {
                const auto& e = asExt(*n);
                if (!startsWith(path, e.path())) return false;
                path = path.subspan(e.path().size());
                n = e.child().get();
                break;
            }
            case NodeKind::Branch: {
                const auto& b = asBranch(*n);
                if (path.empty()) {
                    if (b.value().empty()) return false;
                    out.assign(b.value().begin(), b.value().end());
                    return true;
                }
                n = b.child(path[0]).get();
                path = path.subspan(1);
                break;
            }
            case NodeKind::Hash: {
                auto loaded = load(store_, *n);
                if (!loaded) return loaded.error();
                holder = std::move(*loaded);
                n = holder.get();
                break;
            }
        }
    }
    return false;
}

Result<std::optional<Bytes>> Trie::get(BytesView key) const {
    Bytes out;
    auto found = read(key, out);
    if (!found) return found.error();
    if (!*found) return std::optional<Bytes>();
    return std::optional<Bytes>(std::move(out));
}

Status Trie::update(BytesView key, BytesView value) {
    // An empty value is never stored: updating with one removes the key.
    if (value.empty()) return remove(key);
    NibbleBuf nibbles(key);
    Change ctx{store_};
    auto r = insert(ctx, root_, nibbles, value, root_ && root_->unique());
    if (!r) return r.error();
    // The root changes only when something changed and a different node came back; a root changed
    // in place keeps its pointer.
    if (ctx.changed && !(*r == root_)) root_ = std::move(*r);
    return {};
}

Status Trie::remove(BytesView key) {
    NibbleBuf nibbles(key);
    Change ctx{store_};
    auto r = trie::remove(ctx, root_, nibbles, root_ && root_->unique());
    if (!r) return r.error();
    if (ctx.changed && !(*r == root_)) root_ = std::move(*r);
    return {};
}

Hash Trie::rootHash() const {
    if (!root_) return kEmptyRoot;
    NodeRef r = refOf(*root_);
    if (r.isHash()) return r.hash();
    // A root reference under 32 bytes is the encoding itself, and hashing it gives the same root
    // hash commit() writes it under.
    return keccak256(r.view());
}

Result<Hash> Trie::commit(db::WriteBatch& batch, std::vector<NodePtr>* written) {
    if (!root_) return kEmptyRoot;
    // A clean root has nothing new to write, only its hash.
    if (!root_->dirty()) return rootHash();
    NodeRef r = commitNode(root_, batch, true, written);
    if (r.isHash()) return r.hash();
    return keccak256(r.view());
}

Status Trie::forEach(const Visitor& fn, BytesView start) const {
    if (!root_) return {};
    NibbleBuf bound(start);
    Walker w(store_, fn, bound, false);
    // An empty start leaves the walk unbounded; otherwise keys from start on are visited.
    return w.walk(*root_, !start.empty());
}

Status Trie::forEachReverse(const Visitor& fn, std::optional<BytesView> end) const {
    if (!root_) return {};
    NibbleBuf bound(end.value_or(BytesView()));
    Walker w(store_, fn, bound, true);
    // With end given, only keys strictly before it are visited, so an end of zero bytes yields
    // none; with no end, every key is visited.
    return w.walk(*root_, end.has_value());
}

Result<std::optional<Bytes>> Trie::nextKey(BytesView key) const {
    std::optional<Bytes> found;
    Status st = forEach(
        [&](BytesView k, BytesView) {
            // The walk starts at key itself when key is present, so that entry is skipped and the
            // next one is the successor.
            if (sameBytes(k, key)) return true;
            found.emplace(k.begin(), k.end());
            return false;
        },
        key);
    if (!st) return st.error();
    return found;
}

Result<std::optional<Bytes>> Trie::prevKey(BytesView key) const {
    std::optional<Bytes> found;
    // The reverse walk already excludes key, so the first entry it yields is the predecessor.
    Status st = forEachReverse(
        [&](BytesView k, BytesView) {
            found.emplace(k.begin(), k.end());
            return false;
        },
        key);
    if (!st) return st.error();
    return found;
}

}  // namespace ethlib::trie
