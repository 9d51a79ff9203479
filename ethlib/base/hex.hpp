#pragma once
// Hex text of byte strings.

#include <string>
#include <string_view>

#include "ethlib/base/bytes.hpp"

namespace ethlib {

// Lower-case hex of `b`, "0x"-prefixed unless `prefix` is false. (Declared in bytes.hpp.)
std::string toHex(BytesView b, bool prefix);

// Bytes of hex text with or without "0x"/"0X". Errors: "hex string of odd length",
// "invalid hex string".
Result<Bytes> fromHex(std::string_view s);

// Value of one hex digit, or -1.
constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// `s` without a leading "0x"/"0X".
constexpr std::string_view stripHexPrefix(std::string_view s) {
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
    return s;
}

}  // namespace ethlib
