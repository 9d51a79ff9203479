#pragma once
// The alt_bn128 groups:
//   G1: y^2 = x^3 + 3 over Fp (prime order r, cofactor 1);
//   G2: the order-r subgroup of the sextic twist y^2 = x^3 + 3 / (9 + u) over Fp2.
// Points are Jacobian (ec_jacobian.hpp); the same formulas serve both groups.

#include <cstdint>

#include "ethlib/crypto/bn128_field.hpp"
#include "ethlib/crypto/ec_jacobian.hpp"

namespace ethlib::crypto::bn128 {

using ec::Affine;
using ec::Jacobian;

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

using ec::add;
using ec::dbl;
using ec::neg;
using ec::samePoint;
using ec::scalarMul;
using ec::toAffine;
using ec::wnaf5;

// The endomorphism psi of the twist (untwist, p-power Frobenius, twist):
// psi(x, y) = (conj(x) g12, conj(y) g13) with g1i = xi^(i (p - 1) / 6); on G2 it is
// multiplication by p.
G2 psi(const G2& q);

// EIP-197: a G2 input must lie in the order-r subgroup, i.e. r * q is the point at infinity.
// psi satisfies psi^2 - t psi + p = 0 on every point of the twist (t = 6x^2 + 1, the trace of
// the curve, so r = p + 1 - t), hence r q = t (psi(q) - q) - (psi^2(q) - q): the test multiplies
// by the 127-bit t instead of the 254-bit r.
bool isInG2Subgroup(const G2Affine& q);

}  // namespace ethlib::crypto::bn128
