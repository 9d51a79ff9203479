#pragma once
// Short Weierstrass curves y^2 = x^3 + b (coefficient a = 0) over any of our fields, in Jacobian
// coordinates (X, Y, Z) for x = X / Z^2, y = Y / Z^3 with Z = 0 for the point at infinity. The
// alt_bn128 and BLS12-381 groups share these formulas; each curve supplies its field type F
// (with +, -, *, sqr, dbl, inv, isZero, zero, one found by argument-dependent lookup).

#include <cstdint>

namespace ethlib::crypto::ec {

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

// p + q for an affine q (madd-2007-bl), with the same special cases as add.
template <class F>
Jacobian<F> addMixed(const Jacobian<F>& p, const Affine<F>& q) {
    if (q.infinity) return p;
    if (p.isInfinity()) return Jacobian<F>::fromAffine(q);
    const F z1z1 = sqr(p.z);
    const F u2 = q.x * z1z1;
    const F s2 = q.y * p.z * z1z1;
    const F h = u2 - p.x;
    const F rr = dbl(s2 - p.y);
    if (h.isZero()) {
        if (rr.isZero()) return dbl(p);
        return Jacobian<F>::infinity();
    }
    const F hh = sqr(h);
    const F i = dbl(dbl(hh));
    const F j = h * i;
    const F v = p.x * i;
    Jacobian<F> r;
    r.x = sqr(rr) - j - dbl(v);
    r.y = rr * (v - r.x) - dbl(p.y * j);
    r.z = sqr(p.z + h) - z1z1 - hh;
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

// Whether two Jacobian points are the same point.
template <class F>
bool samePoint(const Jacobian<F>& a, const Jacobian<F>& b) {
    if (a.isInfinity() || b.isInfinity()) return a.isInfinity() && b.isInfinity();
    const F za2 = sqr(a.z), zb2 = sqr(b.z);
    return a.x * zb2 == b.x * za2 && a.y * zb2 * b.z == b.y * za2 * a.z;
}

}  // namespace ethlib::crypto::ec
