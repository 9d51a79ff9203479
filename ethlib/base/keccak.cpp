#include "ethlib/base/keccak.hpp"

#include <cryptopp/keccak.h>

namespace ethlib {

// Crypto++'s Keccak_256 is the fastest packaged route with Ethereum's padding: Nettle's public
// permutation under our own sponge, and Crypto++'s bare permutation under it, are no faster
// (bench/keccak compares them all).
void keccak256(const uint8_t* data, size_t n, uint8_t out[32]) {
    // One hash object per thread: constructing one per call costs more than hashing 32 bytes.
    thread_local CryptoPP::Keccak_256 hasher;
    hasher.CalculateDigest(out, data, n);
}

}  // namespace ethlib
