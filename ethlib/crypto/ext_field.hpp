#pragma once
// The extension tower shared by the pairing curves (alt_bn128, BLS12-381), over a base prime
// field type Fp with u^2 = -1 in both:
//
//   Fp2  = Fp[u] / (u^2 + 1)                  elements c0 + c1 u
//   Fp6  = Fp2[v] / (v^3 - xi)                elements c0 + c1 v + c2 v^2
//   Fp12 = Fp6[w] / (w^2 - v)                 elements c0 + c1 w
//
// so w^6 = xi, and an Fp12 element is also sum_i a_i w^i with a_i in Fp2 in the order
// (c0.c0, c1.c0, c0.c1, c1.c1, c0.c2, c1.c2) for i = 0..5. Each curve supplies the non-residue
// xi by a function mulByXi(Fp2) in its own namespace (found by argument-dependent lookup), and
// its Frobenius constants and line shapes in its own tower files.

namespace ethlib::crypto::ext {

template <class Fp>
struct Fp2 {
    Fp c0, c1;  // c0 + c1 * u, u^2 = -1

    static constexpr Fp2 zero() { return {Fp::zero(), Fp::zero()}; }
    static constexpr Fp2 one() { return {Fp::one(), Fp::zero()}; }
    constexpr bool isZero() const { return c0.isZero() && c1.isZero(); }
    constexpr bool operator==(const Fp2& o) const { return c0 == o.c0 && c1 == o.c1; }
    template <class S>
    static constexpr Fp2 fromHex(S re, S im) {
        return {Fp::fromHex(re), Fp::fromHex(im)};
    }
};

template <class Fp>
constexpr Fp2<Fp> operator+(const Fp2<Fp>& a, const Fp2<Fp>& b) {
    return {a.c0 + b.c0, a.c1 + b.c1};
}
template <class Fp>
constexpr Fp2<Fp> operator-(const Fp2<Fp>& a, const Fp2<Fp>& b) {
    return {a.c0 - b.c0, a.c1 - b.c1};
}
template <class Fp>
constexpr Fp2<Fp> operator-(const Fp2<Fp>& a) {
    return {-a.c0, -a.c1};
}

// Karatsuba: three base-field products.
template <class Fp>
constexpr Fp2<Fp> operator*(const Fp2<Fp>& a, const Fp2<Fp>& b) {
    const Fp v0 = a.c0 * b.c0;
    const Fp v1 = a.c1 * b.c1;
    return {v0 - v1, (a.c0 + a.c1) * (b.c0 + b.c1) - v0 - v1};
}

template <class Fp>
constexpr Fp2<Fp> operator*(const Fp2<Fp>& a, const Fp& k) {
    return {a.c0 * k, a.c1 * k};
}

template <class Fp>
constexpr Fp2<Fp>& operator+=(Fp2<Fp>& a, const Fp2<Fp>& b) {
    return a = a + b;
}
template <class Fp>
constexpr Fp2<Fp>& operator-=(Fp2<Fp>& a, const Fp2<Fp>& b) {
    return a = a - b;
}
template <class Fp>
constexpr Fp2<Fp>& operator*=(Fp2<Fp>& a, const Fp2<Fp>& b) {
    return a = a * b;
}

// (a0 + a1 u)^2 = (a0 + a1)(a0 - a1) + 2 a0 a1 u
template <class Fp>
constexpr Fp2<Fp> sqr(const Fp2<Fp>& a) {
    const Fp t = a.c0 * a.c1;
    return {(a.c0 + a.c1) * (a.c0 - a.c1), t + t};
}

template <class Fp>
constexpr Fp2<Fp> dbl(const Fp2<Fp>& a) {
    return {dbl(a.c0), dbl(a.c1)};
}
template <class Fp>
constexpr Fp2<Fp> conj(const Fp2<Fp>& a) {
    return {a.c0, -a.c1};
}

template <class Fp>
Fp2<Fp> inv(const Fp2<Fp>& a) {
    const Fp t = inv(sqr(a.c0) + sqr(a.c1));
    return {a.c0 * t, -(a.c1 * t)};
}

template <class F2>
struct Fp6 {
    F2 c0, c1, c2;

    static constexpr Fp6 zero() { return {F2::zero(), F2::zero(), F2::zero()}; }
    static constexpr Fp6 one() { return {F2::one(), F2::zero(), F2::zero()}; }
    constexpr bool isZero() const { return c0.isZero() && c1.isZero() && c2.isZero(); }
    constexpr bool operator==(const Fp6& o) const { return c0 == o.c0 && c1 == o.c1 && c2 == o.c2; }
};

template <class F2>
Fp6<F2> operator+(const Fp6<F2>& a, const Fp6<F2>& b) {
    return {a.c0 + b.c0, a.c1 + b.c1, a.c2 + b.c2};
}
template <class F2>
Fp6<F2> operator-(const Fp6<F2>& a, const Fp6<F2>& b) {
    return {a.c0 - b.c0, a.c1 - b.c1, a.c2 - b.c2};
}
template <class F2>
Fp6<F2> operator-(const Fp6<F2>& a) {
    return {-a.c0, -a.c1, -a.c2};
}

// Karatsuba over three coefficients: six Fp2 products.
template <class F2>
Fp6<F2> operator*(const Fp6<F2>& a, const Fp6<F2>& b) {
    const F2 v0 = a.c0 * b.c0;
    const F2 v1 = a.c1 * b.c1;
    const F2 v2 = a.c2 * b.c2;
    return {v0 + mulByXi((a.c1 + a.c2) * (b.c1 + b.c2) - v1 - v2),
            (a.c0 + a.c1) * (b.c0 + b.c1) - v0 - v1 + mulByXi(v2),
            (a.c0 + a.c2) * (b.c0 + b.c2) - v0 - v2 + v1};
}

// Chung-Hasan squaring (SQR2).
template <class F2>
Fp6<F2> sqr(const Fp6<F2>& a) {
    const F2 s0 = sqr(a.c0);
    const F2 t01 = a.c0 * a.c1;
    const F2 s1 = t01 + t01;
    const F2 s2 = sqr(a.c0 - a.c1 + a.c2);
    const F2 t12 = a.c1 * a.c2;
    const F2 s3 = t12 + t12;
    const F2 s4 = sqr(a.c2);
    return {s0 + mulByXi(s3), s1 + mulByXi(s4), s1 + s2 + s3 - s0 - s4};
}

// a * v = xi c2 + c0 v + c1 v^2
template <class F2>
Fp6<F2> mulByV(const Fp6<F2>& a) {
    return {mulByXi(a.c2), a.c0, a.c1};
}

// a * (b0 + b1 v): five Fp2 products.
template <class F2>
Fp6<F2> mulBy01(const Fp6<F2>& a, const F2& b0, const F2& b1) {
    const F2 v0 = a.c0 * b0;
    const F2 v1 = a.c1 * b1;
    return {v0 + mulByXi(a.c2 * b1), (a.c0 + a.c1) * (b0 + b1) - v0 - v1, a.c2 * b0 + v1};
}

// a * b1 v: three Fp2 products.
template <class F2>
Fp6<F2> mulBy1(const Fp6<F2>& a, const F2& b1) {
    return {mulByXi(a.c2 * b1), a.c0 * b1, a.c1 * b1};
}

template <class F2>
Fp6<F2> mulByFp2(const Fp6<F2>& a, const F2& k) {
    return {a.c0 * k, a.c1 * k, a.c2 * k};
}

template <class F2>
Fp6<F2> inv(const Fp6<F2>& a) {
    const F2 t0 = sqr(a.c0) - mulByXi(a.c1 * a.c2);
    const F2 t1 = mulByXi(sqr(a.c2)) - a.c0 * a.c1;
    const F2 t2 = sqr(a.c1) - a.c0 * a.c2;
    const F2 den = a.c0 * t0 + mulByXi(a.c2 * t1 + a.c1 * t2);
    return mulByFp2(Fp6<F2>{t0, t1, t2}, inv(den));
}

template <class F2>
struct Fp12 {
    Fp6<F2> c0, c1;

    static constexpr Fp12 one() { return {Fp6<F2>::one(), Fp6<F2>::zero()}; }
    constexpr bool isOne() const { return c0 == Fp6<F2>::one() && c1.isZero(); }
    constexpr bool operator==(const Fp12& o) const { return c0 == o.c0 && c1 == o.c1; }
};

template <class F2>
Fp12<F2> operator*(const Fp12<F2>& a, const Fp12<F2>& b) {
    const Fp6<F2> v0 = a.c0 * b.c0;
    const Fp6<F2> v1 = a.c1 * b.c1;
    return {v0 + mulByV(v1), (a.c0 + a.c1) * (b.c0 + b.c1) - v0 - v1};
}

// (a0 + a1 w)^2 = (a0 + a1)(a0 + v a1) - t - v t + 2 t w, t = a0 a1
template <class F2>
Fp12<F2> sqr(const Fp12<F2>& a) {
    const Fp6<F2> t = a.c0 * a.c1;
    return {(a.c0 + a.c1) * (a.c0 + mulByV(a.c1)) - t - mulByV(t), t + t};
}

// a^(p^6)
template <class F2>
Fp12<F2> conj(const Fp12<F2>& a) {
    return {a.c0, -a.c1};
}

// 1 / (a0 + a1 w) = (a0 - a1 w) / (a0^2 - v a1^2)
template <class F2>
Fp12<F2> inv(const Fp12<F2>& a) {
    const Fp6<F2> d = inv(sqr(a.c0) - mulByV(sqr(a.c1)));
    return {a.c0 * d, -(a.c1 * d)};
}

// Squaring of an element of the cyclotomic subgroup (a^(p^6 - 1)(p^2 + 1) for some a), as in
// Granger and Scott, "Faster squaring in the cyclotomic subgroup of sixth degree extensions"
// (2010); about half the cost of sqr. Wrong for other elements.
//
// With s = w^3 (s^2 = xi), Fp12 = Fp4[w] / (w^3 - s) and a = A + B w + C w^2 where
// A = g0 + h1 s, B = h0 + g2 s, C = g1 + h2 s for a = (g0 + g1 v + g2 v^2) + (h0 + h1 v + h2 v^2)
// w. In the cyclotomic subgroup a^2 = (3A^2 - 2 conj(A)) + (3 s C^2 + 2 conj(B)) w
// + (3 B^2 - 2 conj(C)) w^2, conj being s -> -s.
template <class F2>
Fp12<F2> cyclotomicSqr(const Fp12<F2>& a) {
    // (a0 + a1 s)^2 in Fp4 = Fp2[s] / (s^2 - xi).
    auto fp4Sqr = [](F2& c0, F2& c1, const F2& a0, const F2& a1) {
        const F2 t0 = sqr(a0);
        const F2 t1 = sqr(a1);
        c0 = t0 + mulByXi(t1);
        c1 = sqr(a0 + a1) - t0 - t1;
    };
    const F2 &g0 = a.c0.c0, &g1 = a.c0.c1, &g2 = a.c0.c2;
    const F2 &h0 = a.c1.c0, &h1 = a.c1.c1, &h2 = a.c1.c2;
    F2 a0, a1, b0, b1, c0, c1;
    fp4Sqr(a0, a1, g0, h1);  // A^2
    fp4Sqr(b0, b1, h0, g2);  // B^2
    fp4Sqr(c0, c1, g1, h2);  // C^2
    auto triple = [](const F2& x) { return x + x + x; };
    Fp12<F2> r;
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

}  // namespace ethlib::crypto::ext
