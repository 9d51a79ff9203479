#pragma once
// The BLAKE2b compression function F with a caller-chosen number of rounds (EIP-152), the
// precompiled contract at address 0x09 from Istanbul on.
//
// Input (exactly 213 bytes): rounds (4 bytes, big-endian), the state h (8 words), the message
// block m (16 words), the offset counter t (2 words), all words 8 bytes little-endian, and the
// final-block flag f (one byte, 0 or 1). Output: the new state h, 64 bytes little-endian.
// The gas is the number of rounds.
//
// Thread safety: pure functions.

#include <cstdint>

#include "ethlib/base/bytes.hpp"

namespace ethlib::crypto {

inline constexpr size_t kBlake2fInputSize = 213;

// The rounds the input asks for (its first 4 bytes); 0 for an input shorter than that.
uint32_t blake2fRounds(BytesView input);

// Fails on an input that is not 213 bytes long or whose flag is neither 0 nor 1.
Result<Bytes> blake2f(BytesView input);

// The compression itself on host-order words.
void blake2bCompress(uint32_t rounds, uint64_t h[8], const uint64_t m[16], const uint64_t t[2],
                     bool final);

}  // namespace ethlib::crypto
