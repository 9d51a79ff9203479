/*
 * Defines the log and stream text forms of hashes and addresses.
 */
#include "ethlib/base/bytes.hpp"

#include <ostream>

namespace ethlib {

brivane::log::Value Hash::logValue() const {
    std::string s = toHex(BytesView(bytes.data(), 3), false);
    s += "\u2026";
    // Offset 29 is 32 minus 3, so a hash logs as six hex digits, an ellipsis and six more.
    s += toHex(BytesView(bytes.data() + 29, 3), false);
    return brivane::log::Value::terminal(std::move(s));
}

brivane::log::Value Address::logValue() const {
    return brivane::log::Value::terminal(hex());
}

std::ostream& operator<<(std::ostream& os, const Hash& h) {
    return os << h.hex();
}
std::ostream& operator<<(std::ostream& os, const Address& a) {
    return os << a.hex();
}

}  // namespace ethlib
