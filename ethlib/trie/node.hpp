#pragma once
// Nodes of the Merkle Patricia trie in memory.
//
// A node is immutable once it is reachable from more than one place: tries, their copies and the
// node cache share nodes through reference counts, and a change copies the nodes on the path to
// the root (copy on write). A trie may change a branch in place only while it holds the sole
// reference to it and to every node above it (see Trie).
//
// Two things about a shared node may still change, both through atomics and both idempotent:
// - its reference (hash, or whole encoding when shorter than 32 bytes), computed once by whichever
//   thread hashes it first and then published;
// - its dirty flag (not yet written to a store), cleared by the commit that writes it.
//
// Kinds: Leaf (rest of the path + value), Extension (shared path + one child), Branch (16 children
// + value) and Hash (a node known only by its hash, loaded from the NodeStore when needed).

#include <array>
#include <atomic>
#include <cstdint>
#include <utility>

#include "ethlib/base/bytes.hpp"
#include "ethlib/trie/nibbles.hpp"

namespace ethlib::trie {

enum class NodeKind : uint8_t { Leaf, Extension, Branch, Hash };

// How a parent refers to a child: its 32-byte hash, or its encoding when that is shorter than 32
// bytes (the child is embedded in the parent). len == 0: no child.
struct NodeRef {
    std::array<uint8_t, 32> bytes;
    uint8_t len = 0;

    bool isHash() const { return len == 32; }
    BytesView view() const { return BytesView(bytes.data(), len); }
    Hash hash() const { return Hash::fromView(view()); }
    static NodeRef ofHash(const Hash& h) {
        NodeRef r;
        r.bytes = h.bytes;
        r.len = 32;
        return r;
    }
};

class Node;

// Owning pointer to a node (intrusive, thread-safe reference count).
class NodePtr {
  public:
    NodePtr() = default;
    NodePtr(std::nullptr_t) {}
    // Adopts a node made with one of the make() functions (count 0 -> 1).
    explicit NodePtr(Node* n);
    NodePtr(const NodePtr& o);
    NodePtr(NodePtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    NodePtr& operator=(const NodePtr& o) {
        NodePtr(o).swap(*this);
        return *this;
    }
    NodePtr& operator=(NodePtr&& o) noexcept {
        NodePtr(std::move(o)).swap(*this);
        return *this;
    }
    ~NodePtr();

    void swap(NodePtr& o) noexcept { std::swap(p_, o.p_); }
    Node* get() const { return p_; }
    Node* operator->() const { return p_; }
    Node& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    bool operator==(const NodePtr& o) const { return p_ == o.p_; }

  private:
    Node* p_ = nullptr;
};

class Node {
  public:
    NodeKind kind() const { return kind_; }

    // True while this is the only reference: the holder may change the node in place.
    bool unique() const { return refs_.load(std::memory_order_acquire) == 1; }

    // Whether the node still has to be written by a commit.
    bool dirty() const { return dirty_.load(std::memory_order_relaxed); }
    void markStored() const { dirty_.store(false, std::memory_order_relaxed); }

    // The reference computed by an earlier hashing, if any.
    bool hasRef() const { return refState_.load(std::memory_order_acquire) == kRefReady; }
    const NodeRef& ref() const { return ref_; }  // only after hasRef()
    // Publishes a computed reference; a no-op when another thread got there first.
    void publishRef(const NodeRef& r) const {
        uint8_t expected = kRefNone;
        if (refState_.compare_exchange_strong(expected, kRefBusy, std::memory_order_acq_rel)) {
            ref_ = r;
            refState_.store(kRefReady, std::memory_order_release);
        }
    }
    // For the sole owner that is about to change the node in place.
    void invalidate() {
        refState_.store(kRefNone, std::memory_order_relaxed);
        dirty_.store(true, std::memory_order_relaxed);
    }

    // Approximate heap bytes held by this node alone (for cache budgets).
    size_t footprint() const;

  protected:
    explicit Node(NodeKind k) : kind_(k) {}
    ~Node() = default;

  private:
    friend class NodePtr;
    static void destroy(Node* n);

    static constexpr uint8_t kRefNone = 0, kRefBusy = 1, kRefReady = 2;

    mutable std::atomic<uint32_t> refs_{0};
    const NodeKind kind_;
    mutable std::atomic<uint8_t> refState_{kRefNone};
    mutable std::atomic<bool> dirty_{true};
    mutable NodeRef ref_;

  public:
    // For decoders, before the node is shared: marks a node read from storage (or embedded in
    // one) as clean, with its reference known.
    void setLoaded(const NodeRef& r) {
        ref_ = r;
        refState_.store(kRefReady, std::memory_order_relaxed);
        dirty_.store(false, std::memory_order_relaxed);
    }
};

// The rest of a key's path and its value; path and value are stored after the object.
class LeafNode final : public Node {
  public:
    static NodePtr make(NibbleView path, BytesView value);
    NibbleView path() const { return NibbleView(tail(), pathLen_); }
    BytesView value() const { return BytesView(tail() + pathLen_, valueLen_); }

  private:
    friend class Node;
    LeafNode(uint32_t p, uint32_t v) : Node(NodeKind::Leaf), pathLen_(p), valueLen_(v) {}
    const uint8_t* tail() const { return reinterpret_cast<const uint8_t*>(this + 1); }
    uint8_t* tail() { return reinterpret_cast<uint8_t*>(this + 1); }
    uint32_t pathLen_, valueLen_;
};

// A path shared by every key below it (never empty) and the child (a branch, or a hash of one).
class ExtensionNode final : public Node {
  public:
    static NodePtr make(NibbleView path, NodePtr child);
    NibbleView path() const { return NibbleView(tail(), pathLen_); }
    const NodePtr& child() const { return child_; }
    // Change: only on a node not yet shared (as for BranchNode).
    NodePtr& child() { return child_; }

  private:
    friend class Node;
    ExtensionNode(uint32_t p, NodePtr c)
        : Node(NodeKind::Extension), child_(std::move(c)), pathLen_(p) {}
    const uint8_t* tail() const { return reinterpret_cast<const uint8_t*>(this + 1); }
    uint8_t* tail() { return reinterpret_cast<uint8_t*>(this + 1); }
    NodePtr child_;
    uint32_t pathLen_;
};

// Sixteen children by next nibble, and the value of the key that ends here (empty: none).
class BranchNode final : public Node {
  public:
    static NodePtr make() { return NodePtr(new BranchNode()); }
    // A dirty copy sharing the children.
    static NodePtr copyOf(const BranchNode& b);

    const NodePtr& child(unsigned i) const { return children_[i]; }
    BytesView value() const { return value_; }
    // Changes: only on a node not yet shared (just made, or unique() along the whole path).
    NodePtr& child(unsigned i) { return children_[i]; }
    void setValue(BytesView v) { value_.assign(v.begin(), v.end()); }
    // Number of children plus one when a value is present.
    unsigned entries() const;

  private:
    friend class Node;
    BranchNode() : Node(NodeKind::Branch) {}
    NodePtr children_[16];
    Bytes value_;
};

// A node known only by its 32-byte hash, to be loaded when the trie descends into it.
class HashNode final : public Node {
  public:
    static NodePtr make(const Hash& h);
    Hash hash() const { return ref().hash(); }

  private:
    friend class Node;
    HashNode() : Node(NodeKind::Hash) {}
};

inline NodePtr::NodePtr(Node* n) : p_(n) {
    if (p_) p_->refs_.fetch_add(1, std::memory_order_relaxed);
}
inline NodePtr::NodePtr(const NodePtr& o) : p_(o.p_) {
    if (p_) p_->refs_.fetch_add(1, std::memory_order_relaxed);
}
inline NodePtr::~NodePtr() {
    if (p_ && p_->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) Node::destroy(p_);
}

// ------------------------------------------------------------------------------------------------
// Encoding

// Appends the RLP encoding of `n` to `out`, given the references of its children (index 0 for an
// extension's child; unused for leaves).
void encodeNode(const Node& n, const NodeRef* childRefs, Bytes& out);

// Decodes a stored node. `hash` (the key it was stored under) becomes its reference; null for a
// node that must be shorter than 32 bytes (an embedded one). Embedded children are decoded too;
// hashed children become HashNodes. Malformed input is an error, never a crash.
Result<NodePtr> decodeNode(BytesView encoded, const Hash* hash);

// Keccak-256 of the RLP of the empty string: the root of the empty trie.
extern const Hash kEmptyRoot;

}  // namespace ethlib::trie
