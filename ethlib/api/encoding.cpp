/*
 * Implements the strict JSON-RPC hex forms. Every decoder first demands a JSON string through
 * stringOf, whose error names the JSON type received. Quantities then pass through quantityDigits
 * and are accumulated nibble by nibble after a digit-count limit that rules out overflow;
 * fixed-size values go through decodeFixed, and data through fromHex. decodeStorageKey is the
 * lenient case: the prefix is optional, leading zeros are allowed, and the digits are
 * right-aligned into 32 bytes.
 */
#include "ethlib/api/encoding.hpp"

#include <limits>

#include "ethlib/base/hex.hpp"
#include "ethlib/base/keccak.hpp"

namespace ethlib::api {

namespace {

// The type name used in "cannot unmarshal X" errors, e.g. "number" for 1 and "null" for null.
const char* jsonTypeName(const json& v) {
    return v.is_null() ? "null" : v.type_name();
}

// The view points into v's own string, so it is valid only while v lives and is unchanged.
Result<std::string_view> stringOf(const json& v, std::string_view what) {
    if (!v.is_string())
        return Error("cannot unmarshal " + std::string(jsonTypeName(v)) + " into " +
                     std::string(what) + ": expected a hex string");
    return std::string_view(v.get_ref<const std::string&>());
}

// The digits of a quantity after the checks every quantity shares.
Result<std::string_view> quantityDigits(std::string_view s) {
    if (!brivane::hex::hasPrefix(s)) return Error("hex string without 0x prefix");
    s.remove_prefix(2);
    if (s.empty()) return Error("hex string \"0x\"");
    // A lone "0x0" is allowed for zero, but "0x01" is rejected; the prefix check comes first, so
    // "" fails as "without 0x prefix".
    if (s.size() > 1 && s[0] == '0') return Error("hex number with leading zero digits");
    if (brivane::hex::findNonDigit(s) != brivane::hex::npos) return Error("invalid hex string");
    return s;
}

// Requires exactly 2N digits after the prefix (40 for an address, 64 for a hash); leading zeros
// are allowed here, unlike in quantities, and letter case is not checked against a checksum.
template <size_t N>
Result<FixedBytes<N>> decodeFixed(const json& v, std::string_view what) {
    auto s = stringOf(v, what);
    if (!s) return s.error();
    std::string_view t = *s;
    if (!brivane::hex::hasPrefix(t)) return Error("hex string without 0x prefix");
    t.remove_prefix(2);
    if (t.size() != 2 * N)
        return Error("hex string has length " + std::to_string(t.size()) + ", want " +
                     std::to_string(2 * N) + " for " + std::string(what));
    FixedBytes<N> out;
    if (brivane::hex::decodeTo(t, out.data()) != brivane::hex::Fault::None)
        return Error("invalid hex string");
    return out;
}

}  // namespace

std::string hexQuantity(uint64_t v) {
    return brivane::hex::encodeNumber(v);
}

std::string hexQuantity(const uint256& v) {
    return v.toHex();
}

std::string hexData(BytesView b) {
    return toHex(b, true);
}

// Hashes the lower-case hex text itself (its ASCII characters, not the address bytes), then
// upper-cases each letter whose hash nibble at the same position is 8 or more. Even digit i uses
// the high nibble of hash byte i/2, odd i the low nibble; the digits 0 to 9 never change.
std::string checksumAddress(const Address& a) {
    const std::string lower = toHex(a.view(), false);
    const Hash h =
        keccak256(BytesView(reinterpret_cast<const uint8_t*>(lower.data()), lower.size()));
    std::string out = "0x" + lower;
    for (size_t i = 0; i < lower.size(); ++i) {
        const uint8_t nibble = (i % 2 == 0) ? (h.bytes[i / 2] >> 4) : (h.bytes[i / 2] & 15);
        if (lower[i] >= 'a' && nibble >= 8) out[2 + i] = char(lower[i] - 'a' + 'A');
    }
    return out;
}

Result<uint64_t> parseUint64(std::string_view s) {
    auto d = quantityDigits(s);
    if (!d) return d.error();
    // With leading zeros already refused, more than 16 digits must exceed 64 bits, and at most 16
    // digits shifted 4 bits each cannot lose any bits.
    if (d->size() > 16) return Error("hex number > 64 bits");
    uint64_t v = 0;
    for (char c : *d) v = (v << 4) | uint64_t(brivane::hex::digitValue(c));
    return v;
}

Result<uint256> parseBig(std::string_view s) {
    auto d = quantityDigits(s);
    if (!d) return d.error();
    // The same bound for 256 bits: at most 64 digits fit exactly, so the shifts below never drop a
    // set bit.
    if (d->size() > 64) return Error("hex number > 256 bits");
    uint256 v;
    for (char c : *d) v = (v << 4u) | uint256(uint64_t(brivane::hex::digitValue(c)));
    return v;
}

Result<uint64_t> decodeUint64(const json& v) {
    auto s = stringOf(v, "a quantity");
    if (!s) return s.error();
    return parseUint64(*s);
}

Result<uint256> decodeBig(const json& v) {
    auto s = stringOf(v, "a quantity");
    if (!s) return s.error();
    return parseBig(*s);
}

// Only the prefix is checked here; fromHex rejects odd lengths and bad digits, and "0x" yields no
// bytes.
Result<Bytes> decodeData(const json& v) {
    auto s = stringOf(v, "data");
    if (!s) return s.error();
    std::string_view t = *s;
    if (!brivane::hex::hasPrefix(t)) return Error("hex string without 0x prefix");
    return fromHex(t);
}

Result<Address> decodeAddress(const json& v) {
    auto r = decodeFixed<20>(v, "an address");
    if (!r) return r.error();
    return Address(*r);
}

Result<Hash> decodeHash(const json& v) {
    auto r = decodeFixed<32>(v, "a hash");
    if (!r) return r.error();
    return Hash(*r);
}

// stripPrefix makes the 0x optional. Up to 64 digits are accepted, odd counts and leading zeros
// included, and shorter keys leave the leading bytes as the default Hash has them.
Result<Hash> decodeStorageKey(const json& v) {
    auto s = stringOf(v, "a storage key");
    if (!s) return s.error();
    std::string_view t = brivane::hex::stripPrefix(*s);
    if (t.size() > 64) return Error("hex string longer than 32 bytes");
    Hash h;
    // Right-aligned: the last digit is the low nibble of the last byte.
    for (size_t i = 0; i < t.size(); ++i) {
        const int d = brivane::hex::digitValue(t[t.size() - 1 - i]);
        if (d < 0) return Error("invalid hex string");
        uint8_t& b = h.bytes[31 - i / 2];
        b = static_cast<uint8_t>(b | (i % 2 == 0 ? d : d << 4));
    }
    return h;
}

Result<BlockNumber> decodeBlockNumber(const json& v) {
    auto s = stringOf(v, "a block number");
    if (!s) return s.error();
    // The tags are matched exactly and before any parse, so "Latest" falls through to parseUint64
    // and fails on the prefix.
    if (*s == "earliest") return BlockNumber::earliest();
    if (*s == "latest") return BlockNumber::latest();
    if (*s == "pending") return BlockNumber::pending();
    auto n = parseUint64(*s);
    if (!n) return n.error();
    // 0x7fffffffffffffff is the highest number accepted; 0x8000000000000000 is rejected.
    if (*n > uint64_t(std::numeric_limits<int64_t>::max())) return Error("block number too high");
    return BlockNumber::at(*n);
}

}  // namespace ethlib::api
