#pragma once
// Paths in the trie are sequences of nibbles (half-bytes, 0..15), one per byte in memory.
// Keys are split high nibble first; stored nodes carry their paths in the hex-prefix ("compact")
// form: a flag nibble (bit 1: leaf, bit 0: odd length), a zero pad nibble for even lengths, then
// the nibbles packed two per byte.

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "ethlib/base/bytes.hpp"

namespace ethlib::trie {

using NibbleView = std::span<const uint8_t>;

// A growable nibble string, held inline up to 128 nibbles (64-byte keys) so that the paths of
// ordinary keys never allocate.
class NibbleBuf {
  public:
    NibbleBuf() = default;
    explicit NibbleBuf(BytesView key) { appendKey(key); }
    NibbleBuf(const NibbleBuf&) = delete;
    NibbleBuf& operator=(const NibbleBuf&) = delete;

    void appendKey(BytesView key) {
        uint8_t* p = grow(key.size() * 2);
        for (uint8_t b : key) {
            *p++ = b >> 4;
            *p++ = b & 0x0f;
        }
    }
    void append(NibbleView n) {
        if (!n.empty()) std::memcpy(grow(n.size()), n.data(), n.size());
    }
    void push(uint8_t nibble) { *grow(1) = nibble; }
    void resize(size_t n) {
        if (n > size_) grow(n - size_);
        size_ = n;
    }
    size_t size() const { return size_; }
    const uint8_t* data() const { return heap_ ? heap_.get() : inline_; }
    NibbleView view() const { return NibbleView(data(), size_); }
    operator NibbleView() const { return view(); }

    // The key bytes of an even-length nibble string.
    Bytes toKey() const {
        Bytes out(size_ / 2);
        const uint8_t* p = data();
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<uint8_t>(p[2 * i] << 4 | p[2 * i + 1]);
        return out;
    }

  private:
    uint8_t* grow(size_t extra) {
        size_t need = size_ + extra;
        if (need > capacity_) {
            size_t cap = capacity_ * 2 > need ? capacity_ * 2 : need;
            std::unique_ptr<uint8_t[]> h(new uint8_t[cap]);
            std::memcpy(h.get(), data(), size_);
            heap_ = std::move(h);
            capacity_ = cap;
        }
        uint8_t* p = (heap_ ? heap_.get() : inline_) + size_;
        size_ = need;
        return p;
    }

    uint8_t inline_[128];
    std::unique_ptr<uint8_t[]> heap_;
    size_t size_ = 0;
    size_t capacity_ = sizeof(inline_);
};

inline size_t commonPrefix(NibbleView a, NibbleView b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// Compares nibble strings like byte strings (a proper prefix sorts first).
inline int compareNibbles(NibbleView a, NibbleView b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (c != 0) return c;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Bytes of the compact form of a path of `nibbles` nibbles.
constexpr size_t compactLength(size_t nibbles) {
    return nibbles / 2 + 1;
}

// Writes the compact form of `path` (compactLength(path.size()) bytes) at `out`.
inline void writeCompact(uint8_t* out, NibbleView path, bool leaf) {
    size_t i = 0;
    uint8_t flag = static_cast<uint8_t>(leaf ? 2 : 0);
    if (path.size() % 2 == 1) {
        *out++ = static_cast<uint8_t>((flag | 1) << 4 | path[0]);
        i = 1;
    } else {
        *out++ = static_cast<uint8_t>(flag << 4);
    }
    for (; i < path.size(); i += 2) *out++ = static_cast<uint8_t>(path[i] << 4 | path[i + 1]);
}

// Decodes a compact path into `out` (appended) and tells whether it ends in a leaf.
inline Result<bool> readCompact(BytesView compact, NibbleBuf& out) {
    if (compact.empty()) return Error("trie: empty node path");
    uint8_t flag = compact[0] >> 4;
    if (flag > 3) return Error("trie: invalid node path flag");
    if (flag & 1) {
        out.push(compact[0] & 0x0f);
    } else if ((compact[0] & 0x0f) != 0) {
        return Error("trie: invalid node path padding");
    }
    for (size_t i = 1; i < compact.size(); ++i) {
        out.push(compact[i] >> 4);
        out.push(compact[i] & 0x0f);
    }
    return (flag & 2) != 0;
}

}  // namespace ethlib::trie
