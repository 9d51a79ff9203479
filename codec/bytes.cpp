/*
 * Converts byte strings to and from upper-case hexadecimal text and reads the JSON string form of
 * Bytes through nlohmann::json, turning its parse exceptions into errors.
 */
#include "codec/bytes.hpp"

#include <nlohmann/json.hpp>

#include "common/hex.hpp"

namespace brivane::codec {

std::string encodeHexUpper(BytesView bytes) {
    return hex::encode(bytes, hex::Case::Upper);
}

namespace {

std::string describeChar(char c) {
    auto u = static_cast<unsigned char>(c);
    // Printable ASCII is shown quoted, e.g. 'x' for "0x01"; any other byte goes through
    // hex::encode.
    if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
    return hex::encode(BytesView(&u, 1), hex::Case::Upper, true);
}

}  // namespace

Result<std::vector<uint8_t>> decodeHex(std::string_view text) {
    // Report a bad digit before an odd length, whichever comes first in the text.
    if (size_t bad = hex::findNonDigit(text); bad != hex::npos)
        return Error("invalid hexadecimal digit " + describeChar(text[bad]));
    // The vector is sized to text.size()/2 before parity is checked; for "ABC" one byte is
    // allocated and decodeTo then reports OddLength.
    std::vector<uint8_t> out(text.size() / 2);
    if (hex::decodeTo(text, out.data()) == hex::Fault::OddLength)
        return Error("odd length hexadecimal string");
    return out;
}

std::string Bytes::MarshalJSON() const {
    return "\"" + encodeHexUpper(bytes_) + "\"";
}

Status Bytes::UnmarshalJSON(std::string_view json) {
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(json);
    } catch (const nlohmann::json::exception& e) {
        return Error(std::string("parse string: ") + e.what());
    }
    if (j.is_null()) {
        bytes_.clear();
        return {};
    }
    if (!j.is_string()) {
        return Error(std::string("parse string: cannot read a JSON ") + j.type_name() +
                     " as a string");
    }
    Result<std::vector<uint8_t>> decoded = decodeHex(j.get_ref<const std::string&>());
    // Every failing path returns before bytes_ is assigned, so on error the old bytes stay.
    if (!decoded) return decoded.error();
    bytes_ = std::move(*decoded);
    return {};
}

}  // namespace brivane::codec
