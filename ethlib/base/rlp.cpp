#include "ethlib/base/rlp.hpp"

#include <cstring>

namespace ethlib::rlp {

namespace {
Error fail(std::string_view text) {
    return Error(std::string(text));
}
}  // namespace

void appendHeader(Bytes& out, bool isList, size_t len) {
    const uint8_t base = isList ? 0xc0 : 0x80;
    if (len <= 55) {
        out.push_back(static_cast<uint8_t>(base + len));
        return;
    }
    const int n = 8 - __builtin_clzll(len) / 8;
    out.push_back(static_cast<uint8_t>(base + 55 + n));
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(len >> (8 * i)));
}

void appendUint(Bytes& out, const uint256& v) {
    if (v.fitsUint64()) {
        appendUint(out, v.w[0]);
        return;
    }
    uint8_t buf[32];
    v.toBigEndian(buf);
    const unsigned n = countSignificantBytes(v);
    out.push_back(static_cast<uint8_t>(0x80 + n));
    out.insert(out.end(), buf + 32 - n, buf + 32);
}

void endList(Bytes& out, size_t mark) {
    const size_t len = out.size() - mark - 1;
    if (len <= 55) {
        out[mark] = static_cast<uint8_t>(0xc0 + len);
        return;
    }
    const int n = 8 - __builtin_clzll(len) / 8;
    out.insert(out.begin() + static_cast<ptrdiff_t>(mark) + 1, static_cast<size_t>(n), 0);
    out[mark] = static_cast<uint8_t>(0xf7 + n);
    for (int i = 0; i < n; ++i) out[mark + 1 + i] = static_cast<uint8_t>(len >> (8 * (n - 1 - i)));
}

Result<Item> decodeFirst(BytesView in) {
    if (in.empty()) return fail(err::kEmptyInput);
    const uint8_t b = in[0];
    if (b < 0x80) return Item{false, in.first(1), in.first(1)};

    const bool isList = b >= 0xc0;
    const uint8_t shortBase = isList ? 0xc0 : 0x80;
    const uint8_t longBase = isList ? 0xf7 : 0xb7;
    size_t headerLen, len;
    if (b <= longBase) {
        headerLen = 1;
        len = b - shortBase;
    } else {
        const size_t lenLen = b - longBase;  // 1..8
        if (in.size() < 1 + lenLen) return fail(err::kValueTooLarge);
        if (in[1] == 0) return fail(err::kNonCanonicalSize);
        len = 0;
        for (size_t i = 0; i < lenLen; ++i) len = (len << 8) | in[1 + i];
        if (len <= 55) return fail(err::kNonCanonicalSize);
        headerLen = 1 + lenLen;
    }
    if (len > in.size() - headerLen) return fail(err::kValueTooLarge);
    if (!isList && len == 1 && in[1] < 0x80) return fail(err::kSingleByte);
    return Item{isList, in.subspan(headerLen, len), in.first(headerLen + len)};
}

Result<Item> decodeExact(BytesView in) {
    auto item = decodeFirst(in);
    if (item && item->encoded.size() != in.size()) return fail(err::kTrailing);
    return item;
}

Result<uint64_t> toUint64(const Item& item) {
    if (item.isList) return fail(err::kExpectedString);
    const BytesView p = item.payload;
    if (p.size() > 8) return fail(err::kIntTooLarge);
    if (!p.empty() && p[0] == 0) return fail(err::kLeadingZero);
    uint64_t v = 0;
    for (uint8_t c : p) v = (v << 8) | c;
    return v;
}

Result<uint256> toUint256(const Item& item) {
    if (item.isList) return fail(err::kExpectedString);
    const BytesView p = item.payload;
    if (p.size() > 32) return fail(err::kIntTooLarge);
    if (!p.empty() && p[0] == 0) return fail(err::kLeadingZero);
    return uint256::fromBytes(p);
}

Result<Item> ListReader::next() {
    if (rest_.empty()) return fail(err::kTooFewElements);
    auto item = decodeFirst(rest_);
    if (item) rest_ = rest_.subspan(item->encoded.size());
    return item;
}

Result<uint64_t> ListReader::nextUint64() {
    auto item = next();
    if (!item) return item.error();
    return toUint64(*item);
}

Result<uint256> ListReader::nextUint256() {
    auto item = next();
    if (!item) return item.error();
    return toUint256(*item);
}

Result<BytesView> ListReader::nextBytesView() {
    auto item = next();
    if (!item) return item.error();
    if (item->isList) return fail(err::kExpectedString);
    return item->payload;
}

Result<Bytes> ListReader::nextBytes() {
    auto v = nextBytesView();
    if (!v) return v.error();
    return Bytes(v->begin(), v->end());
}

Result<Hash> ListReader::nextHash() {
    auto v = nextBytesView();
    if (!v) return v.error();
    if (v->size() != 32) return fail(err::kWrongHashSize);
    return Hash::fromView(*v);
}

Result<Address> ListReader::nextAddress() {
    auto v = nextBytesView();
    if (!v) return v.error();
    if (v->size() != 20) return fail(err::kWrongAddressSize);
    return Address::fromView(*v);
}

Result<ListReader> ListReader::nextList() {
    auto item = next();
    if (!item) return item.error();
    if (!item->isList) return fail(err::kExpectedList);
    return ListReader(item->payload);
}

Status ListReader::finish() const {
    if (!rest_.empty()) return fail(err::kTooManyElements);
    return {};
}

Result<ListReader> readList(BytesView in) {
    auto item = decodeExact(in);
    if (!item) return item.error();
    if (!item->isList) return fail(err::kExpectedList);
    return ListReader(item->payload);
}

}  // namespace ethlib::rlp
