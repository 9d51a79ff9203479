/*
 * Allocates, sizes, frees, RLP-encodes and decodes the four trie node kinds declared in node.hpp.
 * Leaf and extension nodes live in one raw block, with the object followed by its path nibbles
 * (and, for a leaf, its value bytes). Branch and hash nodes use plain new and delete. encodeNode
 * needs the child references computed beforehand by its caller. decodeNode recurses into embedded
 * children, turns 32-byte references into HashNodes and marks each decoded node as loaded and
 * clean.
 */
#include "ethlib/trie/node.hpp"

#include <cstring>
#include <limits>
#include <new>

#include "ethlib/base/rlp.hpp"

namespace ethlib::trie {

const Hash kEmptyRoot =
    Hash::fromHex("0x56e81f171bcc55a6ff8345e692c0f86e5b48e01b996cadc001622fb5e363b421").value();

// Reached from ~NodePtr when the count falls to zero. Leaves and extensions were built by
// placement new in a block larger than the object, so they run the destructor and then hand the
// raw block back to ::operator delete.
void Node::destroy(Node* n) {
    switch (n->kind_) {
        case NodeKind::Leaf: {
            auto* l = static_cast<LeafNode*>(n);
            l->~LeafNode();
            ::operator delete(static_cast<void*>(l));
            break;
        }
        case NodeKind::Extension: {
            auto* e = static_cast<ExtensionNode*>(n);
            e->~ExtensionNode();
            ::operator delete(static_cast<void*>(e));
            break;
        }
        case NodeKind::Branch:
            delete static_cast<BranchNode*>(n);
            break;
        case NodeKind::Hash:
            delete static_cast<HashNode*>(n);
            break;
    }
}

// Only the node's own bytes: the trailing path and value for a leaf, the path for an extension,
// the value for a branch. Children are not counted, which is why the cache adds them separately.
size_t Node::footprint() const {
    switch (kind_) {
        case NodeKind::Leaf: {
            auto* l = static_cast<const LeafNode*>(this);
            return sizeof(LeafNode) + l->path().size() + l->value().size();
        }
        case NodeKind::Extension:
            return sizeof(ExtensionNode) + static_cast<const ExtensionNode*>(this)->path().size();
        case NodeKind::Branch:
            return sizeof(BranchNode) + static_cast<const BranchNode*>(this)->value().size();
        case NodeKind::Hash:
            return sizeof(HashNode);
    }
    // Reached only if kind_ holds a value outside the four enumerators.
    return 0;
}

// The block holds the object, then the path, then the value, with tail() at this + 1. A 3-nibble
// path and a 5-byte value give sizeof(LeafNode) + 8 bytes, and the value starts at tail() + 3.
NodePtr LeafNode::make(NibbleView path, BytesView value) {
    void* mem = ::operator new(sizeof(LeafNode) + path.size() + value.size());
    auto* l =
        new (mem) LeafNode(static_cast<uint32_t>(path.size()), static_cast<uint32_t>(value.size()));
    if (!path.empty()) std::memcpy(l->tail(), path.data(), path.size());
    if (!value.empty()) std::memcpy(l->tail() + path.size(), value.data(), value.size());
    return NodePtr(l);
}

NodePtr ExtensionNode::make(NibbleView path, NodePtr child) {
    void* mem = ::operator new(sizeof(ExtensionNode) + path.size());
    auto* e = new (mem) ExtensionNode(static_cast<uint32_t>(path.size()), std::move(child));
    std::memcpy(e->tail(), path.data(), path.size());
    return NodePtr(e);
}

// The copy bumps each child's count rather than copying subtrees. Being newly constructed, it
// starts dirty and without a reference.
NodePtr BranchNode::copyOf(const BranchNode& b) {
    auto* c = new BranchNode();
    for (unsigned i = 0; i < 16; ++i) c->children_[i] = b.children_[i];
    c->value_ = b.value_;
    return NodePtr(c);
}

// A branch with a value and two children gives 3.
unsigned BranchNode::entries() const {
    unsigned n = value_.empty() ? 0 : 1;
    for (const auto& c : children_) n += c ? 1 : 0;
    return n;
}

// setLoaded stores the hash as the node's reference and marks it clean; hash() reads the hash back
// from there.
NodePtr HashNode::make(const Hash& h) {
    auto* n = new HashNode();
    n->setLoaded(NodeRef::ofHash(h));
    return NodePtr(n);
}

// ------------------------------------------------------------------------------------------------
// Encoding. Lengths are computed first; the buffer then grows once and the items are written
// through a pointer (this runs once per hashed node, beside Keccak).

namespace {

size_t headerLength(size_t len) {
    return rlp::headerLength(len);
}

// Lengths up to 55 fit in the first byte as base + len. Longer ones use base + 55 + n followed by
// n big-endian length bytes. For len 300 (0x012C), clzll gives 55, so n is 2 and a string header
// is 0xb9 0x01 0x2C. len is above 55 here, so clzll never sees zero.
uint8_t* writeHeader(uint8_t* p, uint8_t base, size_t len) {
    if (len <= 55) {
        *p++ = static_cast<uint8_t>(base + len);
        return p;
    }
    const int n = 8 - __builtin_clzll(len) / 8;
    *p++ = static_cast<uint8_t>(base + 55 + n);
    for (int i = n - 1; i >= 0; --i) *p++ = static_cast<uint8_t>(len >> (8 * i));
    return p;
}

// A byte string item (a single byte below 0x80 stands for itself).
size_t stringItemLength(BytesView s) {
    // One byte below 0x80 takes 1 byte. The empty string is just the header 0x80, which is also 1
    // byte.
    return (s.size() == 1 && s[0] < 0x80) ? 1 : headerLength(s.size()) + s.size();
}
uint8_t* writeString(uint8_t* p, BytesView s) {
    if (!(s.size() == 1 && s[0] < 0x80)) p = writeHeader(p, 0x80, s.size());
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    return p + s.size();
}

// The compact path as a string item (a one-byte compact form is always below 0x80).
size_t compactItemLength(size_t nibbles) {
    size_t n = compactLength(nibbles);
    // Zero or one nibble packs into one compact byte of at most 0x3f, which needs no header. Four
    // nibbles take 3 compact bytes, so 4 with the header.
    return n == 1 ? 1 : headerLength(n) + n;
}
uint8_t* writeCompactItem(uint8_t* p, NibbleView path, bool leaf) {
    size_t n = compactLength(path.size());
    if (n > 1) p = writeHeader(p, 0x80, n);
    writeCompact(p, path, leaf);
    return p + n;
}

// A hash is a 32-byte string; an embedded node is its own list encoding; no child is 0x80.
size_t refItemLength(const NodeRef& r) {
    // None is the single byte 0x80. A hash is 0xa0 plus 32 bytes. An embedded child is already a
    // full list encoding and is copied as it stands.
    return r.len == 0 ? 1 : (r.isHash() ? 33 : r.len);
}
uint8_t* writeRef(uint8_t* p, const NodeRef& r) {
    if (r.len == 0) {
        *p++ = 0x80;
        return p;
    }
    if (r.isHash()) *p++ = 0x80 + 32;
    std::memcpy(p, r.bytes.data(), r.len);
    return p + r.len;
}

}  // namespace

// Bytes already in `out` before start are kept. The payload size is summed first so that `out` is
// resized exactly once. childRefs must hold 16 entries for a branch and 1 for an extension.
void encodeNode(const Node& n, const NodeRef* childRefs, Bytes& out) {
    const size_t start = out.size();
    size_t payload = 0;
    switch (n.kind()) {
        case NodeKind::Leaf: {
            const auto& l = static_cast<const LeafNode&>(n);
            payload = compactItemLength(l.path().size()) + stringItemLength(l.value());
            out.resize(start + headerLength(payload) + payload);
            uint8_t* p = writeHeader(out.data() + start, 0xc0, payload);
            p = writeCompactItem(p, l.path(), true);
            writeString(p, l.value());
            break;
        }
        case NodeKind::Extension: {
            const auto& e = static_cast<const ExtensionNode&>(n);
            payload = compactItemLength(e.path().size()) + refItemLength(childRefs[0]);
            out.resize(start + headerLength(payload) + payload);
            uint8_t* p = writeHeader(out.data() + start, 0xc0, payload);
            p = writeCompactItem(p, e.path(), false);
            writeRef(p, childRefs[0]);
            break;
        }
        case NodeKind::Branch: {
            const auto& b = static_cast<const BranchNode&>(n);
            payload = stringItemLength(b.value());
            for (unsigned i = 0; i < 16; ++i) payload += refItemLength(childRefs[i]);
            out.resize(start + headerLength(payload) + payload);
            uint8_t* p = writeHeader(out.data() + start, 0xc0, payload);
            // The 16 children come first and the value is the 17th item, matching what decodeItem
            // expects.
            for (unsigned i = 0; i < 16; ++i) p = writeRef(p, childRefs[i]);
            writeString(p, b.value());
            break;
        }
        case NodeKind::Hash:
            // Only ever referred to; its parent writes the hash.
            break;
    }
}

// ------------------------------------------------------------------------------------------------
// Decoding

namespace {

// Declared ahead because decodeChild and decodeItem call each other for embedded nodes.
Result<NodePtr> decodeItem(const rlp::Item& item, const Hash* hash);

// A child reference item: empty string (none), 32-byte string (hash) or an embedded list.
Result<NodePtr> decodeChild(const rlp::Item& item) {
    // A null hash makes decodeItem require an embedded encoding below 32 bytes.
    if (item.isList) return decodeItem(item, nullptr);
    // An empty string means no child, returned as a null NodePtr.
    if (item.payload.empty()) return NodePtr();
    if (item.payload.size() != 32)
        return Error("trie: node reference is neither a hash nor embedded");
    return HashNode::make(Hash::fromView(item.payload));
}

Result<NodePtr> decodeItem(const rlp::Item& item, const Hash* hash) {
    if (!item.isList) return Error("trie: node is not a list");
    NodeRef ref;
    if (hash) {
        ref = NodeRef::ofHash(*hash);
    } else {
        // An encoding of 32 bytes or more would have been referenced by hash. The limit keeps len
        // at 31 or less, so it fits the 32-byte array and never counts as isHash().
        if (item.encoded.size() >= 32) return Error("trie: embedded node of 32 bytes or more");
        ref.len = static_cast<uint8_t>(item.encoded.size());
        std::memcpy(ref.bytes.data(), item.encoded.data(), item.encoded.size());
    }

    // Count the items first: 2 for a leaf or extension, 17 for a branch.
    rlp::ListReader counter(item);
    rlp::Item parts[17];
    size_t count = 0;
    while (!counter.atEnd()) {
        // The check comes before the write, so parts never receives an 18th item.
        if (count == 17) return Error("trie: node list of more than 17 items");
        auto next = counter.next();
        if (!next) return next.error();
        parts[count++] = *next;
    }

    NodePtr node;
    if (count == 2) {
        if (parts[0].isList) return Error("trie: node path is not a string");
        NibbleBuf path;
        auto leaf = readCompact(parts[0].payload, path);
        if (!leaf) return leaf.error();
        // Bit 1 of the flag nibble separates a leaf from an extension.
        if (*leaf) {
            if (parts[1].isList) return Error("trie: leaf value is not a string");
            // LeafNode keeps both lengths as uint32_t.
            if (path.size() > std::numeric_limits<uint32_t>::max() ||
                parts[1].payload.size() > std::numeric_limits<uint32_t>::max())
                return Error("trie: leaf too large");
            node = LeafNode::make(path, parts[1].payload);
        } else {
            if (path.size() == 0) return Error("trie: extension with an empty path");
            auto child = decodeChild(parts[1]);
            if (!child) return child.error();
            if (!*child) return Error("trie: extension without a child");
            NodeKind k = (*child)->kind();
            // A hash child is accepted without loading it, since its kind is not known yet.
            if (k != NodeKind::Branch && k != NodeKind::Hash)
                return Error("trie: extension child is not a branch");
            node = ExtensionNode::make(path, std::move(*child));
        }
    } else if (count == 17) {
        NodePtr b = BranchNode::make();
        auto& branch = static_cast<BranchNode&>(*b);
        for (unsigned i = 0; i < 16; ++i) {
            auto child = decodeChild(parts[i]);
            if (!child) return child.error();
            // A null child leaves the slot empty.
            branch.child(i) = std::move(*child);
        }
        if (parts[16].isList) return Error("trie: branch value is not a string");
        // An empty value stands for no key ending at this branch.
        branch.setValue(parts[16].payload);
        node = std::move(b);
    } else {
        return Error("trie: node list of " + std::to_string(count) + " items");
    }
    // The node is not shared yet, so setting its reference and clean flag without synchronization
    // matches the rule stated for setLoaded.
    node->setLoaded(ref);
    return node;
}

}  // namespace

Result<NodePtr> decodeNode(BytesView encoded, const Hash* hash) {
    auto item = rlp::decodeExact(encoded);
    // Decoding failures get a prefix so that callers can tell them from store errors.
    if (!item) return Error("trie: bad node encoding: " + item.error().text());
    return decodeItem(*item, hash);
}

}  // namespace ethlib::trie
