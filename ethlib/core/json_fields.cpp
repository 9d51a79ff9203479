/*
 * Decodes the value encodings that genesis and chain-configuration JSON use. Each public decoder
 * first checks the JSON kind and then hands the text to a shared helper. Hex values go through
 * hexDigits, which checks the prefix and the even digit count, and then decodeDigits, which
 * converts the digits. fixedFromText adds an exact length test for hashes and addresses.
 * Quantities, which are strings, go through parseQuantity. Bare JSON numbers go through
 * decodeInteger, and the 64-bit variants narrow the result only after a full-width parse.
 */
#include "ethlib/core/json_fields.hpp"

#include <string>

#include "common/hex.hpp"

namespace ethlib::core {

namespace {

// Error texts shared by the hex decoders; the non-string text is used by the decoders that take no
// field name.
constexpr std::string_view kErrMissingPrefix = "missing 0x prefix for hex data";
constexpr std::string_view kErrOddLength = "hex string has odd length";
constexpr std::string_view kErrSyntax = "invalid hex";
constexpr std::string_view kErrNonString = "cannot unmarshal non-string as hex data";

// The digits of hex text after its prefix checks: an empty text passes as no digits; the prefix
// is required when `wantPrefix`, and stripped when present; the digit count must be even.
Result<std::string_view> hexDigits(std::string_view s, bool wantPrefix) {
    // An empty text returns before the prefix check, so "" gives no digits even when a prefix is
    // wanted.
    if (s.empty()) return s;
    if (brivane::hex::hasPrefix(s))
        s.remove_prefix(2);
    else if (wantPrefix)
        return Error(std::string(kErrMissingPrefix));
    // Checked after stripping the prefix: "0x123" leaves three digits and fails here.
    if (s.size() % 2 != 0) return Error(std::string(kErrOddLength));
    return s;
}

Status decodeDigits(std::string_view digits, uint8_t* out) {
    // Any fault the hex library reports becomes the one syntax error; `out` must have room for
    // half the digit count.
    if (brivane::hex::decodeTo(digits, out) != brivane::hex::Fault::None)
        return Error(std::string(kErrSyntax));
    return {};
}

// Exactly N bytes of hex; `kind` names the type in the length error.
template <size_t N>
Result<FixedBytes<N>> fixedFromText(std::string_view text, bool wantPrefix, std::string_view kind) {
    auto digits = hexDigits(text, wantPrefix);
    if (!digits) return digits.error();
    // The length is checked in digits before decoding, so a hash needs exactly 64 and an address
    // 40; an empty text fails here with zero digits.
    if (digits->size() != 2 * N)
        return Error("hex string has length " + std::to_string(digits->size()) + ", want " +
                     std::to_string(2 * N) + " for " + std::string(kind));
    FixedBytes<N> out;
    if (auto st = decodeDigits(*digits, out.data()); !st) return st.error();
    return out;
}

// A quantity's text: empty is 0; hex after 0x/0X (at least one digit), else decimal digits; no
// sign; at most `bits` wide.
Result<uint256> parseQuantity(std::string_view s, unsigned bits) {
    // The error quotes the whole original text, prefix included.
    auto invalid = [&] { return Error("invalid hex or decimal integer " + quote(s)); };
    if (s.empty()) return uint256(0);
    uint256 v;
    if (brivane::hex::hasPrefix(s)) {
        std::string_view d = s.substr(2);
        // A bare "0x" is refused, while the empty text is zero.
        if (d.empty()) return invalid();
        size_t i = 0;
        while (i < d.size() && d[i] == '0') ++i;  // leading zeros do not count toward the width
        // Counts significant digits only. The slack of 3 admits ceil(bits/4) digits, which is 16
        // for 64 bits and 64 for 256. The shift test at the end removes excess high bits when bits
        // is not a multiple of 4.
        if ((d.size() - i) * 4 > bits + 3) return invalid();
        for (char c : d) {
            int x = brivane::hex::digitValue(c);
            if (x < 0) return invalid();
            v = (v << 4) | uint256(static_cast<uint64_t>(x));
        }
    } else {
        // The decimal limit is 2^bits - 1, with all ones for 256, where the shift would be out of
        // range.
        const uint256 max = bits >= 256 ? ~uint256(0) : (uint256(1) << bits) - uint256(1);
        for (char c : s) {
            if (c < '0' || c > '9') return invalid();
            const uint64_t x = static_cast<uint64_t>(c - '0');
            // Tests before multiplying that v * 10 + x stays within max; at 64 bits,
            // "18446744073709551616" (2^64) fails on its last digit.
            if (v > (max - uint256(x)) / uint256(10)) return invalid();
            v = v * uint256(10) + uint256(x);
        }
        return v;
    }
    if (bits < 256 && (v >> bits)) return invalid();
    return v;
}

}  // namespace

Error typeError(const JsonValue& v, std::string_view field, std::string_view type) {
    return Error("cannot unmarshal " + std::string(v.kindName()) + " into " + std::string(field) +
                 " of type " + std::string(type));
}

Result<uint64_t> decodeQuantity64(const JsonValue& v, std::string_view field) {
    // The quantity is parsed at 64 bits, so low64 keeps every bit of the value.
    if (!v.isString()) return typeError(v, field, "quantity");
    auto q = parseQuantity(v.text, 64);
    if (!q) return q.error();
    return q->low64();
}

Result<uint256> decodeQuantity256(const JsonValue& v, std::string_view field) {
    if (!v.isString()) return typeError(v, field, "quantity");
    return parseQuantity(v.text, 256);
}

Result<Bytes> decodeHexBytes(const JsonValue& v) {
    if (!v.isString()) return Error(std::string(kErrNonString));
    auto digits = hexDigits(v.text, true);
    if (!digits) return digits.error();
    Bytes out(digits->size() / 2);
    if (auto st = decodeDigits(*digits, out.data()); !st) return st.error();
    return out;
}

Result<Hash> decodeHashText(std::string_view text) {
    auto h = fixedFromText<32>(text, true, "Hash");
    if (!h) return h.error();
    return Hash(*h);
}

Result<Hash> decodeHash(const JsonValue& v) {
    if (!v.isString()) return Error(std::string(kErrNonString));
    return decodeHashText(v.text);
}

Result<Address> decodeAddress(const JsonValue& v) {
    if (!v.isString()) return Error(std::string(kErrNonString));
    auto a = fixedFromText<20>(v.text, true, "Address");
    if (!a) return a.error();
    return Address(*a);
}

Result<Address> decodeUnprefixedAddress(std::string_view text) {
    auto a = fixedFromText<20>(text, false, "UnprefixedAddress");
    if (!a) return a.error();
    return Address(*a);
}

Result<uint256> decodeInteger(const JsonValue& v, std::string_view field) {
    if (!v.isNumber()) return typeError(v, field, "integer");
    const std::string& t = v.text;
    // A JSON number's text may be negative, fractional or in exponent form; of the negative texts
    // only zero ("-0", "-00") is accepted.
    if (!t.empty() && t[0] == '-') {
        // "-0" is zero; anything else below zero has no meaning for these fields.
        if (t.find_first_not_of('0', 1) == std::string::npos && t.size() > 1) return uint256(0);
        return Error("negative value " + t + " for " + std::string(field));
    }
    // Fractions and exponents such as "1.5" or "1e3" fail here on their '.' or 'e'.
    if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos)
        return Error("cannot unmarshal " + t + " into " + std::string(field) + ": not an integer");
    uint256 r;
    const uint256 max = ~uint256(0);
    for (char c : t) {
        const uint64_t x = static_cast<uint64_t>(c - '0');
        // The same pre-multiplication overflow test as for decimal quantities, against 2^256 - 1.
        if (r > (max - uint256(x)) / uint256(10))
            return Error("value " + t + " for " + std::string(field) + " exceeds 256 bits");
        r = r * uint256(10) + uint256(x);
    }
    return r;
}

Result<uint64_t> decodeInteger64(const JsonValue& v, std::string_view field) {
    auto r = decodeInteger(v, field);
    if (!r) return r.error();
    // Parsing at full width first gives values above 64 bits this specific error rather than a
    // type error.
    if (!r->fitsUint64())
        return Error("value " + v.text + " for " + std::string(field) + " exceeds 64 bits");
    return r->low64();
}

}  // namespace ethlib::core
