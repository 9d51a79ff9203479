/*
 * The out-of-line half of the RLP codec: closing a list whose one-byte header slot beginList
 * reserved, and the decoding entry points that turn the error texts of detail::parseItem and
 * ListReader::take into Result values. Each next* reader method first takes an item through take,
 * which advances the reader whenever the item parses, and only then checks its kind and size. So a
 * call that fails those checks has still consumed the item. decodeExact and readList add the rule
 * that the item must use the whole input.
 */
#include "ethlib/base/rlp.hpp"

#include <cstring>

namespace ethlib::rlp {

namespace {
Error fail(std::string_view text) {
    return Error(std::string(text));
}
}  // namespace

void endList(Bytes& out, size_t mark) {
    // Payload length counts everything after the reserved byte at `mark`.
    const size_t len = out.size() - mark - 1;
    if (len <= 55) {
        out[mark] = static_cast<uint8_t>(0xc0 + len);
        return;
    }
    // The long header needs more room than the one byte reserved: move the payload up.
    const size_t extra = headerLength(len) - 1;
    // The buffer must grow before the move so the destination exists, and memmove is needed
    // because source and destination overlap.
    out.resize(out.size() + extra);
    std::memmove(out.data() + mark + 1 + extra, out.data() + mark + 1, len);
    writeHeader(out.data() + mark, 0xc0, len);
}

Result<Item> decodeExact(BytesView in) {
    auto item = decodeFirst(in);
    // For "8001" the first item uses one byte of two, so this reports kTrailing.
    if (item && item->encoded.size() != in.size()) return fail(err::kTrailing);
    return item;
}

Result<Bytes> ListReader::nextBytes() {
    Item item;
    auto e = take(item);
    // take has already advanced past the item, so a type mismatch here still consumes it.
    if (e.empty() && item.isList) e = err::kExpectedString;
    if (!e.empty()) return fail(e);
    return Bytes(item.payload.begin(), item.payload.end());
}

Result<Hash> ListReader::nextHash() {
    Item item;
    auto e = take(item);
    if (e.empty() && item.isList) e = err::kExpectedString;
    if (e.empty() && item.payload.size() != 32) e = err::kWrongHashSize;
    if (!e.empty()) return fail(e);
    Hash h;
    std::memcpy(h.data(), item.payload.data(), 32);
    return h;
}

Result<Address> ListReader::nextAddress() {
    Item item;
    auto e = take(item);
    if (e.empty() && item.isList) e = err::kExpectedString;
    if (e.empty() && item.payload.size() != 20) e = err::kWrongAddressSize;
    if (!e.empty()) return fail(e);
    Address a;
    std::memcpy(a.data(), item.payload.data(), 20);
    return a;
}

Result<ListReader> ListReader::nextList() {
    Item item;
    auto e = take(item);
    if (e.empty() && !item.isList) e = err::kExpectedList;
    if (!e.empty()) return fail(e);
    return ListReader(item.payload);
}

Status ListReader::finish() const {
    // Only checks; nothing is consumed, so the caller can keep reading after a failed finish.
    if (!rest_.empty()) return fail(err::kTooManyElements);
    return {};
}

Result<ListReader> readList(BytesView in) {
    Item item;
    auto e = detail::parseItem(in, item);
    // Trailing bytes are checked before the list type, so "c0c0" reports kTrailing and "80"
    // reports kExpectedList.
    if (e.empty() && item.encoded.size() != in.size()) e = err::kTrailing;
    if (e.empty() && !item.isList) e = err::kExpectedList;
    if (!e.empty()) return fail(e);
    return ListReader(item.payload);
}

}  // namespace ethlib::rlp
