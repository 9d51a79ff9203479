#pragma once
// Keccak-256 as Ethereum uses it: the original Keccak padding (0x01), not the SHA3-256 of FIPS 202.
// Thread-safe. The permutation is our own (bench/keccak compares it with the libraries'), with a
// variant for processors with BMI chosen at start-up.

#include "ethlib/base/bytes.hpp"

namespace ethlib {

void keccak256(const uint8_t* data, size_t n, uint8_t out[32]);

// The keccak-f[1600] permutation on 25 lanes in little-endian order, lane (x, y) at x + 5y.
void keccakF1600(uint64_t state[25]);

inline Hash keccak256(BytesView data) {
    Hash h;
    keccak256(data.data(), data.size(), h.data());
    return h;
}

}  // namespace ethlib
