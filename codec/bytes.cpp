#include "codec/bytes.hpp"

#include <nlohmann/json.hpp>

namespace brivane::codec {

std::string encodeHexUpper(BytesView bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out(bytes.size() * 2, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return out;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string describeChar(char c) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
    static constexpr char digits[] = "0123456789ABCDEF";
    return std::string("0x") + digits[u >> 4] + digits[u & 0x0F];
}

}  // namespace

Result<std::vector<uint8_t>> decodeHex(std::string_view text) {
    // Report a bad digit before an odd length, whichever comes first in the text.
    for (char c : text) {
        if (hexValue(c) < 0) return Error("invalid hexadecimal digit " + describeChar(c));
    }
    if (text.size() % 2 != 0) return Error("odd length hexadecimal string");
    std::vector<uint8_t> out(text.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<uint8_t>(hexValue(text[2 * i]) << 4 | hexValue(text[2 * i + 1]));
    }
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
    if (!decoded) return decoded.error();
    bytes_ = std::move(*decoded);
    return {};
}

}  // namespace brivane::codec
