#pragma once
// Base fields of the alt_bn128 (BN254) curve used by the EIP-196/197 precompiles.
//
// Fp:  integers modulo p = 0x30644e72e131a029b85045b68181585d97816a916871ca8d3c208c16d87cfd47,
//      kept in Montgomery form (a * 2^256 mod p) on four 64-bit limbs, least significant first,
//      always fully reduced (< p), so equality is limb equality.
// Fp2: Fp[u] / (u^2 + 1), elements c0 + c1 * u.
//
// Everything here except inversion is constexpr and header-only so that the tower and curve
// code above inline it. Values are plain trivially copyable structs; nothing throws, and only
// inversion (through GMP) allocates.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "common/hex.hpp"
#include "ethlib/crypto/ext_field.hpp"

namespace ethlib::crypto::bn128 {

using u128 = unsigned __int128;

// The field modulus p and the group order r, least significant limb first.
inline constexpr uint64_t kP[4] = {0x3c208c16d87cfd47, 0x97816a916871ca8d, 0xb85045b68181585d,
                                   0x30644e72e131a029};
inline constexpr uint64_t kR[4] = {0x43e1f593f0000001, 0x2833e84879b97091, 0xb85045b68181585d,
                                   0x30644e72e131a029};
// -p^-1 mod 2^64, for Montgomery reduction.
inline constexpr uint64_t kPInv = 0x87d20782e4866389;
// 2^512 mod p: multiplying by it (Montgomery) converts into Montgomery form.
inline constexpr uint64_t kR2[4] = {0xf32cfc5b538afa89, 0xb5e71911d44501fb, 0x47ab1eff0a417ff6,
                                    0x06d89f71cab8351f};
// 2^256 mod p: the Montgomery form of 1.
inline constexpr uint64_t kOne[4] = {0xd35d438dc58f0d9d, 0x0a78eb28f5c70b3d, 0x666ea36f7879462c,
                                     0x0e0a77c19a07df2f};

// a < b for 256-bit little-endian limb arrays.
constexpr bool limbsLess(const uint64_t a[4], const uint64_t b[4]) {
    for (int i = 3; i >= 0; --i) {
        if (a[i] != b[i]) return a[i] < b[i];
    }
    return false;
}

struct Fp {
    uint64_t v[4];

    static constexpr Fp zero() { return {{0, 0, 0, 0}}; }
    static constexpr Fp one() { return {{kOne[0], kOne[1], kOne[2], kOne[3]}}; }

    constexpr bool isZero() const { return (v[0] | v[1] | v[2] | v[3]) == 0; }
    constexpr bool operator==(const Fp& o) const {
        return v[0] == o.v[0] && v[1] == o.v[1] && v[2] == o.v[2] && v[3] == o.v[3];
    }

    // From an ordinary integer given as limbs; the caller guarantees raw < p.
    static constexpr Fp fromRaw(const uint64_t raw[4]);
    static constexpr Fp fromU64(uint64_t x) {
        const uint64_t raw[4] = {x, 0, 0, 0};
        return fromRaw(raw);
    }
    // From 64 hex digits (optionally 0x-prefixed), for constants; the value must be < p.
    static constexpr Fp fromHex(const char* hex);
    // The ordinary integer (out of Montgomery form).
    constexpr void toRaw(uint64_t out[4]) const;

    // Big-endian 32-byte encoding. fromBytes fails (returns false) when the value is >= p.
    static bool fromBytes(const uint8_t in[32], Fp& out);
    void toBytes(uint8_t out[32]) const;
};

namespace detail {

// Add and subtract with carry. At run time on x86-64 these are the carry-flag intrinsics, which
// GCC turns into adc / sbb chains; in constant evaluation (and elsewhere) plain 128-bit sums.
constexpr uint64_t addc(uint64_t a, uint64_t b, unsigned char carryIn, unsigned char& carryOut) {
#if defined(__x86_64__)
    if (!std::is_constant_evaluated()) {
        unsigned long long r;
        carryOut = _addcarry_u64(carryIn, a, b, &r);
        return r;
    }
#endif
    const u128 s = u128(a) + b + carryIn;
    carryOut = (unsigned char)(s >> 64);
    return uint64_t(s);
}

constexpr uint64_t subb(uint64_t a, uint64_t b, unsigned char borrowIn, unsigned char& borrowOut) {
#if defined(__x86_64__)
    if (!std::is_constant_evaluated()) {
        unsigned long long r;
        borrowOut = _subborrow_u64(borrowIn, a, b, &r);
        return r;
    }
#endif
    const u128 d = u128(a) - b - borrowIn;
    borrowOut = (unsigned char)(d >> 127);
    return uint64_t(d);
}

// r = a - b over four limbs; returns the borrow (0 or 1).
constexpr uint64_t sub4(uint64_t r[4], const uint64_t a[4], const uint64_t b[4]) {
    unsigned char c = 0;
    r[0] = subb(a[0], b[0], c, c);
    r[1] = subb(a[1], b[1], c, c);
    r[2] = subb(a[2], b[2], c, c);
    r[3] = subb(a[3], b[3], c, c);
    return c;
}

// r = a + b over four limbs; returns the carry.
constexpr uint64_t add4(uint64_t r[4], const uint64_t a[4], const uint64_t b[4]) {
    unsigned char c = 0;
    r[0] = addc(a[0], b[0], c, c);
    r[1] = addc(a[1], b[1], c, c);
    r[2] = addc(a[2], b[2], c, c);
    r[3] = addc(a[3], b[3], c, c);
    return c;
}

// Brings a value < 2p below p, without branches (the outcome depends on the data).
constexpr void reduceOnce(uint64_t a[4]) {
    uint64_t t[4] = {0, 0, 0, 0};
    const bool keep = sub4(t, a, kP) != 0;  // a < p
    a[0] = keep ? a[0] : t[0];
    a[1] = keep ? a[1] : t[1];
    a[2] = keep ? a[2] : t[2];
    a[3] = keep ? a[3] : t[3];
}

// Montgomery product a * b * 2^-256 mod p (CIOS, one reduction step per limb of b, unrolled on
// scalars so the compiler keeps everything in registers). The running value stays below 2p
// between steps (p < 2^254), so five words hold it.
constexpr void montMul(uint64_t r[4], const uint64_t a[4], const uint64_t b[4]) {
    const uint64_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
    uint64_t t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0;
    auto step = [&](uint64_t bi) __attribute__((always_inline)) {
        // t += a * bi
        const u128 p0 = u128(a0) * bi, p1 = u128(a1) * bi, p2 = u128(a2) * bi, p3 = u128(a3) * bi;
        unsigned char c = 0, d = 0;
        t0 = addc(t0, uint64_t(p0), 0, c);
        t1 = addc(t1, uint64_t(p1), c, c);
        t2 = addc(t2, uint64_t(p2), c, c);
        t3 = addc(t3, uint64_t(p3), c, c);
        t4 = c;
        t1 = addc(t1, uint64_t(p0 >> 64), 0, d);
        t2 = addc(t2, uint64_t(p1 >> 64), d, d);
        t3 = addc(t3, uint64_t(p2 >> 64), d, d);
        t4 += uint64_t(p3 >> 64) + d;
        // t = (t + m p) / 2^64 with m chosen to clear the lowest word
        const uint64_t m = t0 * kPInv;
        const u128 q0 = u128(m) * kP[0], q1 = u128(m) * kP[1], q2 = u128(m) * kP[2],
                   q3 = u128(m) * kP[3];
        c = 0;
        d = 0;
        addc(t0, uint64_t(q0), 0, c);
        t0 = addc(t1, uint64_t(q1), c, c);
        t1 = addc(t2, uint64_t(q2), c, c);
        t2 = addc(t3, uint64_t(q3), c, c);
        t3 = t4 + c;
        t0 = addc(t0, uint64_t(q0 >> 64), 0, d);
        t1 = addc(t1, uint64_t(q1 >> 64), d, d);
        t2 = addc(t2, uint64_t(q2 >> 64), d, d);
        t3 += uint64_t(q3 >> 64) + d;
    };
    step(b[0]);
    step(b[1]);
    step(b[2]);
    step(b[3]);
    r[0] = t0, r[1] = t1, r[2] = t2, r[3] = t3;
    reduceOnce(r);
}

}  // namespace detail

constexpr Fp operator+(const Fp& a, const Fp& b) {
    Fp r{};
    detail::add4(r.v, a.v, b.v);  // both < p < 2^254: no carry out
    detail::reduceOnce(r.v);
    return r;
}

constexpr Fp operator-(const Fp& a, const Fp& b) {
    Fp r{};
    const uint64_t mask = 0 - detail::sub4(r.v, a.v, b.v);
    const uint64_t pm[4] = {kP[0] & mask, kP[1] & mask, kP[2] & mask, kP[3] & mask};
    detail::add4(r.v, r.v, pm);
    return r;
}

constexpr Fp operator-(const Fp& a) {
    return Fp::zero() - a;
}

constexpr Fp operator*(const Fp& a, const Fp& b) {
    Fp r{};
    detail::montMul(r.v, a.v, b.v);
    return r;
}

constexpr Fp& operator+=(Fp& a, const Fp& b) {
    return a = a + b;
}
constexpr Fp& operator-=(Fp& a, const Fp& b) {
    return a = a - b;
}
constexpr Fp& operator*=(Fp& a, const Fp& b) {
    return a = a * b;
}

constexpr Fp sqr(const Fp& a) {
    return a * a;
}
constexpr Fp dbl(const Fp& a) {
    return a + a;
}

constexpr Fp Fp::fromRaw(const uint64_t raw[4]) {
    Fp r{};
    detail::montMul(r.v, raw, kR2);
    return r;
}

constexpr void Fp::toRaw(uint64_t out[4]) const {
    const uint64_t unit[4] = {1, 0, 0, 0};
    detail::montMul(out, v, unit);
}

constexpr Fp Fp::fromHex(const char* hex) {
    if (brivane::hex::hasPrefix(std::string_view(hex, 2))) hex += 2;
    uint64_t raw[4] = {0, 0, 0, 0};
    for (int i = 0; i < 64; ++i) {
        const char c = hex[i];
        const uint64_t d = uint64_t(brivane::hex::digitValue(c));
        const int limb = 3 - i / 16;
        raw[limb] = raw[limb] << 4 | d;
    }
    return fromRaw(raw);
}

inline bool Fp::fromBytes(const uint8_t in[32], Fp& out) {
    uint64_t raw[4];
    for (int i = 0; i < 4; ++i) {
        uint64_t w = 0;
        for (int j = 0; j < 8; ++j) w = w << 8 | in[(3 - i) * 8 + j];
        raw[i] = w;
    }
    if (!limbsLess(raw, kP)) return false;
    out = fromRaw(raw);
    return true;
}

inline void Fp::toBytes(uint8_t out[32]) const {
    uint64_t raw[4];
    toRaw(raw);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 8; ++j) out[(3 - i) * 8 + j] = uint8_t(raw[i] >> (56 - 8 * j));
    }
}

// a^e for an exponent given as four limbs (square and multiply, most significant bit first).
constexpr Fp pow(const Fp& a, const uint64_t e[4]) {
    Fp r = Fp::one();
    for (int i = 3; i >= 0; --i) {
        for (int b = 63; b >= 0; --b) {
            r = sqr(r);
            if ((e[i] >> b) & 1) r = r * a;
        }
    }
    return r;
}

// a^-1 (by GMP's extended gcd, an order of magnitude faster than a^(p-2)); the inverse of zero
// is zero. Defined in bn128_field.cpp.
Fp inv(const Fp& a);

using Fp2 = ext::Fp2<Fp>;

// Multiplication by xi = 9 + u, the non-residue that defines Fp6 and the twist.
constexpr Fp2 mulByXi(const Fp2& a) {
    const Fp a0x8 = dbl(dbl(dbl(a.c0)));
    const Fp a1x8 = dbl(dbl(dbl(a.c1)));
    return {a0x8 + a.c0 - a.c1, a1x8 + a.c1 + a.c0};
}

}  // namespace ethlib::crypto::bn128
