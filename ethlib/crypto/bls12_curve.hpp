#pragma once
// The BLS12-381 groups:
//   G1: the order-r subgroup of E: y^2 = x^3 + 4 over Fp;
//   G2: the order-r subgroup of the M-type sextic twist E': y^2 = x^3 + 4 (1 + u) over Fp2;
// r = 0x73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001. Points are Jacobian
// (ec_jacobian.hpp). Besides the group law this holds the subgroup checks, the multi-scalar
// multiplication and the field-to-curve maps of EIP-2537.
//
// Thread safety: pure functions; the few constants computed at first use are initialised
// thread-safely.

#include <cstdint>
#include <span>

#include "ethlib/base/bytes.hpp"
#include "ethlib/crypto/bls12_field.hpp"
#include "ethlib/crypto/ec_jacobian.hpp"

namespace ethlib::crypto::bls12 {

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
    return Fp::fromU64(4);
}
template <>
constexpr Fp2 curveB<Fp2>() {
    return {Fp::fromU64(4), Fp::fromU64(4)};
}

template <class F>
bool isOnCurve(const Affine<F>& a) {
    return a.infinity || sqr(a.y) == sqr(a.x) * a.x + curveB<F>();
}

using ec::add;
using ec::addMixed;
using ec::dbl;
using ec::neg;
using ec::samePoint;
using ec::scalarMul;
using ec::toAffine;

// |x| for the curve parameter x = -0xd201000000010000.
inline constexpr uint64_t kXAbs = 0xd201000000010000;

// |x| * p, by double and add over the six set bits of |x|.
template <class F>
Jacobian<F> mulByXAbs(const Jacobian<F>& p) {
    Jacobian<F> r = p;
    for (int b = 62; b >= 0; --b) {
        r = dbl(r);
        if ((kXAbs >> b) & 1) r = add(r, p);
    }
    return r;
}

// The endomorphism psi of the twist (untwist, p-power Frobenius, twist):
// psi(x, y) = (conj(x) c1, conj(y) c2) with c1 = 1 / (1 + u)^((p - 1) / 3) and
// c2 = 1 / (1 + u)^((p - 1) / 2). On G2 it is multiplication by x.
G2 psi(const G2& q);

// Subgroup membership by the endomorphism tests of Scott ("A note on group membership tests for
// G1, G2 and GT on BLS pairing-friendly curves", 2021): phi(P) = -x^2 P on G1 with
// phi(x, y) = (beta x, y), beta a cube root of unity, and psi(Q) = x Q on G2. The point at
// infinity is a member.
bool isInG1Subgroup(const G1Affine& p);
bool isInG2Subgroup(const G2Affine& q);

// The compressed encodings of G1 (48 bytes) and G2 (96 bytes, x.c1 || x.c0) of the BLS12-381
// serialisation used by KZG commitments and the trusted setup: the top three bits of the first
// byte flag compression (always set), infinity and the sign of y (set when y is the larger
// root, comparing c1 first for Fp2). decompressG1 fails on a malformed encoding, an x that is
// not below p or has no point, and a point outside the subgroup.
Result<G1Affine> decompressG1(const uint8_t in[48]);
void compressG2(const G2Affine& q, uint8_t out[96]);

// A scalar of the multi-scalar multiplication: 256 bits, least significant limb first (not
// necessarily below r).
struct Scalar {
    uint64_t v[4];
};

// sum_i scalars[i] * points[i] by Pippenger's bucket method with signed digits; the window
// width follows the number of points. points and scalars have the same length.
G1 msm(std::span<const G1Affine> points, std::span<const Scalar> scalars);
G2 msm(std::span<const G2Affine> points, std::span<const Scalar> scalars);

// The field-to-curve maps of EIP-2537 (RFC 9380's map_to_curve with clear_cofactor, without the
// hashing): the simplified SWU map onto an isogenous curve, the isogeny (11-isogeny for G1,
// 3-isogeny for G2) and the clearing of the cofactor (h_eff = 1 - x for G1; for G2 by psi,
// Budroni and Pintore).
G1 mapToG1(const Fp& u);
G2 mapToG2(const Fp2& u);

}  // namespace ethlib::crypto::bls12
