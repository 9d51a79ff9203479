#pragma once
// Hex text of byte strings as the Ethereum library writes and reads it: lower case, "0x" in front
// unless asked otherwise; reading takes either case with or without "0x"/"0X". The digits come
// from the project's codec (common/hex.hpp).

#include <string>
#include <string_view>

#include "common/hex.hpp"
#include "ethlib/base/bytes.hpp"

namespace ethlib {

// Lower-case hex of `b`, "0x"-prefixed unless `prefix` is false. (Declared in bytes.hpp.)
std::string toHex(BytesView b, bool prefix);

// Bytes of hex text with or without "0x"/"0X". Errors: "hex string of odd length",
// "invalid hex string".
Result<Bytes> fromHex(std::string_view s);

}  // namespace ethlib
