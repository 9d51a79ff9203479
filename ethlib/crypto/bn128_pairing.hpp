#pragma once
// The optimal ate pairing on alt_bn128, e: G1 x G2 -> GT (the order-r subgroup of Fp12*).
//
//   e(P, Q) = finalExponentiation(millerLoop(P, Q))
//
// The Miller loop runs over the signed binary expansion of 6x + 2 (x = 4965661367192848881, the
// BN parameter), with the twist point in homogeneous projective coordinates and line functions
// folded in by a sparse multiplication, then adds the Frobenius images of Q (Vercauteren's
// optimal ate). The final exponentiation raises to (p^12 - 1) / r: the easy part
// (p^6 - 1)(p^2 + 1) by conjugation, one inversion and a Frobenius, the hard part
// (p^4 - p^2 + 1) / r by the addition chain in x of Scott et al., "On the final exponentiation
// for calculating pairings on ordinary elliptic curves" (2009).
//
// Callers pass points already checked to be on their curves and, for G2, in the subgroup.

#include <span>

#include "ethlib/crypto/bn128_curve.hpp"
#include "ethlib/crypto/bn128_tower.hpp"

namespace ethlib::crypto::bn128 {

struct PairingInput {
    G1Affine p;
    G2Affine q;
};

// The product of the Miller loops of all pairs; pairs with a point at infinity contribute 1.
Fp12 millerLoop(std::span<const PairingInput> pairs);

Fp12 finalExponentiation(const Fp12& f);

// e(P, Q).
Fp12 pairing(const G1Affine& p, const G2Affine& q);

// Whether prod e(P_i, Q_i) == 1 (one shared Miller loop, one final exponentiation).
bool pairingProductIsOne(std::span<const PairingInput> pairs);

}  // namespace ethlib::crypto::bn128
