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

// Appends a string (isList false) or list header for a payload of `len` bytes.
void appendHeader(Bytes& out, bool isList, size_t len);

// A byte string item.
inline void appendBytes(Bytes& out, BytesView s) {
    if (s.size() == 1 && s[0] < 0x80) {
        out.push_back(s[0]);
        return;
    }
    if (s.size() <= 55) {
        out.push_back(static_cast<uint8_t>(0x80 + s.size()));
    } else {
        appendHeader(out, false, s.size());
    }
    out.insert(out.end(), s.begin(), s.end());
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
    out.push_back(static_cast<uint8_t>(0x80 + n));
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void appendUint(Bytes& out, const uint256& v);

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

// The first item of `in`; trailing bytes are allowed (item.encoded.size() tells how many were
// used).
Result<Item> decodeFirst(BytesView in);
// The only item of `in`; trailing bytes are an error.
Result<Item> decodeExact(BytesView in);

// Integers held by string items.
Result<uint64_t> toUint64(const Item& item);
Result<uint256> toUint256(const Item& item);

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

    Result<Item> next();
    Result<uint64_t> nextUint64();
    Result<uint256> nextUint256();
    Result<Bytes> nextBytes();
    Result<BytesView> nextBytesView();
    Result<Hash> nextHash();
    Result<Address> nextAddress();  // exactly 20 bytes
    Result<ListReader> nextList();
    // Error if items remain.
    Status finish() const;

  private:
    BytesView rest_;
};

// A reader over the list that is the only item of `in`.
Result<ListReader> readList(BytesView in);

}  // namespace ethlib::rlp
