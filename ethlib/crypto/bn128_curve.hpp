#pragma once
// The alt_bn128 groups:
//   G1: y^2 = x^3 + 3 over Fp (prime order r, cofactor 1);
//   G2: the order-r subgroup of the sextic twist y^2 = x^3 + 3 / (9 + u) over Fp2.
// Points are Jacobian (X, Y, Z) for x = X / Z^2, y = Y / Z^3 with Z = 0 for the point at infinity;
// the same formulas serve both groups (the curve coefficient a is 0 in both).

#include <cstdint>

#include "ethlib/crypto/bn128_field.hpp"

namespace ethlib::crypto::bn128 {

template <class F>
struct Affine {
    F x, y;
    bool infinity = false;
};

template <class F>
struct Jacobian {
    F x, y, z;

    static constexpr Jacobian infinity() { return {F::one(), F::one(), F::zero()}; }
    static constexpr Jacobian fromAffine(const Affine<F>& a) {
        return a.infinity ? infinity() : Jacobian{a.x, a.y, F::one()};
    }
    constexpr bool isInfinity() const { return z.isZero(); }
};

using G1 = Jacobian<Fp>;
using G2 = Jacobian<Fp2>;
using G1Affine = Affine<Fp>;
using G2Affine = Affine<Fp2>;

// The curve coefficient b of each group's curve.
template <class F>
constexpr F curveB();
template <>
constexpr Fp curveB<Fp>() {
    return Fp::fromU64(3);
}
template <>
constexpr Fp2 curveB<Fp2>() {
    // 3 / (9 + u)
    return Fp2::fromHex("0x2b149d40ceb8aaae81be18991be06ac3b5b4c5e559dbefa33267e6dc24a138e5",
                        "0x009713b03af0fed4cd2cafadeed8fdf4a74fa084e52d1852e4a2bd0685c315d2");
}

template <class F>
bool isOnCurve(const Affine<F>& a) {
    return a.infinity || sqr(a.y) == sqr(a.x) * a.x + curveB<F>();
}

template <class F>
Jacobian<F> neg(const Jacobian<F>& a) {
    return {a.x, -a.y, a.z};
}

// dbl-2009-l
template <class F>
Jacobian<F> dbl(const Jacobian<F>& p) {
    const F a = sqr(p.x);
    const F b = sqr(p.y);
    const F c = sqr(b);
    const F d = dbl(sqr(p.x + b) - a - c);
    const F e = dbl(a) + a;
    const F f = sqr(e);
    Jacobian<F> r;
    r.x = f - dbl(d);
    r.y = e * (d - r.x) - dbl(dbl(dbl(c)));
    r.z = dbl(p.y * p.z);
    return r;
}

// add-2007-bl, with the cases of equal, opposite and infinite operands.
template <class F>
Jacobian<F> add(const Jacobian<F>& p, const Jacobian<F>& q) {
    if (p.isInfinity()) return q;
    if (q.isInfinity()) return p;
    const F z1z1 = sqr(p.z);
    const F z2z2 = sqr(q.z);
    const F u1 = p.x * z2z2;
    const F u2 = q.x * z1z1;
    const F s1 = p.y * q.z * z2z2;
    const F s2 = q.y * p.z * z1z1;
    const F h = u2 - u1;
    const F rr = dbl(s2 - s1);
    if (h.isZero()) {
        if (rr.isZero()) return dbl(p);
        return Jacobian<F>::infinity();
    }
    const F i = sqr(dbl(h));
    const F j = h * i;
    const F v = u1 * i;
    Jacobian<F> r;
    r.x = sqr(rr) - j - dbl(v);
    r.y = rr * (v - r.x) - dbl(s1 * j);
    r.z = (sqr(p.z + q.z) - z1z1 - z2z2) * h;
    return r;
}

template <class F>
Affine<F> toAffine(const Jacobian<F>& p) {
    if (p.isInfinity()) return {F::zero(), F::zero(), true};
    const F zi = inv(p.z);
    const F zi2 = sqr(zi);
    return {p.x * zi2, p.y * zi2 * zi, false};
}

// Signed window-5 NAF of a 256-bit scalar (four limbs, least significant first): digits are 0 or
// odd in [-15, 15], least significant first. Returns the number of digits (at most 257).
int wnaf5(int8_t digits[258], const uint64_t k[4]);

// k * p for a 256-bit scalar k, by the window-5 NAF.
template <class F>
Jacobian<F> scalarMul(const Jacobian<F>& p, const uint64_t k[4]) {
    Jacobian<F> table[8];  // p, 3p, 5p, ..., 15p
    table[0] = p;
    const Jacobian<F> p2 = dbl(p);
    for (int i = 1; i < 8; ++i) table[i] = add(table[i - 1], p2);
    int8_t digits[258];
    const int n = wnaf5(digits, k);
    Jacobian<F> r = Jacobian<F>::infinity();
    for (int i = n - 1; i >= 0; --i) {
        r = dbl(r);
        const int d = digits[i];
        if (d > 0) r = add(r, table[d / 2]);
        if (d < 0) r = add(r, neg(table[-d / 2]));
    }
    return r;
}

// The endomorphism psi of the twist (untwist, p-power Frobenius, twist):
// psi(x, y) = (conj(x) g12, conj(y) g13) with g1i = xi^(i (p - 1) / 6); on G2 it is
// multiplication by p.
G2 psi(const G2& q);

// EIP-197: a G2 input must lie in the order-r subgroup, i.e. r * q is the point at infinity.
// psi satisfies psi^2 - t psi + p = 0 on every point of the twist (t = 6x^2 + 1, the trace of
// the curve, so r = p + 1 - t), hence r q = t (psi(q) - q) - (psi^2(q) - q): the test multiplies
// by the 127-bit t instead of the 254-bit r.
bool isInG2Subgroup(const G2Affine& q);

// Whether two Jacobian points are the same point.
template <class F>
bool samePoint(const Jacobian<F>& a, const Jacobian<F>& b) {
    if (a.isInfinity() || b.isInfinity()) return a.isInfinity() && b.isInfinity();
    const F za2 = sqr(a.z), zb2 = sqr(b.z);
    return a.x * zb2 == b.x * za2 && a.y * zb2 * b.z == b.y * za2 * a.z;
}

}  // namespace ethlib::crypto::bn128
