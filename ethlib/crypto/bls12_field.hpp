#pragma once
// Base fields of BLS12-381, for the EIP-2537 precompiles and the KZG point evaluation (EIP-4844).
//
// Fp:  integers modulo the 381-bit prime p, kept in Montgomery form (a * 2^384 mod p) on six
//      64-bit limbs, least significant first, always fully reduced (< p), so equality is limb
//      equality.
// Fp2: Fp[u] / (u^2 + 1), elements c0 + c1 * u.
//
// Arithmetic is constexpr and header-only so that the tower and curve code above inline it;
// inversion, square roots and the quadratic character live in bls12_field.cpp. Values are plain
// trivially copyable structs; nothing throws.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "common/hex.hpp"
#include "ethlib/crypto/ext_field.hpp"

namespace ethlib::crypto::bls12 {

using u128 = unsigned __int128;

// The field modulus p, least significant limb first.
inline constexpr uint64_t kP[6] = {0xb9feffffffffaaab, 0x1eabfffeb153ffff, 0x6730d2a0f6b0f624,
                                   0x64774b84f38512bf, 0x4b1ba7b6434bacd7, 0x1a0111ea397fe69a};
// -p^-1 mod 2^64, for Montgomery reduction.
inline constexpr uint64_t kPInv = 0x89f3fffcfffcfffd;
// 2^768 mod p: multiplying by it (Montgomery) converts into Montgomery form.
inline constexpr uint64_t kR2[6] = {0xf4df1f341c341746, 0x0a76e6a609d104f1, 0x8de5476c4c95b6d5,
                                    0x67eb88a9939d83c0, 0x9a793e85b519952d, 0x11988fe592cae3aa};
// 2^384 mod p: the Montgomery form of 1.
inline constexpr uint64_t kOne[6] = {0x760900000002fffd, 0xebf4000bc40c0002, 0x5f48985753c758ba,
                                     0x77ce585370525745, 0x5c071a97a256ec6d, 0x15f65ec3fa80e493};

// a < b for 384-bit little-endian limb arrays.
constexpr bool limbsLess6(const uint64_t a[6], const uint64_t b[6]) {
    for (int i = 5; i >= 0; --i) {
        if (a[i] != b[i]) return a[i] < b[i];
    }
    return false;
}

struct Fp {
    uint64_t v[6];

    static constexpr Fp zero() { return {{0, 0, 0, 0, 0, 0}}; }
    static constexpr Fp one() { return {{kOne[0], kOne[1], kOne[2], kOne[3], kOne[4], kOne[5]}}; }

    constexpr bool isZero() const { return (v[0] | v[1] | v[2] | v[3] | v[4] | v[5]) == 0; }
    constexpr bool operator==(const Fp& o) const {
        return ((v[0] ^ o.v[0]) | (v[1] ^ o.v[1]) | (v[2] ^ o.v[2]) | (v[3] ^ o.v[3]) |
                (v[4] ^ o.v[4]) | (v[5] ^ o.v[5])) == 0;
    }

    // From an ordinary integer given as limbs; the caller guarantees raw < p.
    static constexpr Fp fromRaw(const uint64_t raw[6]);
    static constexpr Fp fromU64(uint64_t x) {
        const uint64_t raw[6] = {x, 0, 0, 0, 0, 0};
        return fromRaw(raw);
    }
    // From up to 96 hex digits (optionally 0x-prefixed), for constants; the value must be < p.
    static constexpr Fp fromHex(std::string_view hex);
    // The ordinary integer (out of Montgomery form).
    constexpr void toRaw(uint64_t out[6]) const;

    // Big-endian 48-byte encoding. fromBytes fails (returns false) when the value is >= p.
    static bool fromBytes(const uint8_t in[48], Fp& out);
    void toBytes(uint8_t out[48]) const;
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

// r = a + b over six limbs; returns the carry.
constexpr unsigned char add6(uint64_t r[6], const uint64_t a[6], const uint64_t b[6]) {
    unsigned char c = 0;
    r[0] = addc(a[0], b[0], c, c);
    r[1] = addc(a[1], b[1], c, c);
    r[2] = addc(a[2], b[2], c, c);
    r[3] = addc(a[3], b[3], c, c);
    r[4] = addc(a[4], b[4], c, c);
    r[5] = addc(a[5], b[5], c, c);
    return c;
}

// r = a - b over six limbs; returns the borrow.
constexpr unsigned char sub6(uint64_t r[6], const uint64_t a[6], const uint64_t b[6]) {
    unsigned char c = 0;
    r[0] = subb(a[0], b[0], c, c);
    r[1] = subb(a[1], b[1], c, c);
    r[2] = subb(a[2], b[2], c, c);
    r[3] = subb(a[3], b[3], c, c);
    r[4] = subb(a[4], b[4], c, c);
    r[5] = subb(a[5], b[5], c, c);
    return c;
}

// Brings a value < 2p below p, without branches (the outcome depends on the data).
constexpr void reduceOnce(uint64_t a[6]) {
    uint64_t t[6] = {0, 0, 0, 0, 0, 0};
    const bool keep = sub6(t, a, kP) != 0;  // a < p
    for (int i = 0; i < 6; ++i) a[i] = keep ? a[i] : t[i];
}

// Montgomery product a * b * 2^-384 mod p: CIOS with the "no carry" shortcut, which holds because
// the top limb of p is below 2^63 - 1 (the running value never needs a seventh word).
constexpr void montMul(uint64_t r[6], const uint64_t a[6], const uint64_t b[6]) {
    uint64_t t[6] = {0, 0, 0, 0, 0, 0};
#pragma GCC unroll 6
    for (int i = 0; i < 6; ++i) {
        const uint64_t bi = b[i];
        u128 s = u128(a[0]) * bi + t[0];
        uint64_t hiA = uint64_t(s >> 64);
        const uint64_t t0 = uint64_t(s);
        const uint64_t m = t0 * kPInv;
        u128 c = u128(m) * kP[0] + t0;
        uint64_t hiC = uint64_t(c >> 64);
#pragma GCC unroll 5
        for (int j = 1; j < 6; ++j) {
            s = u128(a[j]) * bi + t[j] + hiA;
            hiA = uint64_t(s >> 64);
            c = u128(m) * kP[j] + uint64_t(s) + hiC;
            hiC = uint64_t(c >> 64);
            t[j - 1] = uint64_t(c);
        }
        t[5] = hiC + hiA;
    }
    reduceOnce(t);
    for (int i = 0; i < 6; ++i) r[i] = t[i];
}

}  // namespace detail

constexpr Fp operator+(const Fp& a, const Fp& b) {
    Fp r{};
    detail::add6(r.v, a.v, b.v);  // both < p < 2^381: no carry out
    detail::reduceOnce(r.v);
    return r;
}

constexpr Fp operator-(const Fp& a, const Fp& b) {
    Fp r{};
    const uint64_t mask = 0 - uint64_t(detail::sub6(r.v, a.v, b.v));
    const uint64_t pm[6] = {kP[0] & mask, kP[1] & mask, kP[2] & mask,
                            kP[3] & mask, kP[4] & mask, kP[5] & mask};
    detail::add6(r.v, r.v, pm);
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

constexpr Fp Fp::fromRaw(const uint64_t raw[6]) {
    Fp r{};
    detail::montMul(r.v, raw, kR2);
    return r;
}

constexpr void Fp::toRaw(uint64_t out[6]) const {
    const uint64_t unit[6] = {1, 0, 0, 0, 0, 0};
    detail::montMul(out, v, unit);
}

constexpr Fp Fp::fromHex(std::string_view hex) {
    if (brivane::hex::hasPrefix(hex)) hex.remove_prefix(2);
    uint64_t raw[6] = {0, 0, 0, 0, 0, 0};
    for (char c : hex) {
        const uint64_t d = uint64_t(brivane::hex::digitValue(c));
        for (int i = 5; i > 0; --i) raw[i] = raw[i] << 4 | raw[i - 1] >> 60;
        raw[0] = raw[0] << 4 | d;
    }
    return fromRaw(raw);
}

// The ordinary integer's lowest bit ("sgn0" of the hash-to-curve maps, the sign of a compressed
// point's y is a comparison instead).
constexpr bool isOdd(const Fp& a) {
    uint64_t raw[6];
    a.toRaw(raw);
    return raw[0] & 1;
}

// a^e for an exponent given as six limbs (square and multiply, most significant bit first).
constexpr Fp pow(const Fp& a, const uint64_t e[6]) {
    Fp r = Fp::one();
    bool started = false;
    for (int i = 5; i >= 0; --i) {
        for (int b = 63; b >= 0; --b) {
            if (started) r = sqr(r);
            if ((e[i] >> b) & 1) {
                r = started ? r * a : a;
                started = true;
            }
        }
    }
    return r;
}

// a^-1 (by GMP's extended gcd, far faster than a^(p-2)); the inverse of zero is zero.
Fp inv(const Fp& a);
// Whether a is the larger of a and -a as integers (a > (p - 1) / 2): the sign of y in the
// compressed point encoding of BLS12-381.
bool isLexLargest(const Fp& a);
// Whether a is a square in Fp (zero counts as a square), by GMP's Legendre symbol.
bool isSquare(const Fp& a);
// A square root of a when a is a square (a^((p+1)/4), as p = 3 mod 4); false otherwise.
bool sqrt(const Fp& a, Fp& out);

using Fp2 = ext::Fp2<Fp>;

namespace detail {

// p^2, least significant limb first.
inline constexpr uint64_t kP2[12] = {0x26aa00001c718e39, 0x7ced6b1d76382eab, 0x162c338362113cfd,
                                     0x66bf91ed3e71b743, 0x292e85a87091a049, 0x1d68619c86185c7b,
                                     0xf53149330978ef01, 0x50a62cfd16ddca6e, 0x66e59e49349e8bd0,
                                     0xe2dc90e50e7046b4, 0x4bd278eaa22f25e9, 0x02a437a4b8c35fc7};

// The full 768-bit product a * b (a, b below 2^382).
constexpr void mulWide(uint64_t r[12], const uint64_t a[6], const uint64_t b[6]) {
    for (int i = 0; i < 12; ++i) r[i] = 0;
#pragma GCC unroll 6
    for (int i = 0; i < 6; ++i) {
        uint64_t carry = 0;
#pragma GCC unroll 6
        for (int j = 0; j < 6; ++j) {
            const u128 s = u128(a[i]) * b[j] + r[i + j] + carry;
            r[i + j] = uint64_t(s);
            carry = uint64_t(s >> 64);
        }
        r[i + 6] = carry;
    }
}

// Montgomery reduction t * 2^-384 mod p of a 768-bit t below p * 2^384 (t is overwritten).
constexpr void montRedc(uint64_t out[6], uint64_t t[12]) {
    uint64_t top = 0;
#pragma GCC unroll 6
    for (int i = 0; i < 6; ++i) {
        const uint64_t m = t[i] * kPInv;
        uint64_t carry = 0;
#pragma GCC unroll 6
        for (int j = 0; j < 6; ++j) {
            const u128 s = u128(m) * kP[j] + t[i + j] + carry;
            t[i + j] = uint64_t(s);
            carry = uint64_t(s >> 64);
        }
        const u128 s = u128(t[i + 6]) + carry + top;
        t[i + 6] = uint64_t(s);
        top = uint64_t(s >> 64);
    }
    for (int i = 0; i < 6; ++i) out[i] = t[6 + i];
    reduceOnce(out);
}

}  // namespace detail

// Fp2 product with lazy reduction: the three Karatsuba products at full width and two
// Montgomery reductions instead of three (c0 = a0 b0 - a1 b1 + p^2 stays positive and below
// p * 2^384, as does c1 = a0 b1 + a1 b0). Preferred by overload resolution to the generic
// template of ext_field.hpp.
constexpr Fp2 operator*(const Fp2& a, const Fp2& b) {
    uint64_t v0[12], v1[12], v2[12], sa[6], sb[6];
    detail::mulWide(v0, a.c0.v, b.c0.v);
    detail::mulWide(v1, a.c1.v, b.c1.v);
    detail::add6(sa, a.c0.v, a.c1.v);  // below 2p: no carry
    detail::add6(sb, b.c0.v, b.c1.v);
    detail::mulWide(v2, sa, sb);
    unsigned char borrow = 0, carry = 0;
    for (int i = 0; i < 12; ++i) v2[i] = detail::subb(v2[i], v0[i], borrow, borrow);
    borrow = 0;
    for (int i = 0; i < 12; ++i) v2[i] = detail::subb(v2[i], v1[i], borrow, borrow);
    borrow = 0;
    for (int i = 0; i < 12; ++i) v0[i] = detail::subb(v0[i], v1[i], borrow, borrow);
    const uint64_t mask = 0 - uint64_t(borrow);
    for (int i = 0; i < 12; ++i) v0[i] = detail::addc(v0[i], detail::kP2[i] & mask, carry, carry);
    Fp2 r{};
    detail::montRedc(r.c0.v, v0);
    detail::montRedc(r.c1.v, v2);
    return r;
}
constexpr Fp2& operator*=(Fp2& a, const Fp2& b) {
    return a = a * b;
}

// Multiplication by xi = 1 + u, the non-residue that defines Fp6 and the twist.
constexpr Fp2 mulByXi(const Fp2& a) {
    return {a.c0 - a.c1, a.c0 + a.c1};
}

// a^e for an exponent given as six limbs.
constexpr Fp2 pow(const Fp2& a, const uint64_t e[6]) {
    Fp2 r = Fp2::one();
    for (int i = 5; i >= 0; --i) {
        for (int b = 63; b >= 0; --b) {
            r = sqr(r);
            if ((e[i] >> b) & 1) r = r * a;
        }
    }
    return r;
}

// A square is a square in Fp2 exactly when its norm c0^2 + c1^2 is a square in Fp.
inline bool isSquare(const Fp2& a) {
    return isSquare(sqr(a.c0) + sqr(a.c1));
}
// A square root of a when a is a square; false otherwise.
bool sqrt(const Fp2& a, Fp2& out);

// sgn0 of the hash-to-curve maps (RFC 9380, 4.1): the parity of c0, or of c1 when c0 is zero.
inline bool sgn0(const Fp2& a) {
    return isOdd(a.c0) || (a.c0.isZero() && isOdd(a.c1));
}

}  // namespace ethlib::crypto::bls12
