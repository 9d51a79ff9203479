/*
 * Decodes and encodes hex text for byte strings, turning the shared hex decoder's faults into
 * error messages.
 */
#include "ethlib/base/hex.hpp"

namespace ethlib {

namespace {

Status decodeInto(std::string_view digits, uint8_t* out) {
    switch (brivane::hex::decodeTo(digits, out)) {
        case brivane::hex::Fault::None:
            return {};
        case brivane::hex::Fault::OddLength:
            return Error("hex string of odd length");
        case brivane::hex::Fault::BadDigit:
            // Bad digits, and any fault not listed here, fall through to the generic message after
            // the switch.
            break;
    }
    return Error("invalid hex string");
}

}  // namespace

std::string toHex(BytesView b, bool prefix) {
    return brivane::hex::encode(b, brivane::hex::Case::Lower, prefix);
}

Result<Bytes> fromHex(std::string_view s) {
    s = brivane::hex::stripPrefix(s);
    Bytes out(s.size() / 2);
    if (Status st = decodeInto(s, out.data()); !st) return st.error();
    return out;
}

Status fromHexInto(std::string_view s, uint8_t* out, size_t n) {
    s = brivane::hex::stripPrefix(s);
    // Odd length is checked first so that it gets its own message. Otherwise, 38 digits for 20
    // bytes reports "length 38, want 40 for 20 bytes".
    if (s.size() % 2 != 0) return Error("hex string of odd length");
    if (s.size() != 2 * n)
        return Error("hex string has length " + std::to_string(s.size()) + ", want " +
                     std::to_string(2 * n) + " for " + std::to_string(n) + " bytes");
    return decodeInto(s, out);
}

}  // namespace ethlib
