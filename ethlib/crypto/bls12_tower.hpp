#pragma once
// The extension tower of BLS12-381 on which the pairing takes its values:
//
//   Fp6  = Fp2[v] / (v^3 - xi),  xi = 1 + u   elements c0 + c1 v + c2 v^2
//   Fp12 = Fp6[w] / (w^2 - v)                 elements c0 + c1 w
//
// so w^6 = xi, and an Fp12 element is also sum_i a_i w^i with a_i in Fp2 in the order
// (c0.c0, c1.c0, c0.c1, c1.c1, c0.c2, c1.c2) for i = 0..5.
// Fp6 arithmetic is inline; the larger Fp12 operations live in bls12_tower.cpp.

#include "ethlib/crypto/bls12_field.hpp"

namespace ethlib::crypto::bls12 {

struct Fp6 {
    Fp2 c0, c1, c2;

    static constexpr Fp6 zero() { return {Fp2::zero(), Fp2::zero(), Fp2::zero()}; }
    static constexpr Fp6 one() { return {Fp2::one(), Fp2::zero(), Fp2::zero()}; }
    constexpr bool isZero() const { return c0.isZero() && c1.isZero() && c2.isZero(); }
    constexpr bool operator==(const Fp6& o) const { return c0 == o.c0 && c1 == o.c1 && c2 == o.c2; }
};

inline Fp6 operator+(const Fp6& a, const Fp6& b) {
    return {a.c0 + b.c0, a.c1 + b.c1, a.c2 + b.c2};
}
inline Fp6 operator-(const Fp6& a, const Fp6& b) {
    return {a.c0 - b.c0, a.c1 - b.c1, a.c2 - b.c2};
}
inline Fp6 operator-(const Fp6& a) {
    return {-a.c0, -a.c1, -a.c2};
}

// Karatsuba over three coefficients: six Fp2 products.
inline Fp6 operator*(const Fp6& a, const Fp6& b) {
    const Fp2 v0 = a.c0 * b.c0;
    const Fp2 v1 = a.c1 * b.c1;
    const Fp2 v2 = a.c2 * b.c2;
    return {v0 + mulByXi((a.c1 + a.c2) * (b.c1 + b.c2) - v1 - v2),
            (a.c0 + a.c1) * (b.c0 + b.c1) - v0 - v1 + mulByXi(v2),
            (a.c0 + a.c2) * (b.c0 + b.c2) - v0 - v2 + v1};
}

// Chung-Hasan squaring (SQR2).
inline Fp6 sqr(const Fp6& a) {
    const Fp2 s0 = sqr(a.c0);
    const Fp2 t01 = a.c0 * a.c1;
    const Fp2 s1 = t01 + t01;
    const Fp2 s2 = sqr(a.c0 - a.c1 + a.c2);
    const Fp2 t12 = a.c1 * a.c2;
    const Fp2 s3 = t12 + t12;
    const Fp2 s4 = sqr(a.c2);
    return {s0 + mulByXi(s3), s1 + mulByXi(s4), s1 + s2 + s3 - s0 - s4};
}

// a * v = xi c2 + c0 v + c1 v^2
inline Fp6 mulByV(const Fp6& a) {
    return {mulByXi(a.c2), a.c0, a.c1};
}

// a * (b0 + b1 v): five Fp2 products.
inline Fp6 mulBy01(const Fp6& a, const Fp2& b0, const Fp2& b1) {
    const Fp2 v0 = a.c0 * b0;
    const Fp2 v1 = a.c1 * b1;
    return {v0 + mulByXi(a.c2 * b1), (a.c0 + a.c1) * (b0 + b1) - v0 - v1, a.c2 * b0 + v1};
}

// a * b1 v: three Fp2 products.
inline Fp6 mulBy1(const Fp6& a, const Fp2& b1) {
    return {mulByXi(a.c2 * b1), a.c0 * b1, a.c1 * b1};
}

inline Fp6 mulByFp2(const Fp6& a, const Fp2& k) {
    return {a.c0 * k, a.c1 * k, a.c2 * k};
}

Fp6 inv(const Fp6& a);

struct Fp12 {
    Fp6 c0, c1;

    static constexpr Fp12 one() { return {Fp6::one(), Fp6::zero()}; }
    constexpr bool isOne() const { return c0 == Fp6::one() && c1.isZero(); }
    constexpr bool operator==(const Fp12& o) const { return c0 == o.c0 && c1 == o.c1; }
};

Fp12 operator*(const Fp12& a, const Fp12& b);
Fp12 sqr(const Fp12& a);
// Squaring of an element of the cyclotomic subgroup (a^(p^6 - 1)(p^2 + 1) for some a), as in
// Granger and Scott, "Faster squaring in the cyclotomic subgroup of sixth degree extensions"
// (2010); about half the cost of sqr. Wrong for other elements.
Fp12 cyclotomicSqr(const Fp12& a);
Fp12 inv(const Fp12& a);
inline Fp12 conj(const Fp12& a) {
    return {a.c0, -a.c1};
}  // a^(p^6)

// a * (l0 + l2 w^2 + l3 w^3): the shape of a line function of the M-type twist evaluated at a
// G1 point.
Fp12 mulByLine(const Fp12& a, const Fp2& l0, const Fp2& l2, const Fp2& l3);

// Frobenius maps a^p, a^(p^2).
Fp12 frobenius(const Fp12& a);
Fp12 frobenius2(const Fp12& a);

}  // namespace ethlib::crypto::bls12
