#include "ethlib/crypto/bls12_pairing.hpp"

#include <vector>

namespace ethlib::crypto::bls12 {
namespace {

constexpr Fp2 kThreeB = curveB<Fp2>() + curveB<Fp2>() + curveB<Fp2>();
constexpr Fp kInv2 = Fp::fromHex(
    "0x0d0088f51cbff34d258dd3db21a5d66bb23ba5c279c2895fb39869507b587b120f55ffff58a9ffffdcff7fffffff"
    "d556");

struct Projective {
    Fp2 x, y, z;  // x / z, y / z
};

// A line through points of the twist, evaluated at a G1 point P after untwisting
// ((x, y) -> (x / w^2, y / w^3)) and scaled by w^3 and a factor in Fp2, which the final
// exponentiation removes, is c0 + c1 xP w^2 + c2 yP w^3; the steps return (c0, c1, c2).
using Line = std::array<Fp2, 3>;

// T <- 2T and the tangent line at T (Costello, Lange, Naehrig; Aranha et al. 2010): with
// lambda = 3 X^2 / (2 Y Z) the line times 2 Y Z is (3 b' Z^2 - Y^2) + 3 X^2 xP w^2 - 2 Y Z yP w^3.
Line doublingStep(Projective& t) {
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
    return {i, j + j + j, -h};
}

// T <- T + Q (Q affine) and the line through T and Q: with theta = Y - yQ Z and
// lambda = X - xQ Z, the line times lambda is (theta xQ - lambda yQ) - theta xP w^2 + lambda yP
// w^3.
Line additionStep(Projective& t, const G2Affine& q) {
    const Fp2 theta = t.y - q.y * t.z;
    const Fp2 lambda = t.x - q.x * t.z;
    const Fp2 c = sqr(theta);
    const Fp2 d = sqr(lambda);
    const Fp2 e = lambda * d;
    const Fp2 f = t.z * c;
    const Fp2 g = t.x * d;
    const Fp2 h = e + f - (g + g);
    const Fp2 l0 = theta * q.x - lambda * q.y;
    t.x = lambda * h;
    t.y = theta * (g - h) - t.y * e;
    t.z = t.z * e;
    return {l0, -theta, lambda};
}

Fp12 mul(const Fp12& f, const Line& l, const G1Affine& p) {
    return mulByLine(f, l[0], l[1] * p.x, l[2] * p.y);
}

// f^x (x negative) for f in the cyclotomic subgroup, where conj(f) = f^-1.
Fp12 expByX(const Fp12& f) {
    Fp12 r = f;
    for (int b = 62; b >= 0; --b) {
        r = cyclotomicSqr(r);
        if ((kXAbs >> b) & 1) r = r * f;
    }
    return conj(r);
}

}  // namespace

G2Prepared prepare(const G2Affine& q) {
    G2Prepared out;
    if (q.infinity) return out;
    out.lines.reserve(64 + 6);
    Projective t{q.x, q.y, Fp2::one()};
    for (int b = 62; b >= 0; --b) {
        out.lines.push_back(doublingStep(t));
        if ((kXAbs >> b) & 1) out.lines.push_back(additionStep(t, q));
    }
    return out;
}

Fp12 millerLoop(std::span<const PreparedPair> pairs) {
    std::vector<const PreparedPair*> act;
    act.reserve(pairs.size());
    for (const PreparedPair& in : pairs) {
        if (!in.p.infinity && !in.q->lines.empty()) act.push_back(&in);
    }
    Fp12 f = Fp12::one();
    if (act.empty()) return f;
    size_t line = 0;
    for (int b = 62; b >= 0; --b) {
        if (b != 62) f = sqr(f);
        for (const PreparedPair* a : act) f = mul(f, a->q->lines[line], a->p);
        ++line;
        if ((kXAbs >> b) & 1) {
            for (const PreparedPair* a : act) f = mul(f, a->q->lines[line], a->p);
            ++line;
        }
    }
    return conj(f);  // x < 0
}

Fp12 millerLoop(std::span<const PairingInput> pairs) {
    std::vector<G2Prepared> prepared;
    std::vector<PreparedPair> pp;
    prepared.reserve(pairs.size());
    pp.reserve(pairs.size());
    for (const PairingInput& in : pairs) {
        prepared.push_back(in.p.infinity ? G2Prepared{} : prepare(in.q));
        pp.push_back({in.p, &prepared.back()});
    }
    return millerLoop(std::span<const PreparedPair>(pp));
}

Fp12 finalExponentiation(const Fp12& f) {
    // Easy part: f^((p^6 - 1)(p^2 + 1)). The result lies in the cyclotomic subgroup, where
    // conjugation is inversion.
    Fp12 t = conj(f) * inv(f);
    t = frobenius2(t) * t;

    // Hard part: t^((x - 1)^2 (x + p) (x^2 + p^2 - 1) + 3).
    Fp12 a = expByX(t) * conj(t);  // t^(x - 1)
    a = expByX(a) * conj(a);       // t^((x - 1)^2)
    const Fp12 b = expByX(a) * frobenius(a);
    const Fp12 c = expByX(expByX(b)) * frobenius2(b) * conj(b);
    return c * cyclotomicSqr(t) * t;
}

Fp12 pairing(const G1Affine& p, const G2Affine& q) {
    const PairingInput in{p, q};
    return finalExponentiation(millerLoop({&in, 1}));
}

bool pairingProductIsOne(std::span<const PairingInput> pairs) {
    return finalExponentiation(millerLoop(pairs)).isOne();
}

bool pairingProductIsOne(std::span<const PreparedPair> pairs) {
    return finalExponentiation(millerLoop(pairs)).isOne();
}

}  // namespace ethlib::crypto::bls12
