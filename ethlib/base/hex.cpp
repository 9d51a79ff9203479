#include "ethlib/base/hex.hpp"

namespace ethlib {

namespace {
constexpr char kDigits[] = "0123456789abcdef";
}

std::string toHex(BytesView b, bool prefix) {
    std::string s;
    s.resize((prefix ? 2 : 0) + 2 * b.size());
    char* p = s.data();
    if (prefix) {
        *p++ = '0';
        *p++ = 'x';
    }
    for (uint8_t c : b) {
        *p++ = kDigits[c >> 4];
        *p++ = kDigits[c & 15];
    }
    return s;
}

static Status decodeHex(std::string_view s, uint8_t* out) {
    for (size_t i = 0; i < s.size() / 2; ++i) {
        int hi = hexDigitValue(s[2 * i]), lo = hexDigitValue(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return Error("invalid hex string");
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return {};
}

Result<Bytes> fromHex(std::string_view s) {
    s = stripHexPrefix(s);
    if (s.size() % 2 != 0) return Error("hex string of odd length");
    Bytes out(s.size() / 2);
    if (Status st = decodeHex(s, out.data()); !st) return st.error();
    return out;
}

Status fromHexInto(std::string_view s, uint8_t* out, size_t n) {
    s = stripHexPrefix(s);
    if (s.size() % 2 != 0) return Error("hex string of odd length");
    if (s.size() != 2 * n)
        return Error("hex string has length " + std::to_string(s.size()) + ", want " +
                     std::to_string(2 * n) + " for " + std::to_string(n) + " bytes");
    return decodeHex(s, out);
}

}  // namespace ethlib
