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

Fp6 inv(const Fp6& a) {
    const Fp2 t0 = sqr(a.c0) - mulByXi(a.c1 * a.c2);
    const Fp2 t1 = mulByXi(sqr(a.c2)) - a.c0 * a.c1;
    const Fp2 t2 = sqr(a.c1) - a.c0 * a.c2;
    const Fp2 den = a.c0 * t0 + mulByXi(a.c2 * t1 + a.c1 * t2);
    return mulByFp2({t0, t1, t2}, inv(den));
}

Fp12 operator*(const Fp12& a, const Fp12& b) {
    const Fp6 v0 = a.c0 * b.c0;
    const Fp6 v1 = a.c1 * b.c1;
    return {v0 + mulByV(v1), (a.c0 + a.c1) * (b.c0 + b.c1) - v0 - v1};
}

// (a0 + a1 w)^2 = (a0 + a1)(a0 + v a1) - t - v t + 2 t w, t = a0 a1
Fp12 sqr(const Fp12& a) {
    const Fp6 t = a.c0 * a.c1;
    return {(a.c0 + a.c1) * (a.c0 + mulByV(a.c1)) - t - mulByV(t), t + t};
}

namespace {

// (a0 + a1 s)^2 in Fp4 = Fp2[s] / (s^2 - xi).
inline void fp4Sqr(Fp2& c0, Fp2& c1, const Fp2& a0, const Fp2& a1) {
    const Fp2 t0 = sqr(a0);
    const Fp2 t1 = sqr(a1);
    c0 = t0 + mulByXi(t1);
    c1 = sqr(a0 + a1) - t0 - t1;
}

}  // namespace

// With s = w^3 (s^2 = xi), Fp12 = Fp4[w] / (w^3 - s) and a = A + B w + C w^2 where
// A = g0 + h1 s, B = h0 + g2 s, C = g1 + h2 s for a = (g0 + g1 v + g2 v^2) + (h0 + h1 v + h2 v^2)
// w. In the cyclotomic subgroup a^2 = (3A^2 - 2 conj(A)) + (3 s C^2 + 2 conj(B)) w
// + (3 B^2 - 2 conj(C)) w^2, conj being s -> -s.
Fp12 cyclotomicSqr(const Fp12& a) {
    const Fp2 &g0 = a.c0.c0, &g1 = a.c0.c1, &g2 = a.c0.c2;
    const Fp2 &h0 = a.c1.c0, &h1 = a.c1.c1, &h2 = a.c1.c2;
    Fp2 a0, a1, b0, b1, c0, c1;
    fp4Sqr(a0, a1, g0, h1);  // A^2
    fp4Sqr(b0, b1, h0, g2);  // B^2
    fp4Sqr(c0, c1, g1, h2);  // C^2
    auto triple = [](const Fp2& x) { return x + x + x; };
    Fp12 r;
    // A' = 3 A^2 - 2 conj(A)
    r.c0.c0 = triple(a0) - dbl(g0);
    r.c1.c1 = triple(a1) + dbl(h1);
    // B' = 3 s C^2 + 2 conj(B); s (c0 + c1 s) = xi c1 + c0 s
    r.c1.c0 = triple(mulByXi(c1)) + dbl(h0);
    r.c0.c2 = triple(c0) - dbl(g2);
    // C' = 3 B^2 - 2 conj(C)
    r.c0.c1 = triple(b0) - dbl(g1);
    r.c1.c2 = triple(b1) + dbl(h2);
    return r;
}

// 1 / (a0 + a1 w) = (a0 - a1 w) / (a0^2 - v a1^2)
Fp12 inv(const Fp12& a) {
    const Fp6 d = inv(sqr(a.c0) - mulByV(sqr(a.c1)));
    return {a.c0 * d, -(a.c1 * d)};
}

// (a0 + a1 w)(b0 + b1 w) with b0 = l0 + l2 v and b1 = l3 v (w^2 = v), by Karatsuba.
Fp12 mulByLine(const Fp12& a, const Fp2& l0, const Fp2& l2, const Fp2& l3) {
    const Fp6 t0 = mulBy01(a.c0, l0, l2);
    const Fp6 t1 = mulBy1(a.c1, l3);
    return {t0 + mulByV(t1), mulBy01(a.c0 + a.c1, l0, l2 + l3) - t0 - t1};
}

Fp12 frobenius(const Fp12& a) {
    return {{conj(a.c0.c0), conj(a.c0.c1) * kGamma1[2], conj(a.c0.c2) * kGamma1[4]},
            {conj(a.c1.c0) * kGamma1[1], conj(a.c1.c1) * kGamma1[3], conj(a.c1.c2) * kGamma1[5]}};
}

Fp12 frobenius2(const Fp12& a) {
    return {{a.c0.c0, a.c0.c1 * kGamma2[2], a.c0.c2 * kGamma2[4]},
            {a.c1.c0 * kGamma2[1], a.c1.c1 * kGamma2[3], a.c1.c2 * kGamma2[5]}};
}

}  // namespace ethlib::crypto::bls12
