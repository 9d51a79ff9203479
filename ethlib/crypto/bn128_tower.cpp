/*
 * Supplies the alt_bn128 Fp12 operations that need curve constants: a sparse product with a line
 * value, the p, p^2 and p^3 Frobenius maps, and a plain power. Each Frobenius map reads an element
 * as Fp2 coefficients of w^0..w^5 in the header's order. It applies the Fp2 Frobenius to each
 * coefficient (conj for odd powers of p) and scales coefficient i by entry i of its table; entry 0
 * is one, so the constant term is never scaled.
 */
#include "ethlib/crypto/bn128_tower.hpp"

namespace ethlib::crypto::bn128 {
namespace {

// gamma_k_i = xi^(i (p^k - 1) / 6): the Frobenius map p^k sends w^i to gamma_k_i w^i.
constexpr Fp2 kGamma1[6] = {
    Fp2::one(),
    Fp2::fromHex("0x1284b71c2865a7dfe8b99fdd76e68b605c521e08292f2176d60b35dadcc9e470",
                 "0x246996f3b4fae7e6a6327cfe12150b8e747992778eeec7e5ca5cf05f80f362ac"),
    Fp2::fromHex("0x2fb347984f7911f74c0bec3cf559b143b78cc310c2c3330c99e39557176f553d",
                 "0x16c9e55061ebae204ba4cc8bd75a079432ae2a1d0b7c9dce1665d51c640fcba2"),
    Fp2::fromHex("0x063cf305489af5dcdc5ec698b6e2f9b9dbaae0eda9c95998dc54014671a0135a",
                 "0x07c03cbcac41049a0704b5a7ec796f2b21807dc98fa25bd282d37f632623b0e3"),
    Fp2::fromHex("0x05b54f5e64eea80180f3c0b75a181e84d33365f7be94ec72848a1f55921ea762",
                 "0x2c145edbe7fd8aee9f3a80b03b0b1c923685d2ea1bdec763c13b4711cd2b8126"),
    Fp2::fromHex("0x0183c1e74f798649e93a3661a4353ff4425c459b55aa1bd32ea2c810eab7692f",
                 "0x12acf2ca76fd0675a27fb246c7729f7db080cb99678e2ac024c6b8ee6e0c2c4b"),
};
// For p^2 the constants lie in Fp.
constexpr Fp kGamma2[6] = {
    Fp::one(),
    Fp::fromHex("0x30644e72e131a0295e6dd9e7e0acccb0c28f069fbb966e3de4bd44e5607cfd49"),
    Fp::fromHex("0x30644e72e131a0295e6dd9e7e0acccb0c28f069fbb966e3de4bd44e5607cfd48"),
    Fp::fromHex("0x30644e72e131a029b85045b68181585d97816a916871ca8d3c208c16d87cfd46"),
    Fp::fromHex("0x000000000000000059e26bcea0d48bacd4f263f1acdb5c4f5763473177fffffe"),
    Fp::fromHex("0x000000000000000059e26bcea0d48bacd4f263f1acdb5c4f5763473177ffffff"),
};
constexpr Fp2 kGamma3[6] = {
    Fp2::one(),
    Fp2::fromHex("0x19dc81cfcc82e4bbefe9608cd0acaa90894cb38dbe55d24ae86f7d391ed4a67f",
                 "0x00abf8b60be77d7306cbeee33576139d7f03a5e397d439ec7694aa2bf4c0c101"),
    Fp2::fromHex("0x0856e078b755ef0abaff1c77959f25ac805ffd3d5d6942d37b746ee87bdcfb6d",
                 "0x04f1de41b3d1766fa9f30e6dec26094f0fdf31bf98ff2631380cab2baaa586de"),
    Fp2::fromHex("0x2a275b6d9896aa4cdbf17f1dca9e5ea3bbd689a3bea870f45fcc8ad066dce9ed",
                 "0x28a411b634f09b8fb14b900e9507e9327600ecc7d8cf6ebab94d0cb3b2594c64"),
    Fp2::fromHex("0x0bc58c6611c08dab19bee0f7b5b2444ee633094575b06bcb0e1a92bc3ccbf066",
                 "0x23d5e999e1910a12feb0f6ef0cd21d04a44a9e08737f96e55fe3ed9d730c239f"),
    Fp2::fromHex("0x13c49044952c0905711699fa3b4d3f692ed68098967c84a5ebde847076261b43",
                 "0x16db366a59b1dd0b9fb1b2282a48633d3e2ddaea200280211f25041384282499"),
};

}  // namespace

Fp12 mulByLine(const Fp12& a, const Fp2& l0, const Fp2& l1, const Fp2& l3) {
    const Fp6 t0 = mulByFp2(a.c0, l0);
    // Because w^3 = v w, l1 w + l3 w^3 = (l1 + l3 v) w, so the w half of the line has Fp6
    // coefficients only at 1 and v, which mulBy01 handles.
    const Fp6 t1 = mulBy01(a.c1, l1, l3);
    // Karatsuba over w with w^2 = v: the w term reuses t0 and t1, so the product costs 3 + 5 + 5 =
    // 13 Fp2 products instead of the 18 of a full Fp12 multiplication.
    return {t0 + mulByV(t1), mulBy01(a.c0 + a.c1, l0 + l1, l3) - t0 - t1};
}

Fp12 frobenius(const Fp12& a) {
    return {{conj(a.c0.c0), conj(a.c0.c1) * kGamma1[2], conj(a.c0.c2) * kGamma1[4]},
            {conj(a.c1.c0) * kGamma1[1], conj(a.c1.c1) * kGamma1[3], conj(a.c1.c2) * kGamma1[5]}};
}

// a^(p^2) leaves Fp2 fixed, so no coefficient is conjugated and the scalings are by Fp constants
// only.
Fp12 frobenius2(const Fp12& a) {
    return {{a.c0.c0, a.c0.c1 * kGamma2[2], a.c0.c2 * kGamma2[4]},
            {a.c1.c0 * kGamma2[1], a.c1.c1 * kGamma2[3], a.c1.c2 * kGamma2[5]}};
}

Fp12 frobenius3(const Fp12& a) {
    return {{conj(a.c0.c0), conj(a.c0.c1) * kGamma3[2], conj(a.c0.c2) * kGamma3[4]},
            {conj(a.c1.c0) * kGamma3[1], conj(a.c1.c1) * kGamma3[3], conj(a.c1.c2) * kGamma3[5]}};
}

// Left-to-right square-and-multiply from the top bit of e[3] to bit 0 of e[0], always 256
// squarings; for e = 5, r goes a, a^2, a^5 over the last three bits 1, 0, 1, and e = 0 yields one.
Fp12 pow(const Fp12& a, const uint64_t e[4]) {
    Fp12 r = Fp12::one();
    for (int i = 3; i >= 0; --i) {
        for (int b = 63; b >= 0; --b) {
            r = sqr(r);
            if ((e[i] >> b) & 1) r = r * a;
        }
    }
    return r;
}

}  // namespace ethlib::crypto::bn128
