#include "ethlib/crypto/bn128_curve.hpp"

namespace ethlib::crypto::bn128 {

int wnaf5(int8_t digits[258], const uint64_t k[4]) {
    uint64_t t[5] = {k[0], k[1], k[2], k[3], 0};
    int n = 0;
    while ((t[0] | t[1] | t[2] | t[3] | t[4]) != 0) {
        int d = 0;
        if (t[0] & 1) {
            d = int(t[0] & 31);
            if (d >= 16) d -= 32;
            // t -= d: clears the low five bits, so the next four digits are zero.
            if (d > 0) {
                u128 borrow = uint64_t(d);
                for (int i = 0; i < 5 && borrow; ++i) {
                    const u128 x = u128(t[i]) - borrow;
                    t[i] = uint64_t(x);
                    borrow = (x >> 64) & 1;
                }
            } else {
                u128 carry = uint64_t(-d);
                for (int i = 0; i < 5 && carry; ++i) {
                    const u128 x = u128(t[i]) + carry;
                    t[i] = uint64_t(x);
                    carry = x >> 64;
                }
            }
        }
        digits[n++] = int8_t(d);
        for (int i = 0; i < 4; ++i) t[i] = t[i] >> 1 | t[i + 1] << 63;
        t[4] >>= 1;
    }
    return n;
}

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
