#pragma once
// Base fields of the alt_bn128 (BN254) curve used by the EIP-196/197 precompiles.
//
// Fp:  integers modulo p = 0x30644e72e131a029b85045b68181585d97816a916871ca8d3c208c16d87cfd47,
//      kept in Montgomery form (a * 2^256 mod p) on four 64-bit limbs, least significant first,
//      always fully reduced (< p), so equality is limb equality.
// Fp2: Fp[u] / (u^2 + 1), elements c0 + c1 * u.
//
// Everything here is constexpr and header-only so that the tower and curve code above inline it.
// Values are plain trivially copyable structs; no operation allocates or throws.

#include <cstddef>
#include <cstdint>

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

// r = a - b over four limbs; returns the borrow.
constexpr uint64_t sub4(uint64_t r[4], const uint64_t a[4], const uint64_t b[4]) {
    uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
        u128 d = u128(a[i]) - b[i] - borrow;
        r[i] = uint64_t(d);
        borrow = uint64_t(d >> 64) & 1;
    }
    return borrow;
}

// r = a + b over four limbs; returns the carry.
constexpr uint64_t add4(uint64_t r[4], const uint64_t a[4], const uint64_t b[4]) {
    uint64_t carry = 0;
    for (int i = 0; i < 4; ++i) {
        u128 s = u128(a[i]) + b[i] + carry;
        r[i] = uint64_t(s);
        carry = uint64_t(s >> 64);
    }
    return carry;
}

// Brings a value < 2p below p.
constexpr void reduceOnce(uint64_t a[4]) {
    uint64_t t[4] = {0, 0, 0, 0};
    if (sub4(t, a, kP) == 0) {
        for (int i = 0; i < 4; ++i) a[i] = t[i];
    }
}

// Montgomery product a * b * 2^-256 mod p (CIOS). p's top limb is below 2^62, so the running
// value never needs a fifth word (the "no carry" variant).
constexpr void montMul(uint64_t r[4], const uint64_t a[4], const uint64_t b[4]) {
    uint64_t t[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        u128 A = u128(a[0]) * b[i] + t[0];
        t[0] = uint64_t(A);
        const uint64_t m = t[0] * kPInv;
        u128 C = u128(m) * kP[0] + t[0];
        for (int j = 1; j < 4; ++j) {
            A = u128(a[j]) * b[i] + t[j] + uint64_t(A >> 64);
            t[j] = uint64_t(A);
            C = u128(m) * kP[j] + t[j] + uint64_t(C >> 64);
            t[j - 1] = uint64_t(C);
        }
        t[3] = uint64_t(C >> 64) + uint64_t(A >> 64);
    }
    reduceOnce(t);
    for (int i = 0; i < 4; ++i) r[i] = t[i];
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
    if (detail::sub4(r.v, a.v, b.v)) detail::add4(r.v, r.v, kP);
    return r;
}

constexpr Fp operator-(const Fp& a) {
    if (a.isZero()) return a;
    Fp r{};
    detail::sub4(r.v, kP, a.v);
    return r;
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
    if (hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) hex += 2;
    uint64_t raw[4] = {0, 0, 0, 0};
    for (int i = 0; i < 64; ++i) {
        const char c = hex[i];
        const uint64_t d = c >= '0' && c <= '9'   ? uint64_t(c - '0')
                           : c >= 'a' && c <= 'f' ? uint64_t(c - 'a' + 10)
                                                  : uint64_t(c - 'A' + 10);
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

// a^-1 by Fermat (a^(p-2)); the inverse of zero is zero.
constexpr Fp inv(const Fp& a) {
    const uint64_t e[4] = {kP[0] - 2, kP[1], kP[2], kP[3]};
    return pow(a, e);
}

struct Fp2 {
    Fp c0, c1;  // c0 + c1 * u, u^2 = -1

    static constexpr Fp2 zero() { return {Fp::zero(), Fp::zero()}; }
    static constexpr Fp2 one() { return {Fp::one(), Fp::zero()}; }
    constexpr bool isZero() const { return c0.isZero() && c1.isZero(); }
    constexpr bool operator==(const Fp2& o) const { return c0 == o.c0 && c1 == o.c1; }
    static constexpr Fp2 fromHex(const char* re, const char* im) {
        return {Fp::fromHex(re), Fp::fromHex(im)};
    }
};

constexpr Fp2 operator+(const Fp2& a, const Fp2& b) {
    return {a.c0 + b.c0, a.c1 + b.c1};
}
constexpr Fp2 operator-(const Fp2& a, const Fp2& b) {
    return {a.c0 - b.c0, a.c1 - b.c1};
}
constexpr Fp2 operator-(const Fp2& a) {
    return {-a.c0, -a.c1};
}

// Karatsuba: three base-field products.
constexpr Fp2 operator*(const Fp2& a, const Fp2& b) {
    const Fp v0 = a.c0 * b.c0;
    const Fp v1 = a.c1 * b.c1;
    return {v0 - v1, (a.c0 + a.c1) * (b.c0 + b.c1) - v0 - v1};
}

constexpr Fp2 operator*(const Fp2& a, const Fp& k) {
    return {a.c0 * k, a.c1 * k};
}

constexpr Fp2& operator+=(Fp2& a, const Fp2& b) {
    return a = a + b;
}
constexpr Fp2& operator-=(Fp2& a, const Fp2& b) {
    return a = a - b;
}
constexpr Fp2& operator*=(Fp2& a, const Fp2& b) {
    return a = a * b;
}

// (a0 + a1 u)^2 = (a0 + a1)(a0 - a1) + 2 a0 a1 u
constexpr Fp2 sqr(const Fp2& a) {
    const Fp t = a.c0 * a.c1;
    return {(a.c0 + a.c1) * (a.c0 - a.c1), t + t};
}

constexpr Fp2 dbl(const Fp2& a) {
    return {dbl(a.c0), dbl(a.c1)};
}
constexpr Fp2 conj(const Fp2& a) {
    return {a.c0, -a.c1};
}

// Multiplication by xi = 9 + u, the non-residue that defines Fp6 and the twist.
constexpr Fp2 mulByXi(const Fp2& a) {
    const Fp a0x8 = dbl(dbl(dbl(a.c0)));
    const Fp a1x8 = dbl(dbl(dbl(a.c1)));
    return {a0x8 + a.c0 - a.c1, a1x8 + a.c1 + a.c0};
}

constexpr Fp2 inv(const Fp2& a) {
    const Fp t = inv(sqr(a.c0) + sqr(a.c1));
    return {a.c0 * t, -(a.c1 * t)};
}

}  // namespace ethlib::crypto::bn128
