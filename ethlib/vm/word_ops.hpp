#pragma once
// The 256-bit word operations on the interpreter's hot path, written for straight-line code
// (add/adc chains, unrolled limbs) so that each compiles to a handful of instructions inside the
// dispatch loop. Everything else (division, modular arithmetic, text) comes from ethlib/base's
// uint256; these agree with it bit for bit (word_ops_test.cpp cross-checks them).

#include <cstdint>
#include <cstring>

#include "ethlib/base/uint256.hpp"

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#if defined(__GNUC__)
#define ETHLIB_VM_WORD_INLINE __attribute__((always_inline)) inline
#else
#define ETHLIB_VM_WORD_INLINE inline
#endif

namespace ethlib::vm::word {

using u128 = unsigned __int128;

#if defined(__x86_64__)
// One output variable per limb: a shared temporary would be kept in memory.
ETHLIB_VM_WORD_INLINE uint256 add(const uint256& a, const uint256& b) {
    unsigned long long r0, r1, r2, r3;
    unsigned char c = _addcarry_u64(0, a.w[0], b.w[0], &r0);
    c = _addcarry_u64(c, a.w[1], b.w[1], &r1);
    c = _addcarry_u64(c, a.w[2], b.w[2], &r2);
    _addcarry_u64(c, a.w[3], b.w[3], &r3);
    return uint256(r0, r1, r2, r3);
}

ETHLIB_VM_WORD_INLINE uint256 sub(const uint256& a, const uint256& b) {
    unsigned long long r0, r1, r2, r3;
    unsigned char c = _subborrow_u64(0, a.w[0], b.w[0], &r0);
    c = _subborrow_u64(c, a.w[1], b.w[1], &r1);
    c = _subborrow_u64(c, a.w[2], b.w[2], &r2);
    _subborrow_u64(c, a.w[3], b.w[3], &r3);
    return uint256(r0, r1, r2, r3);
}

// a < b (unsigned): the borrow out of a - b.
ETHLIB_VM_WORD_INLINE bool lt(const uint256& a, const uint256& b) {
    unsigned long long r0, r1, r2, r3;
    unsigned char c = _subborrow_u64(0, a.w[0], b.w[0], &r0);
    c = _subborrow_u64(c, a.w[1], b.w[1], &r1);
    c = _subborrow_u64(c, a.w[2], b.w[2], &r2);
    c = _subborrow_u64(c, a.w[3], b.w[3], &r3);
    return c != 0;
}
#else
ETHLIB_VM_WORD_INLINE uint256 add(const uint256& a, const uint256& b) {
    return a + b;
}
ETHLIB_VM_WORD_INLINE uint256 sub(const uint256& a, const uint256& b) {
    return a - b;
}
ETHLIB_VM_WORD_INLINE bool lt(const uint256& a, const uint256& b) {
    return a < b;
}
#endif

ETHLIB_VM_WORD_INLINE bool eq(const uint256& a, const uint256& b) {
    return ((a.w[0] ^ b.w[0]) | (a.w[1] ^ b.w[1]) | (a.w[2] ^ b.w[2]) | (a.w[3] ^ b.w[3])) == 0;
}

ETHLIB_VM_WORD_INLINE bool isZero(const uint256& a) {
    return (a.w[0] | a.w[1] | a.w[2] | a.w[3]) == 0;
}

// Signed a < b: the unsigned order, unless the signs differ.
ETHLIB_VM_WORD_INLINE bool slt(const uint256& a, const uint256& b) {
    const bool an = (a.w[3] >> 63) != 0;
    const bool bn = (b.w[3] >> 63) != 0;
    return an != bn ? an : lt(a, b);
}

// a * b mod 2^256: the schoolbook product without the limbs above 2^256.
ETHLIB_VM_WORD_INLINE uint256 mul(const uint256& a, const uint256& b) {
    uint256 r;
    u128 t = static_cast<u128>(a.w[0]) * b.w[0];
    r.w[0] = static_cast<uint64_t>(t);
    t = static_cast<u128>(a.w[0]) * b.w[1] + static_cast<uint64_t>(t >> 64);
    uint64_t r1 = static_cast<uint64_t>(t);
    t = static_cast<u128>(a.w[0]) * b.w[2] + static_cast<uint64_t>(t >> 64);
    uint64_t r2 = static_cast<uint64_t>(t);
    uint64_t r3 = a.w[0] * b.w[3] + static_cast<uint64_t>(t >> 64);

    t = static_cast<u128>(a.w[1]) * b.w[0] + r1;
    r1 = static_cast<uint64_t>(t);
    t = static_cast<u128>(a.w[1]) * b.w[1] + r2 + static_cast<uint64_t>(t >> 64);
    r2 = static_cast<uint64_t>(t);
    r3 += a.w[1] * b.w[2] + static_cast<uint64_t>(t >> 64);

    t = static_cast<u128>(a.w[2]) * b.w[0] + r2;
    r2 = static_cast<uint64_t>(t);
    r3 += a.w[2] * b.w[1] + static_cast<uint64_t>(t >> 64);

    r3 += a.w[3] * b.w[0];
    r.w[1] = r1;
    r.w[2] = r2;
    r.w[3] = r3;
    return r;
}

// x << n and x >> n for n < 256.
inline uint256 shl(const uint256& x, unsigned n) {
    const uint64_t t[8] = {0, 0, 0, 0, x.w[0], x.w[1], x.w[2], x.w[3]};
    const unsigned l = n / 64, s = n % 64;
    const uint64_t* p = t + 4 - l;  // p[i] is the limb that lands in i without the bit shift
    auto limb = [&](int i) { return s ? (p[i] << s) | (p[i - 1] >> (64 - s)) : p[i]; };
    return uint256(s ? p[0] << s : p[0], limb(1), limb(2), limb(3));
}

inline uint256 shr(const uint256& x, unsigned n) {
    const uint64_t t[8] = {x.w[0], x.w[1], x.w[2], x.w[3], 0, 0, 0, 0};
    const unsigned l = n / 64, s = n % 64;
    const uint64_t* p = t + l;
    auto limb = [&](int i) { return s ? (p[i] >> s) | (p[i + 1] << (64 - s)) : p[i]; };
    return uint256(limb(0), limb(1), limb(2), limb(3));
}

// log2(x) when x is a power of two, -1 otherwise.
inline int log2IfPowerOfTwo(const uint256& x) {
    int top = 3;
    while (top >= 0 && x.w[top] == 0) --top;
    if (top < 0) return -1;
    const uint64_t w = x.w[top];
    if ((w & (w - 1)) != 0) return -1;
    for (int i = 0; i < top; ++i)
        if (x.w[i] != 0) return -1;
    return top * 64 + __builtin_ctzll(w);
}

// a / b and a % b (0 when b is 0). Contracts compiled before shift opcodes existed divide by
// powers of two to shift, so those take a shortcut; the rest is uint256's long division.
inline uint256 div(const uint256& a, const uint256& b) {
    if (const int k = log2IfPowerOfTwo(b); k >= 0) return shr(a, static_cast<unsigned>(k));
    return a / b;
}

inline uint256 mod(const uint256& a, const uint256& b) {
    if (const int k = log2IfPowerOfTwo(b); k >= 0)
        return k == 0 ? uint256(0) : a & sub(b, uint256(1));
    return a % b;
}

inline bool signBit(const uint256& x) {
    return (x.w[3] >> 63) != 0;
}
inline uint256 negate(const uint256& x) {
    return sub(uint256(0), x);
}

// Signed division and remainder (two's complement; x / 0 = x % 0 = 0, -2^255 / -1 = -2^255).
// Operands that fit 64 bits once their signs are taken off use the hardware divider.
inline uint256 sdiv(const uint256& a, const uint256& b) {
    const bool an = signBit(a), bn = signBit(b);
    const uint256 ua = an ? negate(a) : a;
    const uint256 ub = bn ? negate(b) : b;
    uint256 q;
    if ((ua.w[1] | ua.w[2] | ua.w[3] | ub.w[1] | ub.w[2] | ub.w[3]) == 0)
        q = ub.w[0] ? uint256(ua.w[0] / ub.w[0]) : uint256(0);
    else
        q = div(ua, ub);
    return an != bn ? negate(q) : q;
}

inline uint256 smod(const uint256& a, const uint256& b) {
    const bool an = signBit(a), bn = signBit(b);
    const uint256 ua = an ? negate(a) : a;
    const uint256 ub = bn ? negate(b) : b;
    uint256 r;
    if ((ua.w[1] | ua.w[2] | ua.w[3] | ub.w[1] | ub.w[2] | ub.w[3]) == 0)
        r = ub.w[0] ? uint256(ua.w[0] % ub.w[0]) : uint256(0);
    else
        r = mod(ua, ub);
    return an ? negate(r) : r;
}

// base^e mod 2^256, left to right over the exponent's significant bits.
inline uint256 exp(const uint256& base, const uint256& e) {
    if (base == uint256(2))  // 2^e: how such contracts make their shift factors
        return (e.w[1] | e.w[2] | e.w[3]) == 0 && e.w[0] < 256
                   ? shl(uint256(1), static_cast<unsigned>(e.w[0]))
                   : uint256(0);
    uint256 r(1);
    int limb = 3;
    while (limb >= 0 && e.w[limb] == 0) --limb;
    if (limb < 0) return r;
    int bit = 63 - __builtin_clzll(e.w[limb]);
    for (; limb >= 0; --limb, bit = 63) {
        const uint64_t w = e.w[limb];
        for (; bit >= 0; --bit) {
            r = mul(r, r);
            if ((w >> bit) & 1) r = mul(r, base);
        }
    }
    return r;
}

// SIGNEXTEND: b is the index (from the low end) of the byte holding the sign.
ETHLIB_VM_WORD_INLINE uint256 signextend(const uint256& b, const uint256& x) {
    if ((b.w[1] | b.w[2] | b.w[3]) != 0 || b.w[0] >= 31) return x;
    const unsigned signByte = static_cast<unsigned>(b.w[0]);
    const unsigned limb = signByte / 8;
    const unsigned shift = (signByte % 8) * 8;
    const uint64_t w = x.w[limb];
    // The sign byte, sign-extended to 64 bits, put back at its place above the bytes below it.
    const auto sext = static_cast<uint64_t>(
        static_cast<int64_t>(static_cast<int8_t>(static_cast<uint8_t>(w >> shift))));
    const uint64_t lowMask = (uint64_t{1} << shift) - 1;  // shift < 64
    const uint64_t combined = (sext << shift) | (w & lowMask);
    const uint64_t fill = static_cast<uint64_t>(static_cast<int64_t>(sext) >> 63);
    // Whole-limb selects keep the result in registers (a store to r.w[limb] would not).
    auto pick = [&](unsigned i) { return i < limb ? x.w[i] : i == limb ? combined : fill; };
    return uint256(pick(0), pick(1), pick(2), pick(3));
}

// BYTE: byte i of x counted from the most significant end; 0 when i >= 32.
ETHLIB_VM_WORD_INLINE uint256 byteAt(const uint256& i, const uint256& x) {
    const bool inRange = (i.w[1] | i.w[2] | i.w[3]) == 0 && i.w[0] < 32;
    const unsigned k = 31 - static_cast<unsigned>(inRange ? i.w[0] : 0);
    const uint64_t v = (x.w[k / 8] >> (8 * (k % 8))) & 0xff;
    return uint256(inRange ? v : 0);
}

ETHLIB_VM_WORD_INLINE uint64_t load64be(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

ETHLIB_VM_WORD_INLINE void store64be(uint8_t* p, uint64_t v) {
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

ETHLIB_VM_WORD_INLINE uint256 load(const uint8_t* p) {
    return uint256(load64be(p + 24), load64be(p + 16), load64be(p + 8), load64be(p));
}

ETHLIB_VM_WORD_INLINE void store(uint8_t* p, const uint256& x) {
    store64be(p, x.w[3]);
    store64be(p + 8, x.w[2]);
    store64be(p + 16, x.w[1]);
    store64be(p + 24, x.w[0]);
}

// The N big-endian bytes at p (PUSH data) as a word; reads up to 8 bytes past the data.
template <unsigned N>
inline uint256 loadPartial(const uint8_t* p) {
    static_assert(N >= 1 && N <= 32);
    if constexpr (N == 1) {
        return uint256(p[0]);
    } else if constexpr (N == 32) {
        return load(p);
    } else {
        constexpr unsigned kLimbs = (N + 7) / 8;
        constexpr unsigned kTop = N - (kLimbs - 1) * 8;  // bytes in the most significant limb
        uint256 r;
        // Reading 8 bytes from p is safe: the analysed code has 33 bytes of padding.
        r.w[kLimbs - 1] = kTop == 8 ? load64be(p) : load64be(p) >> (8 * (8 - kTop));
        for (unsigned l = 1; l < kLimbs; ++l)
            r.w[kLimbs - 1 - l] = load64be(p + kTop + (l - 1) * 8);
        return r;
    }
}

}  // namespace ethlib::vm::word
