/*
 * Converts uint256 values to and from big-endian byte slices, minimal bytes, decimal text and
 * 0x-prefixed hex. Decimal output peels off 10^19 chunks with udivrem. Parsing reads hex after a
 * 0x prefix and decimal otherwise, and returns an Error for empty text, a bad digit or a value
 * above 256 bits.
 */
#include "ethlib/base/uint256.hpp"

#include <algorithm>
#include <ostream>

#include "ethlib/base/hex.hpp"

namespace ethlib {

uint256 uint256::fromBytes(BytesView b) {
    assert(b.size() <= 32);
    if (b.size() > 32) b = b.subspan(b.size() - 32);
    // Whole limbs from the end, then the leading partial limb.
    uint256 r;
    // Example: 10 bytes put bytes 2..9 into limb 0, leaving 2 leading bytes to form the partial
    // limb.
    size_t end = b.size();
    int limb = 0;
    while (end >= 8) {
        r.w[limb++] = load64be(b.data() + end - 8);
        end -= 8;
    }
    uint64_t top = 0;
    for (size_t i = 0; i < end; ++i) top = (top << 8) | b[i];
    // limb reaches 4 only for exactly 32 bytes, when no leading bytes are left over.
    if (limb < 4) r.w[limb] = top;
    return r;
}

Bytes uint256::toMinimalBytes() const {
    uint8_t buf[32];
    toBigEndian(buf);
    // n is 0 for zero, so zero gives an empty result.
    const unsigned n = countSignificantBytes(*this);
    return Bytes(buf + 32 - n, buf + 32);
}

std::string uint256::toString() const {
    if (fitsUint64()) return std::to_string(w[0]);
    // Peel off 19 decimal digits at a time.
    constexpr uint64_t kChunk = 10000000000000000000ull;  // 10^19
    std::string out;
    uint256 x = *this;
    while (!x.fitsUint64()) {
        DivResult d = udivrem(x, uint256(kChunk));
        std::string part = std::to_string(d.rem.w[0]);
        out.insert(0, part);
        // Inner chunks are left-padded to 19 digits; for example, remainder 5 becomes eighteen
        // zeros followed by 5.
        out.insert(0, 19 - part.size(), '0');
        x = d.quot;
    }
    out.insert(0, std::to_string(x.w[0]));
    return out;
}

std::string uint256::toHex() const {
    char buf[2 + 64] = {'0', 'x'};
    // Zero high limbs are skipped. The top remaining limb goes through encodeNumberTo, and each
    // lower limb is written as 8 big-endian bytes.
    int top = 3;
    while (top > 0 && w[top] == 0) --top;
    char* p = brivane::hex::encodeNumberTo(w[top], buf + 2);
    for (int i = top - 1; i >= 0; --i) {
        uint8_t be[8];
        for (int j = 0; j < 8; ++j) be[j] = static_cast<uint8_t>(w[i] >> (56 - 8 * j));
        p = brivane::hex::encodeTo(be, 8, p);
    }
    return std::string(buf, p);
}

Result<uint256> uint256::fromString(std::string_view s) {
    if (brivane::hex::hasPrefix(s)) {
        s.remove_prefix(2);
        if (s.empty()) return Error("invalid number: empty hex digits");
        while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
        if (s.size() > 64) return Error("invalid number: value exceeds 256 bits");
        uint256 r;
        for (char c : s) {
            int d = brivane::hex::digitValue(c);
            if (d < 0) return Error("invalid number: bad hex digit");
            r = (r << 4) | uint256(static_cast<uint64_t>(d));
        }
        return r;
    }
    if (s.empty()) return Error("invalid number: empty text");
    uint256 r;
    const uint256 maxDiv10 = ~uint256{} / 10;
    for (char c : s) {
        if (c < '0' || c > '9') return Error("invalid number: bad decimal digit");
        const uint64_t d = static_cast<uint64_t>(c - '0');
        // If r exceeds maxDiv10, r*10 would wrap. The n < t check below catches a wrap from adding
        // the digit.
        if (r > maxDiv10) return Error("invalid number: value exceeds 256 bits");
        uint256 t = r * 10;
        uint256 n = t + d;
        if (n < t) return Error("invalid number: value exceeds 256 bits");
        r = n;
    }
    return r;
}

std::ostream& operator<<(std::ostream& os, const uint256& x) {
    return os << x.toString();
}

}  // namespace ethlib
