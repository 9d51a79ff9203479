/*
 * The out-of-line Fp and Fp2 operations: inversion and the Legendre symbol hand the plain integer
 * (out of Montgomery form via toRaw) to GMP, square roots use exponentiation since p = 3 mod 4,
 * and the byte codec converts between big-endian bytes and limbs. Results go back into Montgomery
 * form by fromRaw.
 */
#include "ethlib/crypto/bls12_field.hpp"

#include <gmp.h>

namespace ethlib::crypto::bls12 {
namespace {

// (p + 1) / 4 and (p - 3) / 4, (p - 1) / 2, least significant limb first.
constexpr uint64_t kPPlus1Div4[6] = {0xee7fbfffffffeaab, 0x07aaffffac54ffff, 0xd9cc34a83dac3d89,
                                     0xd91dd2e13ce144af, 0x92c6e9ed90d2eb35, 0x0680447a8e5ff9a6};
// One less than kPPlus1Div4, so that in the Fp2 root a1 * a gives a^((p+1)/4) and a1^2 * a gives
// a^((p-1)/2).
constexpr uint64_t kPMinus3Div4[6] = {0xee7fbfffffffeaaa, 0x07aaffffac54ffff, 0xd9cc34a83dac3d89,
                                      0xd91dd2e13ce144af, 0x92c6e9ed90d2eb35, 0x0680447a8e5ff9a6};
constexpr uint64_t kPMinus1Div2[6] = {0xdcff7fffffffd555, 0x0f55ffff58a9ffff, 0xb39869507b587b12,
                                      0xb23ba5c279c2895f, 0x258dd3db21a5d66b, 0x0d0088f51cbff34d};

}  // namespace

Fp inv(const Fp& a) {
    // a is x R in Montgomery form; its inverse is x^-1 R = fromRaw(x^-1 mod p).
    uint64_t raw[6];
    a.toRaw(raw);
    mpz_t x, m, r;
    mpz_roinit_n(x, reinterpret_cast<const mp_limb_t*>(raw), 6);
    mpz_roinit_n(m, reinterpret_cast<const mp_limb_t*>(kP), 6);
    mpz_init(r);
    uint64_t out[6] = {0, 0, 0, 0, 0, 0};
    // mpz_invert returns 0 when x has no inverse (x zero), leaving out all zeros, so inv(0) is
    // zero; x and m borrow their limbs read-only, so only r is cleared.
    if (mpz_invert(r, x, m) != 0) mpz_export(out, nullptr, -1, 8, 0, 0, r);
    mpz_clear(r);
    return Fp::fromRaw(out);
}

bool isLexLargest(const Fp& a) {
    uint64_t raw[6];
    a.toRaw(raw);
    return limbsLess6(kPMinus1Div2, raw);
}

bool isSquare(const Fp& a) {
    uint64_t raw[6];
    a.toRaw(raw);
    mpz_t x, m;
    mpz_roinit_n(x, reinterpret_cast<const mp_limb_t*>(raw), 6);
    mpz_roinit_n(m, reinterpret_cast<const mp_limb_t*>(kP), 6);
    // The symbol is 0 for zero, so >= 0 counts zero as a square.
    return mpz_legendre(x, m) >= 0;
}

bool sqrt(const Fp& a, Fp& out) {
    const Fp r = pow(a, kPPlus1Div4);
    // For a non-square, r^2 equals -a instead, so this check is what rejects it.
    if (!(sqr(r) == a)) return false;
    out = r;
    return true;
}

// Adj and Rodriguez-Henriquez, "Square root computation over even extension fields" (2012),
// algorithm 9, for p = 3 mod 4.
bool sqrt(const Fp2& a, Fp2& out) {
    if (a.isZero()) {
        out = a;
        return true;
    }
    const Fp2 a1 = pow(a, kPMinus3Div4);
    const Fp2 alpha = sqr(a1) * a;  // a^((p-1)/2)
    const Fp2 x0 = a1 * a;          // a^((p+1)/4)
    const Fp2 minusOne{-Fp::one(), Fp::zero()};
    Fp2 x;
    // When a^((p-1)/2) is -1, u * x0 is the root.
    if (alpha == minusOne) {
        x = {-x0.c1, x0.c0};  // u * x0
    } else {
        x = pow(alpha + Fp2::one(), kPMinus1Div2) * x0;
    }
    if (!(sqr(x) == a)) return false;
    out = x;
    return true;
}

bool Fp::fromBytes(const uint8_t in[48], Fp& out) {
    uint64_t raw[6];
    for (int i = 0; i < 6; ++i) {
        uint64_t w = 0;
        // Limb i takes bytes 40 - 8i to 47 - 8i: limb 0 is the last eight bytes.
        for (int j = 0; j < 8; ++j) w = w << 8 | in[(5 - i) * 8 + j];
        raw[i] = w;
    }
    // Rejects values >= p, keeping Fp fully reduced.
    if (!limbsLess6(raw, kP)) return false;
    out = fromRaw(raw);
    return true;
}

void Fp::toBytes(uint8_t out[48]) const {
    uint64_t raw[6];
    toRaw(raw);
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 8; ++j) out[(5 - i) * 8 + j] = uint8_t(raw[i] >> (56 - 8 * j));
    }
}

}  // namespace ethlib::crypto::bls12
