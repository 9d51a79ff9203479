/*
 * Multiplies an Fp12 element by a sparse line value and computes the p- and p^2-power Frobenius
 * maps on the BLS12-381 tower. The Frobenius maps read an element as six Fp2 coefficients of w^0
 * to w^5 and scale each one by a precomputed gamma constant.
 */
#include "ethlib/crypto/bls12_tower.hpp"

namespace ethlib::crypto::bls12 {
namespace {

// gamma_k_i = xi^(i (p^k - 1) / 6): the Frobenius map p^k sends w^i to gamma_k_i w^i.
constexpr Fp2 kGamma1[6] = {
    Fp2::one(),
    Fp2::fromHex("0x1904d3bf02bb0667c231beb4202c0d1f0fd603fd3cbd5f4f7b2443d784bab9c4f67ea53d63e7813"
                 "d8d0775ed92235fb8",
                 "0x00fc3e2b36c4e03288e9e902231f9fb854a14787b6c7b36fec0c8ec971f63c5f282d5ac14d6c7ec"
                 "22cf78a126ddc4af3"),
    Fp2::fromHex("0x0",
                 "0x1a0111ea397fe699ec02408663d4de85aa0d857d89759ad4897d29650fb85f9b409427eb4f49fff"
                 "d8bfd00000000aaac"),
    Fp2::fromHex("0x06af0e0437ff400b6831e36d6bd17ffe48395dabc2d3435e77f76e17009241c5ee67992f72ec05f"
                 "4c81084fbede3cc09",
                 "0x06af0e0437ff400b6831e36d6bd17ffe48395dabc2d3435e77f76e17009241c5ee67992f72ec05f"
                 "4c81084fbede3cc09"),
    Fp2::fromHex("0x1a0111ea397fe699ec02408663d4de85aa0d857d89759ad4897d29650fb85f9b409427eb4f49fff"
                 "d8bfd00000000aaad",
                 "0x0"),
    Fp2::fromHex("0x05b2cfd9013a5fd8df47fa6b48b1e045f39816240c0b8fee8beadf4d8e9c0566c63a3e6e257f873"
                 "29b18fae980078116",
                 "0x144e4211384586c16bd3ad4afa99cc9170df3560e77982d0db45f3536814f0bd5871c1908bd478c"
                 "d1ee605167ff82995"),
};
// For p^2 the constants lie in Fp.
constexpr Fp kGamma2[6] = {
    Fp::one(),
    Fp::fromHex(
        "0x5f19672fdf76ce51ba69c6076a0f77eaddb3a93be6f89688de17d813620a00022e01fffffffeffff"),
    Fp::fromHex(
        "0x5f19672fdf76ce51ba69c6076a0f77eaddb3a93be6f89688de17d813620a00022e01fffffffefffe"),
    Fp::fromHex("0x1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffff"
                "b9feffffffffaaaa"),
    Fp::fromHex("0x1a0111ea397fe699ec02408663d4de85aa0d857d89759ad4897d29650fb85f9b409427eb4f49fffd"
                "8bfd00000000aaac"),
    Fp::fromHex("0x1a0111ea397fe699ec02408663d4de85aa0d857d89759ad4897d29650fb85f9b409427eb4f49fffd"
                "8bfd00000000aaad"),
};

}  // namespace

// (a0 + a1 w)(b0 + b1 w) with b0 = l0 + l2 v and b1 = l3 v (w^2 = v), by Karatsuba.
Fp12 mulByLine(const Fp12& a, const Fp2& l0, const Fp2& l2, const Fp2& l3) {
    // t0 = a0 b0, where b0 = l0 + l2 v has no v^2 term.
    const Fp6 t0 = mulBy01(a.c0, l0, l2);
    // t1 = a1 b1, where b1 = l3 v has a single term.
    const Fp6 t1 = mulBy1(a.c1, l3);
    // Because w^2 = v, the c0 half is t0 + v t1; the c1 half is (a0 + a1)(b0 + b1) - t0 - t1, and
    // b0 + b1 = l0 + (l2 + l3) v keeps the sparse shape of b0.
    return {t0 + mulByV(t1), mulBy01(a.c0 + a.c1, l0, l2 + l3) - t0 - t1};
}

Fp12 frobenius(const Fp12& a) {
    // c0 holds w^0, w^2, w^4 and takes gamma 0, 2, 4; c1 holds w^1, w^3, w^5. gamma_1_0 is one, so
    // c0.c0 is only conjugated.
    return {{conj(a.c0.c0), conj(a.c0.c1) * kGamma1[2], conj(a.c0.c2) * kGamma1[4]},
            {conj(a.c1.c0) * kGamma1[1], conj(a.c1.c1) * kGamma1[3], conj(a.c1.c2) * kGamma1[5]}};
}

Fp12 frobenius2(const Fp12& a) {
    // The p^2 map fixes Fp2, so nothing is conjugated.
    return {{a.c0.c0, a.c0.c1 * kGamma2[2], a.c0.c2 * kGamma2[4]},
            {a.c1.c0 * kGamma2[1], a.c1.c1 * kGamma2[3], a.c1.c2 * kGamma2[5]}};
}

}  // namespace ethlib::crypto::bls12
