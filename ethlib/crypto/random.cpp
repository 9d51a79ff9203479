/*
 * Fills the span through OpenSSL's RAND_bytes in chunks of at most INT_MAX bytes, because its
 * length is an int, and stops at the first failure.
 */
#include "ethlib/crypto/random.hpp"

#include <openssl/rand.h>

#include <climits>

namespace ethlib::crypto {

Status randomBytes(std::span<uint8_t> out) {
    while (!out.empty()) {
        const size_t n = out.size() > INT_MAX ? INT_MAX : out.size();
        if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) return Error("random source failed");
        out = out.subspan(n);
    }
    return {};
}

}  // namespace ethlib::crypto
