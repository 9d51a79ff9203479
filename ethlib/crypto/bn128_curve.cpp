/*
 * Implements the twist endomorphism psi and the fast G2 subgroup test. isInG2Subgroup compares t
 * (psi(q) - q) with psi^2(q) - q.
 */
#include "ethlib/crypto/bn128_curve.hpp"

namespace ethlib::crypto::bn128 {

namespace {

constexpr Fp2 kG12 =
    Fp2::fromHex("0x2fb347984f7911f74c0bec3cf559b143b78cc310c2c3330c99e39557176f553d",
                 "0x16c9e55061ebae204ba4cc8bd75a079432ae2a1d0b7c9dce1665d51c640fcba2");
constexpr Fp2 kG13 =
    Fp2::fromHex("0x063cf305489af5dcdc5ec698b6e2f9b9dbaae0eda9c95998dc54014671a0135a",
                 "0x07c03cbcac41049a0704b5a7ec796f2b21807dc98fa25bd282d37f632623b0e3");

// t = 6x^2 + 1
constexpr uint64_t kTrace[4] = {0xf83e9682e87cfd47, 0x6f4d8248eeb859fb, 0, 0};

}  // namespace

G2 psi(const G2& q) {
    // z is conjugated but not scaled: conjugation is a field automorphism, so conj(X) / conj(Z)^2
    // equals conj(X / Z^2).
    return {conj(q.x) * kG12, conj(q.y) * kG13, conj(q.z)};
}

bool isInG2Subgroup(const G2Affine& q) {
    if (q.infinity) return true;
    const G2 j = G2::fromAffine(q);
    const G2 minusQ = neg(j);
    const G2 psiQ = psi(j);
    const G2 lhs = scalarMul(add(psiQ, minusQ), kTrace);
    const G2 rhs = add(psi(psiQ), minusQ);
    return samePoint(lhs, rhs);
}

}  // namespace ethlib::crypto::bn128
