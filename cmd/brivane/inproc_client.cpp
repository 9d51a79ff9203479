/*
 * Adapts the node's in-process JSON-RPC client to the application's client interface. Call
 * forwards the method and parameters and passes any error on unchanged. On success it rebuilds the
 * result with genericJson, which walks objects and arrays and replaces every number with what a
 * double makes of it.
 */
#include "cmd/brivane/inproc_client.hpp"

#include <charconv>
#include <cmath>

namespace brivane::cmd {

nlohmann::json genericJson(const nlohmann::json& value) {
    using json = nlohmann::json;
    // Objects and arrays are rebuilt recursively. Strings, booleans and null fall to the default
    // case unchanged.
    switch (value.type()) {
        case json::value_t::object: {
            json out = json::object();
            for (const auto& [k, v] : value.items()) out[k] = genericJson(v);
            return out;
        }
        case json::value_t::array: {
            json out = json::array();
            for (const auto& v : value) out.push_back(genericJson(v));
            return out;
        }
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float: {
            const double d = value.get<double>();
            // Non-finite and fractional values stay doubles, so 0.5 dumps as 0.5.
            if (!std::isfinite(d) || d != std::trunc(d)) return d;
            // An integral value as its shortest decimal form (the digits a double holds, then
            // zeros), kept as an integer when it fits one.
            char sci[64];
            auto [sciEnd, ec] =
                std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
            if (ec != std::errc()) return d;
            std::string_view text(sci, static_cast<size_t>(sciEnd - sci));
            // Worked example: 12345678901234567890 becomes the double 1.2345678901234567e+19,
            // giving the mantissa digits "12345678901234567" and exponent 19. Padding to 20 digits
            // yields 12345678901234567000.
            const size_t e = text.find('e');
            int exponent = 0;
            std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1),
                            text.data() + text.size(), exponent);
            std::string digits;
            for (char ch : text.substr(0, e))
                if (ch >= '0' && ch <= '9') digits += ch;
            // With an exponent above 20, the value has more than 21 digits and stays a double.
            if (exponent < 0 || exponent > 20) return d;
            // d is integral, so the digits after the point never run past the exponent.
            digits.resize(static_cast<size_t>(exponent) + 1, '0');
            std::string buf = (d < 0 ? "-" : "") + digits;
            const char* end = buf.data() + buf.size();
            // Negative values are read as int64 and others as uint64. When the digits do not fit,
            // from_chars stops short and d is returned.
            if (d < 0) {
                int64_t i = 0;
                if (std::from_chars(buf.data(), end, i).ptr == end) return i;
            } else {
                uint64_t u = 0;
                if (std::from_chars(buf.data(), end, u).ptr == end) return u;
            }
            return d;
        }
        default:
            return value;
    }
}

Result<nlohmann::json> InProcRpcClient::Call(const std::string& method,
                                             const nlohmann::json& params) {
    auto r = client_->call(method, params);
    if (!r) return r.error();
    return genericJson(*r);
}

}  // namespace brivane::cmd
