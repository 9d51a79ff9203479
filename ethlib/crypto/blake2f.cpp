/*
 * Implements the EIP-152 precompile. blake2f checks the 213-byte input's length and flag, unpacks
 * the state, message block and counter as little-endian words, runs blake2bCompress for the
 * requested rounds and packs the new state back little-endian. blake2bCompress fills a 16-word
 * working vector from the state and kIV and folds in the counter and final flag. It then applies
 * four column mixes and four diagonal mixes each round, and XORs both halves of the vector back
 * into h.
 */
#include "ethlib/crypto/blake2f.hpp"

#include <cstring>

namespace ethlib::crypto {
namespace {

constexpr uint64_t kIV[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                             0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                             0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

// The message word schedule; round i uses row i mod 10.
constexpr uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

// Only called with 32, 24, 16 and 63; n must stay within 1..63, since a shift by 64 is undefined.
inline uint64_t rotr(uint64_t x, unsigned n) {
    return (x >> n) | (x << (64 - n));
}

// Mixes four words of v with two message words, each addition wrapping modulo 2^64.
inline void mix(uint64_t v[16], int a, int b, int c, int d, uint64_t x, uint64_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = rotr(v[d] ^ v[a], 32);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 24);
    v[a] = v[a] + v[b] + y;
    v[d] = rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 63);
}

// Builds from p[7] down to p[0], so p[0] ends up as the lowest byte.
uint64_t loadLE(const uint8_t* p) {
    uint64_t x = 0;
    for (int i = 7; i >= 0; --i) x = x << 8 | p[i];
    return x;
}

void storeLE(uint8_t* p, uint64_t x) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(x >> (8 * i));
}

}  // namespace

void blake2bCompress(uint32_t rounds, uint64_t h[8], const uint64_t m[16], const uint64_t t[2],
                     bool final) {
    uint64_t v[16];
    for (int i = 0; i < 8; ++i) {
        v[i] = h[i];
        v[i + 8] = kIV[i];
    }
    // The 128-bit counter and the final flag alter the IV half, so the same block compresses
    // differently at another offset or as the last block.
    v[12] ^= t[0];
    v[13] ^= t[1];
    if (final) v[14] = ~v[14];
    for (uint32_t r = 0; r < rounds; ++r) {
        const uint8_t* s = kSigma[r % 10];
        // Columns first, with the four mixes taking message words in pairs from the round's
        // schedule row.
        mix(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
        mix(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
        mix(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
        mix(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
        // Then the diagonals, using the second half of the schedule row.
        mix(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
        mix(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
        mix(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
        mix(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    // Zero rounds leave v unchanged apart from t and f, so each h[i] becomes v[i + 8]: the IV word
    // with the counter and flag folded in.
    for (int i = 0; i < 8; ++i) h[i] ^= v[i] ^ v[i + 8];
}

uint32_t blake2fRounds(BytesView input) {
    // Example: the bytes 00 00 00 0c give 12 rounds.
    if (input.size() < 4) return 0;
    return uint32_t(input[0]) << 24 | uint32_t(input[1]) << 16 | uint32_t(input[2]) << 8 |
           uint32_t(input[3]);
}

Result<Bytes> blake2f(BytesView input) {
    if (input.size() != kBlake2fInputSize) return Error("blake2f: input must be 213 bytes");
    const uint8_t flag = input[212];
    // The flag is checked before any parsing, so a bad flag costs no work.
    if (flag > 1) return Error("blake2f: final-block flag must be 0 or 1");
    uint64_t h[8], m[16], t[2];
    // The words start after the 4 round bytes: h at offset 4, m at 68, t at 196, and the flag at
    // 212.
    const uint8_t* p = input.data() + 4;
    for (auto& w : h) w = loadLE(p), p += 8;
    for (auto& w : m) w = loadLE(p), p += 8;
    for (auto& w : t) w = loadLE(p), p += 8;
    blake2bCompress(blake2fRounds(input), h, m, t, flag == 1);
    Bytes out(64);
    for (int i = 0; i < 8; ++i) storeLE(out.data() + 8 * i, h[i]);
    return out;
}

}  // namespace ethlib::crypto
