#pragma once
// The extension tower of BLS12-381 on which the pairing takes its values:
//
//   Fp6  = Fp2[v] / (v^3 - xi),  xi = 1 + u   elements c0 + c1 v + c2 v^2
//   Fp12 = Fp6[w] / (w^2 - v)                 elements c0 + c1 w
//
// so w^6 = xi, and an Fp12 element is also sum_i a_i w^i with a_i in Fp2 in the order
// (c0.c0, c1.c0, c0.c1, c1.c1, c0.c2, c1.c2) for i = 0..5.
// The arithmetic is the shared tower of ext_field.hpp; this file adds the line shape of the
// M-type twist and the Frobenius maps with their constants.

#include "ethlib/crypto/bls12_field.hpp"
#include "ethlib/crypto/ext_field.hpp"

namespace ethlib::crypto::bls12 {

using Fp6 = ext::Fp6<Fp2>;
using Fp12 = ext::Fp12<Fp2>;

// a * (l0 + l2 w^2 + l3 w^3): the shape of a line function of the M-type twist evaluated at a
// G1 point.
Fp12 mulByLine(const Fp12& a, const Fp2& l0, const Fp2& l2, const Fp2& l3);

// Frobenius maps a^p, a^(p^2).
Fp12 frobenius(const Fp12& a);
Fp12 frobenius2(const Fp12& a);

}  // namespace ethlib::crypto::bls12
