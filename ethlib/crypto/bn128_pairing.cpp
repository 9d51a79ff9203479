#include "ethlib/crypto/bn128_pairing.hpp"

#include <vector>

namespace ethlib::crypto::bn128 {
namespace {

// The BN parameter x.
constexpr uint64_t kX = 0x44e992b44a6909f1;

// x in non-adjacent form, most significant digit first.
constexpr int8_t kXNaf[] = {1, 0,  0, 0,  1, 0,  1, 0, 0, -1, 0, 1, 0, 1, 0, -1, 0,  0, 1, 0, 1,
                            0, -1, 0, -1, 0, -1, 0, 1, 0, 0,  0, 1, 0, 0, 1, 0,  1,  0, 1, 0, -1,
                            0, 1,  0, 0,  1, 0,  0, 0, 0, 1,  0, 1, 0, 0, 0, 0,  -1, 0, 0, 0, 1};

template <size_t N>
constexpr u128 nafValue(const int8_t (&digits)[N]) {
    u128 v = 0;
    for (int8_t d : digits) v = 2 * v + u128(d);  // wraps through negatives harmlessly
    return v;
}

// 6x + 2 in non-adjacent form, most significant digit first (66 digits, the first one 1).
constexpr int8_t kAteLoop[] = {1, 0,  -1, 0, 1,  0, 0,  0,  -1, 0, -1, 0, 0,  0,  -1, 0, 1,
                               0, -1, 0,  0, -1, 0, 0,  0,  0,  0, 1,  0, 0,  -1, 0,  1, 0,
                               0, -1, 0,  0, 0,  0, -1, 0,  1,  0, 0,  0, -1, 0,  -1, 0, 0,
                               1, 0,  0,  0, -1, 0, 0,  -1, 0,  1, 0,  1, 0,  0,  0};

static_assert(nafValue(kXNaf) == kX);
static_assert(nafValue(kAteLoop) == 6 * u128(kX) + 2);

constexpr Fp2 kThreeB = curveB<Fp2>() + curveB<Fp2>() + curveB<Fp2>();
constexpr Fp kInv2 =
    Fp::fromHex("0x183227397098d014dc2822db40c0ac2ecbc0b548b438e5469e10460b6c3e7ea4");

// Frobenius on the twist: pi(x, y) = (conj(x) g12, conj(y) g13), pi^2(x, y) = (x g22, y g23),
// with g_k_i = xi^(i (p^k - 1) / 6).
constexpr Fp2 kG12 =
    Fp2::fromHex("0x2fb347984f7911f74c0bec3cf559b143b78cc310c2c3330c99e39557176f553d",
                 "0x16c9e55061ebae204ba4cc8bd75a079432ae2a1d0b7c9dce1665d51c640fcba2");
constexpr Fp2 kG13 =
    Fp2::fromHex("0x063cf305489af5dcdc5ec698b6e2f9b9dbaae0eda9c95998dc54014671a0135a",
                 "0x07c03cbcac41049a0704b5a7ec796f2b21807dc98fa25bd282d37f632623b0e3");
constexpr Fp kG22 =
    Fp::fromHex("0x30644e72e131a0295e6dd9e7e0acccb0c28f069fbb966e3de4bd44e5607cfd48");
constexpr Fp kG23 =
    Fp::fromHex("0x30644e72e131a029b85045b68181585d97816a916871ca8d3c208c16d87cfd46");

struct Projective {
    Fp2 x, y, z;  // x / z, y / z
};

// A line through points of the twist, evaluated at a G1 point after untwisting:
// l0 + l1 w + l3 w^3 (up to a factor in Fp2, which the final exponentiation removes).
struct Line {
    Fp2 l0, l1, l3;
};

// T <- 2T and the tangent line at T (Costello, Lange, Naehrig; Aranha et al. 2010).
Line doublingStep(Projective& t, const G1Affine& p) {
    const Fp2 a = (t.x * t.y) * kInv2;
    const Fp2 b = sqr(t.y);
    const Fp2 c = sqr(t.z);
    const Fp2 e = kThreeB * c;
    const Fp2 f = e + e + e;
    const Fp2 g = (b + f) * kInv2;
    const Fp2 h = sqr(t.y + t.z) - (b + c);
    const Fp2 i = e - b;
    const Fp2 j = sqr(t.x);
    const Fp2 e2 = sqr(e);
    t.x = a * (b - f);
    t.y = sqr(g) - (e2 + e2 + e2);
    t.z = b * h;
    return {-(h * p.y), (j + j + j) * p.x, i};
}

// T <- T + Q (Q affine) and the line through T and Q.
Line additionStep(Projective& t, const G2Affine& q, const G1Affine& p) {
    const Fp2 theta = t.y - q.y * t.z;
    const Fp2 lambda = t.x - q.x * t.z;
    const Fp2 c = sqr(theta);
    const Fp2 d = sqr(lambda);
    const Fp2 e = lambda * d;
    const Fp2 f = t.z * c;
    const Fp2 g = t.x * d;
    const Fp2 h = e + f - (g + g);
    const Fp2 l3 = theta * q.x - lambda * q.y;
    t.x = lambda * h;
    t.y = theta * (g - h) - t.y * e;
    t.z = t.z * e;
    return {lambda * p.y, -(theta * p.x), l3};
}

Fp12 mul(const Fp12& f, const Line& l) {
    return mulByLine(f, l.l0, l.l1, l.l3);
}

// f^x for f in the cyclotomic subgroup, where conj(f) = f^-1.
Fp12 expByX(const Fp12& f) {
    const Fp12 fInv = conj(f);
    Fp12 r = f;
    for (size_t i = 1; i < sizeof(kXNaf); ++i) {
        r = cyclotomicSqr(r);
        if (kXNaf[i] == 1) r = r * f;
        if (kXNaf[i] == -1) r = r * fInv;
    }
    return r;
}

}  // namespace

Fp12 millerLoop(std::span<const PairingInput> pairs) {
    struct Active {
        G1Affine p;
        G2Affine q, negQ;
        Projective t;
    };
    std::vector<Active> act;
    act.reserve(pairs.size());
    for (const PairingInput& in : pairs) {
        if (in.p.infinity || in.q.infinity) continue;
        act.push_back({in.p, in.q, {in.q.x, -in.q.y, false}, {in.q.x, in.q.y, Fp2::one()}});
    }
    Fp12 f = Fp12::one();
    if (act.empty()) return f;

    constexpr int n = int(sizeof(kAteLoop));
    for (int i = 1; i < n; ++i) {
        if (i > 1) f = sqr(f);
        for (Active& a : act) f = mul(f, doublingStep(a.t, a.p));
        if (kAteLoop[i] == 1) {
            for (Active& a : act) f = mul(f, additionStep(a.t, a.q, a.p));
        } else if (kAteLoop[i] == -1) {
            for (Active& a : act) f = mul(f, additionStep(a.t, a.negQ, a.p));
        }
    }
    for (Active& a : act) {
        // Q1 = pi(Q), Q2 = -pi^2(Q)
        const G2Affine q1{conj(a.q.x) * kG12, conj(a.q.y) * kG13, false};
        const G2Affine q2{a.q.x * kG22, -(a.q.y * kG23), false};
        f = mul(f, additionStep(a.t, q1, a.p));
        f = mul(f, additionStep(a.t, q2, a.p));
    }
    return f;
}

Fp12 finalExponentiation(const Fp12& f) {
    // Easy part: f^((p^6 - 1)(p^2 + 1)). The result lies in the cyclotomic subgroup, where
    // conjugation is inversion.
    Fp12 t = conj(f) * inv(f);
    t = frobenius2(t) * t;

    // Hard part: t^((p^4 - p^2 + 1) / r) = t^(l0 + l1 p + l2 p^2 + l3 p^3).
    const Fp12 fx = expByX(t);
    const Fp12 fx2 = expByX(fx);
    const Fp12 fx3 = expByX(fx2);
    const Fp12 y0 = frobenius(t) * frobenius2(t) * frobenius3(t);
    const Fp12 y1 = conj(t);
    const Fp12 y2 = frobenius2(fx2);
    const Fp12 y3 = conj(frobenius(fx));
    const Fp12 y4 = conj(fx * frobenius(fx2));
    const Fp12 y5 = conj(fx2);
    const Fp12 y6 = conj(fx3 * frobenius(fx3));
    Fp12 t0 = cyclotomicSqr(y6) * y4 * y5;
    Fp12 t1 = y3 * y5 * t0;
    t0 = t0 * y2;
    t1 = cyclotomicSqr(cyclotomicSqr(t1) * t0);
    t0 = t1 * y1;
    t1 = t1 * y0;
    return cyclotomicSqr(t0) * t1;
}

Fp12 pairing(const G1Affine& p, const G2Affine& q) {
    const PairingInput in{p, q};
    return finalExponentiation(millerLoop({&in, 1}));
}

bool pairingProductIsOne(std::span<const PairingInput> pairs) {
    return finalExponentiation(millerLoop(pairs)).isOne();
}

}  // namespace ethlib::crypto::bn128
