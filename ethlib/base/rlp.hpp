#pragma once
// Recursive Length Prefix: the serialisation of transactions, blocks, receipts and trie nodes.
//
// Encoding appends to a caller's buffer, so one buffer can be reused across many encodings:
//
//   Bytes out;
//   size_t list = rlp::beginList(out);
//   rlp::appendUint(out, nonce);
//   rlp::appendBytes(out, data);
//   rlp::endList(out, list);
//
// Decoding is strict: sizes must be canonical (shortest form, no leading zero bytes), a single
// byte below 0x80 must stand for itself, every size must fit the input, integers carry no leading
// zero bytes, and lists must be consumed to their end. Views returned by the decoder point into
// the input, which must outlive them. Errors are values with the texts in `rlp::err`.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "ethlib/base/bytes.hpp"
#include "ethlib/base/uint256.hpp"

namespace ethlib::rlp {

namespace err {
inline constexpr std::string_view kEmptyInput = "rlp: unexpected end of input";
inline constexpr std::string_view kNonCanonicalSize = "rlp: non-canonical size information";
inline constexpr std::string_view kValueTooLarge = "rlp: value size exceeds available input length";
inline constexpr std::string_view kSingleByte =
    "rlp: non-canonical single byte (a byte below 0x80 must not be wrapped)";
inline constexpr std::string_view kExpectedString = "rlp: expected string";
inline constexpr std::string_view kExpectedList = "rlp: expected list";
inline constexpr std::string_view kLeadingZero = "rlp: non-canonical integer (leading zero bytes)";
inline constexpr std::string_view kTrailing = "rlp: input contains more than one value";
inline constexpr std::string_view kIntTooLarge = "rlp: integer too large";
inline constexpr std::string_view kTooFewElements = "rlp: too few elements in list";
inline constexpr std::string_view kTooManyElements = "rlp: too many elements in list";
inline constexpr std::string_view kWrongHashSize = "rlp: expected a 32-byte hash";
inline constexpr std::string_view kWrongAddressSize = "rlp: expected a 20-byte address";
}  // namespace err

// ---------------------------------------------------------------- encoding

// Size of the header for a payload of `len` bytes (1 for len <= 55).
constexpr size_t headerLength(size_t len) {
    if (len <= 55) return 1;
    size_t n = 1;
    while (len >>= 8) ++n;
    return 1 + n;
}

// Grows `out` by n bytes and returns where they start.
inline uint8_t* grow(Bytes& out, size_t n) {
    const size_t pos = out.size();
    out.resize(pos + n);
    return out.data() + pos;
}

// Writes the header for a payload of `len` bytes at p (headerLength(len) bytes); `base` is 0x80
// for strings and 0xc0 for lists.
inline void writeHeader(uint8_t* p, uint8_t base, size_t len) {
    if (len <= 55) {
        p[0] = static_cast<uint8_t>(base + len);
        return;
    }
    const int n = 8 - __builtin_clzll(len) / 8;
    p[0] = static_cast<uint8_t>(base + 55 + n);
    for (int i = n; i >= 1; --i, len >>= 8) p[i] = static_cast<uint8_t>(len);
}

// Appends a string (isList false) or list header for a payload of `len` bytes.
inline void appendHeader(Bytes& out, bool isList, size_t len) {
    writeHeader(grow(out, headerLength(len)), isList ? 0xc0 : 0x80, len);
}

// A byte string item.
inline void appendBytes(Bytes& out, BytesView s) {
    if (s.size() == 1 && s[0] < 0x80) {
        out.push_back(s[0]);
        return;
    }
    const size_t h = headerLength(s.size());
    uint8_t* p = grow(out, h + s.size());
    writeHeader(p, 0x80, s.size());
    if (!s.empty()) std::memcpy(p + h, s.data(), s.size());
}
inline void appendString(Bytes& out, std::string_view s) {
    appendBytes(out, BytesView(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

// An integer: minimal big-endian bytes; 0 is the empty string (0x80).
inline void appendUint(Bytes& out, uint64_t v) {
    if (v < 0x80) {
        out.push_back(v == 0 ? 0x80 : static_cast<uint8_t>(v));
        return;
    }
    const int n = 8 - __builtin_clzll(v) / 8;
    uint8_t* p = grow(out, 1 + static_cast<size_t>(n));
    p[0] = static_cast<uint8_t>(0x80 + n);
    for (int i = n; i >= 1; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}
inline void appendUint(Bytes& out, const uint256& v) {
    if (v.fitsUint64()) {
        appendUint(out, v.w[0]);
        return;
    }
    uint8_t buf[32];
    v.toBigEndian(buf);
    const unsigned n = countSignificantBytes(v);
    uint8_t* p = grow(out, 1 + n);
    p[0] = static_cast<uint8_t>(0x80 + n);
    std::memcpy(p + 1, buf + 32 - n, n);
}

// An already encoded item, as is.
inline void appendRaw(Bytes& out, BytesView encodedItem) {
    out.insert(out.end(), encodedItem.begin(), encodedItem.end());
}

// Starts a list; returns the mark to hand to endList once its items have been appended.
inline size_t beginList(Bytes& out) {
    const size_t mark = out.size();
    out.push_back(0);  // room for a short header
    return mark;
}
// Writes the header of the list begun at `mark` over everything appended since.
void endList(Bytes& out, size_t mark);

// Encoded sizes, for reserving buffers.
inline size_t encodedLength(BytesView s) {
    if (s.size() == 1 && s[0] < 0x80) return 1;
    return headerLength(s.size()) + s.size();
}
inline size_t encodedLength(const uint256& v) {
    const size_t n = countSignificantBytes(v);
    if (n == 1 && v.w[0] < 0x80) return 1;
    return 1 + n;
}
inline size_t encodedLength(uint64_t v) {
    return encodedLength(uint256(v));
}
inline size_t listLength(size_t payloadLength) {
    return headerLength(payloadLength) + payloadLength;
}

// Whole-item conveniences.
inline Bytes encodeBytes(BytesView s) {
    Bytes out;
    out.reserve(encodedLength(s));
    appendBytes(out, s);
    return out;
}
inline Bytes encodeUint(const uint256& v) {
    Bytes out;
    appendUint(out, v);
    return out;
}

// ---------------------------------------------------------------- decoding

struct Item {
    bool isList = false;
    BytesView payload;  // the string's bytes, or the list's encoded items
    BytesView encoded;  // the whole item, header included
};

namespace detail {
// The decoding steps without Result wrappers, so that chains of them inline into one another:
// each returns the error text, or an empty view on success.

inline std::string_view parseItem(BytesView in, Item& item) noexcept {
    if (in.empty()) return err::kEmptyInput;
    const uint8_t b = in[0];
    if (b < 0x80) {
        item = Item{false, in.first(1), in.first(1)};
        return {};
    }
    const bool isList = b >= 0xc0;
    const uint8_t shortBase = isList ? 0xc0 : 0x80;
    const uint8_t longBase = isList ? 0xf7 : 0xb7;
    size_t headerLen, len;
    if (b <= longBase) {
        headerLen = 1;
        len = b - shortBase;
    } else {
        const size_t lenLen = b - longBase;  // 1..8
        if (in.size() < 1 + lenLen) return err::kValueTooLarge;
        if (in[1] == 0) return err::kNonCanonicalSize;
        len = 0;
        for (size_t i = 0; i < lenLen; ++i) len = (len << 8) | in[1 + i];
        if (len <= 55) return err::kNonCanonicalSize;
        headerLen = 1 + lenLen;
    }
    if (len > in.size() - headerLen) return err::kValueTooLarge;
    if (!isList && len == 1 && in[1] < 0x80) return err::kSingleByte;
    item = Item{isList, in.subspan(headerLen, len), in.first(headerLen + len)};
    return {};
}

inline std::string_view parseUint64(const Item& item, uint64_t& out) noexcept {
    if (item.isList) return err::kExpectedString;
    const BytesView p = item.payload;
    if (p.size() > 8) return err::kIntTooLarge;
    if (!p.empty() && p[0] == 0) return err::kLeadingZero;
    uint64_t v = 0;
    for (uint8_t c : p) v = (v << 8) | c;
    out = v;
    return {};
}

inline std::string_view parseUint256(const Item& item, uint256& out) noexcept {
    if (item.isList) return err::kExpectedString;
    const BytesView p = item.payload;
    if (p.size() > 32) return err::kIntTooLarge;
    if (!p.empty() && p[0] == 0) return err::kLeadingZero;
    out = uint256::fromBytes(p);
    return {};
}

inline Error error(std::string_view text) {
    return Error(std::string(text));
}
}  // namespace detail

// The first item of `in`; trailing bytes are allowed (item.encoded.size() tells how many were
// used).
inline Result<Item> decodeFirst(BytesView in) {
    Item item;
    if (auto e = detail::parseItem(in, item); !e.empty()) return detail::error(e);
    return item;
}
// The only item of `in`; trailing bytes are an error.
Result<Item> decodeExact(BytesView in);

// Integers held by string items.
inline Result<uint64_t> toUint64(const Item& item) {
    uint64_t v = 0;
    if (auto e = detail::parseUint64(item, v); !e.empty()) return detail::error(e);
    return v;
}
inline Result<uint256> toUint256(const Item& item) {
    uint256 v;
    if (auto e = detail::parseUint256(item, v); !e.empty()) return detail::error(e);
    return v;
}

// Reads the items of a list one after another.
class ListReader {
  public:
    ListReader() = default;
    // Over the payload of a list item.
    explicit ListReader(BytesView payload) : rest_(payload) {}
    explicit ListReader(const Item& list) : rest_(list.payload) {}

    bool atEnd() const { return rest_.empty(); }
    // The bytes not read yet.
    BytesView remaining() const { return rest_; }

    Result<Item> next() {
        Item item;
        if (auto e = take(item); !e.empty()) return detail::error(e);
        return item;
    }
    Result<uint64_t> nextUint64() {
        Item item;
        uint64_t v = 0;
        auto e = take(item);
        if (e.empty()) e = detail::parseUint64(item, v);
        if (!e.empty()) return detail::error(e);
        return v;
    }
    Result<uint256> nextUint256() {
        Item item;
        uint256 v;
        auto e = take(item);
        if (e.empty()) e = detail::parseUint256(item, v);
        if (!e.empty()) return detail::error(e);
        return v;
    }
    Result<BytesView> nextBytesView() {
        Item item;
        auto e = take(item);
        if (e.empty() && item.isList) e = err::kExpectedString;
        if (!e.empty()) return detail::error(e);
        return item.payload;
    }
    Result<Bytes> nextBytes();
    Result<Hash> nextHash();
    Result<Address> nextAddress();  // exactly 20 bytes
    Result<ListReader> nextList();
    // Error if items remain.
    Status finish() const;

  private:
    // Reads the next item; returns the error text or an empty view.
    std::string_view take(Item& item) {
        if (rest_.empty()) return err::kTooFewElements;
        auto e = detail::parseItem(rest_, item);
        if (e.empty()) rest_ = rest_.subspan(item.encoded.size());
        return e;
    }

    BytesView rest_;
};

// A reader over the list that is the only item of `in`.
Result<ListReader> readList(BytesView in);

}  // namespace ethlib::rlp
