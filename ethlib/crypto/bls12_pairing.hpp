#pragma once
// The optimal ate pairing on BLS12-381, e: G1 x G2 -> GT (the order-r subgroup of Fp12*).
//
// The Miller loop runs over the bits of |x| (x = -0xd201000000010000, the BLS parameter) with the
// twist point in homogeneous projective coordinates and the lines of the M-type twist folded in
// by a sparse multiplication, then conjugates because x is negative. The final exponentiation
// raises to 3 (p^12 - 1) / r: the easy part (p^6 - 1)(p^2 + 1) by conjugation, one inversion and
// a Frobenius, the hard part 3 (p^4 - p^2 + 1) / r = (x - 1)^2 (x + p) (x^2 + p^2 - 1) + 3 by
// exponentiations by x in the cyclotomic subgroup (Hayashida, Hayasaka and Teruya, "Efficient
// final exponentiation via cyclotomic structure for pairings over families of elliptic curves",
// 2020). The factor 3 is prime to r, so the result is a fixed power of the reduced pairing:
// bilinear and non-degenerate, and 1 exactly when the reduced pairing is.
//
// Callers pass points already checked to be on their curves and in their subgroups.

#include <array>
#include <span>
#include <vector>

#include "ethlib/crypto/bls12_curve.hpp"
#include "ethlib/crypto/bls12_tower.hpp"

namespace ethlib::crypto::bls12 {

struct PairingInput {
    G1Affine p;
    G2Affine q;
};

// The Miller loop's line coefficients for one G2 point, which depend on that point only: each
// line evaluated at P is c0 + (c1 xP) w^2 + (c2 yP) w^3. A prepared point pairs with any G1
// point at the cost of the line multiplications alone (for fixed points such as the KZG setup's).
struct G2Prepared {
    std::vector<std::array<Fp2, 3>> lines;  // empty for the point at infinity
};
G2Prepared prepare(const G2Affine& q);

struct PreparedPair {
    G1Affine p;
    const G2Prepared* q;
};

// The product of the Miller loops of all pairs; pairs with a point at infinity contribute 1.
Fp12 millerLoop(std::span<const PairingInput> pairs);
Fp12 millerLoop(std::span<const PreparedPair> pairs);

Fp12 finalExponentiation(const Fp12& f);

// e(P, Q).
Fp12 pairing(const G1Affine& p, const G2Affine& q);

// Whether prod e(P_i, Q_i) == 1 (one shared Miller loop, one final exponentiation).
bool pairingProductIsOne(std::span<const PairingInput> pairs);
bool pairingProductIsOne(std::span<const PreparedPair> pairs);

}  // namespace ethlib::crypto::bls12
