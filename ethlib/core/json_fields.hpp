#pragma once
// The value encodings of the genesis file and the stored chain configuration, read from a
// JsonTree value. Each decoder accepts exactly its encoding and says what is wrong otherwise;
// `field` ("Genesis.gasLimit") names the field in errors about the JSON type.
//
//   quantity    "0x1f" or "31" (empty: 0); 64 or 256 bits
//   hex bytes   "0x..." with an even number of digits (empty: no bytes)
//   hash        "0x" + 64 digits       address  "0x" + 40 digits
//   unprefixed address                 40 digits, "0x" optional
//   integer     a bare JSON number of any width (not a string)

#include <cstdint>
#include <string_view>

#include "ethlib/base/bytes.hpp"
#include "ethlib/base/uint256.hpp"
#include "ethlib/core/json_tree.hpp"

namespace ethlib::core {

Result<uint64_t> decodeQuantity64(const JsonValue& v, std::string_view field);
Result<uint256> decodeQuantity256(const JsonValue& v, std::string_view field);
Result<Bytes> decodeHexBytes(const JsonValue& v);
Result<Hash> decodeHash(const JsonValue& v);
Result<Hash> decodeHashText(std::string_view text);  // an object key
Result<Address> decodeAddress(const JsonValue& v);
Result<Address> decodeUnprefixedAddress(std::string_view text);
// A non-negative integer of up to 256 bits.
Result<uint256> decodeInteger(const JsonValue& v, std::string_view field);
Result<uint64_t> decodeInteger64(const JsonValue& v, std::string_view field);

// The error for a value of the wrong JSON type: "cannot unmarshal number into Genesis.gasLimit
// of type quantity".
Error typeError(const JsonValue& v, std::string_view field, std::string_view type);

}  // namespace ethlib::core
