/*
 * Turns call parameters into the URL-encoded request body: paramText renders each value,
 * formEscape escapes names and texts, and encodeForm joins the fields in the map's name order.
 */
#include "rpcclient/params.hpp"

#include "codec/bytes.hpp"
#include "common/hex.hpp"

namespace brivane::rpcclient {

Result<std::string> paramText(const ParamValue& value) {
    // Byte strings skip the JSON writer, so they cannot fail; {0xf8, 0x6b} gives "0xF86B".
    if (const auto* bytes = std::get_if<ByteString>(&value))
        return "0x" + codec::encodeHexUpper(*bytes);
    try {
        // dump throws for a string that is not valid UTF-8, and its message becomes the error.
        return std::get<nlohmann::json>(value).dump();
    } catch (const nlohmann::json::exception& e) {
        return Error(e.what());
    }
}

std::string formEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            // The last two slots start as zero and are overwritten by the two hex digits, so '/'
            // becomes "%2F".
            char escape[3] = {'%'};
            hex::encodeTo(&c, 1, escape + 1, hex::Case::Upper);
            out.append(escape, 3);
        }
    }
    return out;
}

Result<std::string> encodeForm(const Params& params) {
    std::string form;
    for (const auto& [name, value] : params) {
        auto text = paramText(value);
        if (!text) return text.error();
        if (!form.empty()) form.push_back('&');
        form += formEscape(name);
        form.push_back('=');
        form += formEscape(*text);
    }
    return form;
}

}  // namespace brivane::rpcclient
