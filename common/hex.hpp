#pragma once
// The one hexadecimal codec of the project: byte strings to digits and back, digit values, the
// "0x" prefix, and minimal-digit numbers. It knows no error texts: each caller keeps the texts and
// the order of checks of its own format (Ethereum JSON, OVIX JSON, URL escapes) and asks this
// codec only for the digits.
//
// Everything here is a pure function over caller-owned memory; safe from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace brivane::hex {

enum class Case : uint8_t { Lower, Upper };

namespace detail {

// Digit value of every byte, -1 for a non-digit.
constexpr std::array<int8_t, 256> kValues = [] {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<int8_t>(c);
    for (int c = 0; c < 6; ++c) {
        t['a' + c] = static_cast<int8_t>(10 + c);
        t['A' + c] = static_cast<int8_t>(10 + c);
    }
    return t;
}();

// The two digits of every byte value, high digit first: lower case, then upper case.
constexpr std::array<char, 2 * 2 * 256> kPairs = [] {
    constexpr char lower[] = "0123456789abcdef";
    constexpr char upper[] = "0123456789ABCDEF";
    std::array<char, 2 * 2 * 256> t{};
    for (int b = 0; b < 256; ++b) {
        t[2 * b] = lower[b >> 4];
        t[2 * b + 1] = lower[b & 15];
        t[512 + 2 * b] = upper[b >> 4];
        t[512 + 2 * b + 1] = upper[b & 15];
    }
    return t;
}();

}  // namespace detail

inline constexpr size_t npos = std::string_view::npos;

// Value of one digit of either case, or -1.
constexpr int digitValue(char c) noexcept {
    return detail::kValues[static_cast<unsigned char>(c)];
}

// True when `s` starts with "0x" or "0X".
constexpr bool hasPrefix(std::string_view s) noexcept {
    return s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
}

// `s` without a leading "0x"/"0X".
constexpr std::string_view stripPrefix(std::string_view s) noexcept {
    if (hasPrefix(s)) s.remove_prefix(2);
    return s;
}

// Index of the first character of `s` that is not a digit, or npos.
constexpr size_t findNonDigit(std::string_view s) noexcept {
    for (size_t i = 0; i < s.size(); ++i)
        if (digitValue(s[i]) < 0) return i;
    return npos;
}

// Writes the 2 * n digits of `in[0..n)` to `out`, high digit of each byte first; returns the end.
inline char* encodeTo(const uint8_t* in, size_t n, char* out, Case c = Case::Lower) noexcept {
    const char* pairs = detail::kPairs.data() + (c == Case::Upper ? 512 : 0);
    for (size_t i = 0; i < n; ++i, out += 2) std::memcpy(out, pairs + 2 * in[i], 2);
    return out;
}

// The digits of `bytes`, after "0x" when `prefix`.
inline std::string encode(std::span<const uint8_t> bytes, Case c = Case::Lower,
                          bool prefix = false) {
    std::string s(2 * bytes.size() + (prefix ? 2 : 0), '\0');
    char* p = s.data();
    if (prefix) {
        *p++ = '0';
        *p++ = 'x';
    }
    encodeTo(bytes.data(), bytes.size(), p, c);
    return s;
}

// The digits of the bytes held in a text (e.g. a Protocol Buffers bytes field).
inline std::string encode(std::string_view bytes, Case c = Case::Lower, bool prefix = false) {
    return encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), c,
                  prefix);
}

// Longest output of encodeNumberTo.
inline constexpr size_t kMaxNumberDigits = 16;

// Writes `v` in lower-case digits without leading zeros ("0" for zero); returns the end.
inline char* encodeNumberTo(uint64_t v, char* out) noexcept {
    int n = 1;
    while (n < 16 && (v >> (4 * n)) != 0) ++n;
    for (int i = n - 1; i >= 0; --i, v >>= 4) out[i] = detail::kPairs[2 * (v & 15) + 1];
    return out + n;
}

// "0x" and the digits of `v` without leading zeros ("0x0" for zero).
inline std::string encodeNumber(uint64_t v) {
    char buf[2 + kMaxNumberDigits] = {'0', 'x'};
    return std::string(buf, encodeNumberTo(v, buf + 2));
}

// Why a text did not decode.
enum class Fault : uint8_t { None, OddLength, BadDigit };

// Decodes `digits` (no prefix) into digits.size() / 2 bytes at `out`. An odd count is refused
// before anything is written; on a bad digit `out` holds partial output.
constexpr Fault decodeTo(std::string_view digits, uint8_t* out) noexcept {
    if (digits.size() % 2 != 0) return Fault::OddLength;
    const size_t n = digits.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        const int hi = digitValue(digits[2 * i]), lo = digitValue(digits[2 * i + 1]);
        if ((hi | lo) < 0) return Fault::BadDigit;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return Fault::None;
}

}  // namespace brivane::hex
