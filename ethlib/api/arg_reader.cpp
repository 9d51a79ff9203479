/*
 * Plain JSON decoders that ArgReader calls; each returns its value or an error naming the JSON
 * type it actually got.
 */
#include "ethlib/api/arg_reader.hpp"

namespace ethlib::api {

Result<bool> decodeBool(const json& v) {
    if (!v.is_boolean()) return Error(std::string("expected a boolean, got ") + v.type_name());
    return v.get<bool>();
}

Result<std::string> decodeString(const json& v) {
    if (!v.is_string()) return Error(std::string("expected a string, got ") + v.type_name());
    return v.get<std::string>();
}

Result<uint64_t> decodeUint64Number(const json& v) {
    // A signed integer counts only when non-negative, so -1 falls through to the error below.
    if (v.is_number_integer() && (v.is_number_unsigned() || v.get<int64_t>() >= 0))
        return v.get<uint64_t>();
    if (v.is_string()) return decodeUint64(v);
    return Error(std::string("expected a non-negative number, got ") + v.type_name());
}

}  // namespace ethlib::api
