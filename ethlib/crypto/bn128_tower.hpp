#pragma once
// The extension tower of alt_bn128 on which the pairing takes its values:
//
//   Fp6  = Fp2[v] / (v^3 - xi),  xi = 9 + u   elements c0 + c1 v + c2 v^2
//   Fp12 = Fp6[w] / (w^2 - v)                 elements c0 + c1 w
//
// so w^6 = xi, and an Fp12 element is also sum_i a_i w^i with a_i in Fp2 in the order
// (c0.c0, c1.c0, c0.c1, c1.c1, c0.c2, c1.c2) for i = 0..5.
// The arithmetic is the shared tower of ext_field.hpp; this file adds the line shape of the
// D-type twist and the Frobenius maps with their constants.

#include "ethlib/crypto/bn128_field.hpp"
#include "ethlib/crypto/ext_field.hpp"

namespace ethlib::crypto::bn128 {

using Fp6 = ext::Fp6<Fp2>;
using Fp12 = ext::Fp12<Fp2>;

// a * (l0 + l1 w + l3 w^3): the shape of a line function evaluated at a G1 point.
Fp12 mulByLine(const Fp12& a, const Fp2& l0, const Fp2& l1, const Fp2& l3);

// Frobenius maps a^p, a^(p^2), a^(p^3).
Fp12 frobenius(const Fp12& a);
Fp12 frobenius2(const Fp12& a);
Fp12 frobenius3(const Fp12& a);

// a^e for a 256-bit exponent (tests and reference checks; not on any fast path).
Fp12 pow(const Fp12& a, const uint64_t e[4]);

}  // namespace ethlib::crypto::bn128
