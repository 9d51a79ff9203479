#pragma once
// The parameters of one call to the engine's RPC endpoint and their form encoding.
//
// A parameter is a byte string or any JSON value. In the form a byte string is written as "0x"
// and its upper-case hexadecimal digits ("0x" alone when empty); any other value as its JSON text
// (a string in double quotes, a number as a JSON number, ...). The form is the standard URL
// encoding of those fields, sorted by name: "a=1&tx=0xF86B". No parameters give an empty form.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace brivane::rpcclient {

using ByteString = std::vector<uint8_t>;
using ParamValue = std::variant<nlohmann::json, ByteString>;
// Ordered by name, which is the order of the fields in the form.
using Params = std::map<std::string, ParamValue, std::less<>>;

// The text of one parameter value. Fails with the JSON writer's error for a value it cannot
// write (a string that is not UTF-8).
Result<std::string> paramText(const ParamValue& value);

// Escapes one name or value of a URL-encoded form: letters, digits and "-_.~" stay, a space
// becomes "+", every other byte "%XX" (upper-case hexadecimal).
std::string formEscape(std::string_view s);

// The URL-encoded form of `params`; the first value that cannot be written fails the whole form.
Result<std::string> encodeForm(const Params& params);

}  // namespace brivane::rpcclient
