#pragma once
// Keccak-256 as Ethereum uses it: the original Keccak padding (0x01), not the SHA3-256 of FIPS 202.
// Thread-safe.

#include "ethlib/base/bytes.hpp"

namespace ethlib {

void keccak256(const uint8_t* data, size_t n, uint8_t out[32]);

inline Hash keccak256(BytesView data) {
    Hash h;
    keccak256(data.data(), data.size(), h.data());
    return h;
}

}  // namespace ethlib
