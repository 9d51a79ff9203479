/*
 * Provides the byte interface of the BLS12-381 precompiles: point addition and multi-scalar
 * multiplication in G1 and G2, the pairing check, the two map-to-curve calls, and their gas
 * prices. Each entry point checks the exact input length and decodes 64-byte padded field elements
 * into points, with a subgroup test for MSM and pairing but not for addition. It then calls the
 * bls12 arithmetic and re-encodes the result. Templates on the coordinate type Fp or Fp2 share one
 * path for G1 and G2, selected at compile time through sizeof(F).
 */
#include "ethlib/crypto/bls12_381.hpp"

#include <vector>

#include "ethlib/crypto/bls12_pairing.hpp"

namespace ethlib::crypto {
namespace {

using bls12::Fp;
using bls12::Fp2;
using bls12::G1Affine;
using bls12::G2Affine;

// EIP-2537's MSM discounts in thousandths, for k = 1 .. 128 pairs.
constexpr uint16_t kG1Discount[128] = {
    1000, 949, 848, 797, 764, 750, 738, 728, 719, 712, 705, 698, 692, 687, 682, 677, 673, 669, 665,
    661,  658, 654, 651, 648, 645, 642, 640, 637, 635, 632, 630, 627, 625, 623, 621, 619, 617, 615,
    613,  611, 609, 608, 606, 604, 603, 601, 599, 598, 596, 595, 593, 592, 591, 589, 588, 586, 585,
    584,  582, 581, 580, 579, 577, 576, 575, 574, 573, 572, 570, 569, 568, 567, 566, 565, 564, 563,
    562,  561, 560, 559, 558, 557, 556, 555, 554, 553, 552, 551, 550, 549, 548, 547, 547, 546, 545,
    544,  543, 542, 541, 540, 540, 539, 538, 537, 536, 536, 535, 534, 533, 532, 532, 531, 530, 529,
    528,  528, 527, 526, 525, 525, 524, 523, 522, 522, 521, 520, 520, 519,
};
constexpr uint16_t kG2Discount[128] = {
    1000, 1000, 923, 884, 855, 832, 812, 796, 782, 770, 759, 749, 740, 732, 724, 717, 711, 704, 699,
    693,  688,  683, 679, 674, 670, 666, 663, 659, 655, 652, 649, 646, 643, 640, 637, 634, 632, 629,
    627,  624,  622, 620, 618, 615, 613, 611, 609, 607, 606, 604, 602, 600, 598, 597, 595, 593, 592,
    590,  589,  587, 586, 584, 583, 582, 580, 579, 578, 576, 575, 574, 573, 571, 570, 569, 568, 567,
    566,  565,  563, 562, 561, 560, 559, 558, 557, 556, 555, 554, 553, 552, 552, 551, 550, 549, 548,
    547,  546,  545, 545, 544, 543, 542, 541, 541, 540, 539, 538, 537, 537, 536, 535, 535, 534, 533,
    532,  532,  531, 530, 530, 529, 528, 528, 527, 526, 526, 525, 524, 524,
};

// A field element takes 64 bytes, a G1 point 128 and a G2 point 256, so an MSM pair is 160 or 288
// bytes and a pairing pair 384.
constexpr size_t kFpSize = 64;
constexpr size_t kG1Size = 128;
constexpr size_t kG2Size = 256;
constexpr size_t kScalarSize = 32;
constexpr size_t kG1MsmPairSize = kG1Size + kScalarSize;
constexpr size_t kG2MsmPairSize = kG2Size + kScalarSize;
constexpr size_t kPairingPairSize = kG1Size + kG2Size;

// The gas is k * mulGas scaled by the table entry for k, with every k above 128 using the last
// entry. The multiplication comes before the division by 1000, so only the final result truncates.
// Example: 320 bytes of G1 input give k = 2 and 2 * kBls12G1MulGas * 949 / 1000.
uint64_t msmGas(size_t inputSize, size_t pairSize, uint64_t mulGas,
                const uint16_t (&discount)[128]) {
    const uint64_t k = inputSize / pairSize;
    // Input shorter than one pair costs nothing here; multiScalarMul's length check rejects such
    // input.
    if (k == 0) return 0;
    const uint64_t d = discount[k > 128 ? 127 : k - 1];
    return k * mulGas * d / 1000;  // k is bounded by the size of memory: no overflow
}

// A 64-byte field element: the top 16 bytes zero, the rest below p.
Result<Fp> decodeFp(const uint8_t* in) {
    // A non-zero byte in the first 16 fails as a bad encoding before the remaining 48 bytes are
    // range-checked against p.
    for (size_t i = 0; i < 16; ++i) {
        if (in[i] != 0) return Error("bls12-381: invalid field element encoding");
    }
    Fp out;
    if (!Fp::fromBytes(in + 16, out))
        return Error("bls12-381: field element not below the modulus");
    return out;
}

// Unlike alt_bn128, c0 comes first and c1 second.
Result<Fp2> decodeFp2(const uint8_t* in) {
    Result<Fp> c0 = decodeFp(in);
    if (!c0) return c0.error();
    Result<Fp> c1 = decodeFp(in + kFpSize);
    if (!c1) return c1.error();
    return Fp2{*c0, *c1};
}

// Lets decodePoint pick the one- or two-element decoder from F alone.
template <class F>
Result<F> decodeCoordinate(const uint8_t* in);
template <>
Result<Fp> decodeCoordinate<Fp>(const uint8_t* in) {
    return decodeFp(in);
}
template <>
Result<Fp2> decodeCoordinate<Fp2>(const uint8_t* in) {
    return decodeFp2(in);
}

// Writes 16 zero bytes and then the 48-byte value, the inverse of decodeFp.
void encodeFp(const Fp& a, uint8_t* out) {
    std::fill(out, out + 16, 0);
    a.toBytes(out + 16);
}
void encodeCoordinate(const Fp& a, uint8_t* out) {
    encodeFp(a, out);
}
void encodeCoordinate(const Fp2& a, uint8_t* out) {
    encodeFp(a.c0, out);
    encodeFp(a.c1, out + kFpSize);
}

// A point x || y; all zeros is the point at infinity. checkSubgroup adds the order-r test.
template <class F>
Result<bls12::Affine<F>> decodePoint(const uint8_t* in, bool checkSubgroup) {
    // Fp2 holds two Fp, so sizeof tells the cases apart: 64-byte coordinates for G1, 128 for G2.
    constexpr size_t coordSize = sizeof(F) == sizeof(Fp) ? kFpSize : 2 * kFpSize;
    Result<F> x = decodeCoordinate<F>(in);
    if (!x) return x.error();
    Result<F> y = decodeCoordinate<F>(in + coordSize);
    if (!y) return y.error();
    // Only all-zero x and y mark infinity; anything else must pass the curve test.
    bls12::Affine<F> a{*x, *y, x->isZero() && y->isZero()};
    if (!bls12::isOnCurve(a)) return Error("bls12-381: point not on curve");
    // The subgroup test runs only after the curve test, with if constexpr choosing the G1 or G2
    // version.
    if (checkSubgroup) {
        const bool member = [&] {
            if constexpr (sizeof(F) == sizeof(Fp))
                return bls12::isInG1Subgroup(a);
            else
                return bls12::isInG2Subgroup(a);
        }();
        if (!member) return Error("bls12-381: point not in subgroup");
    }
    return a;
}

template <class F>
Bytes encodePoint(const bls12::Jacobian<F>& p) {
    constexpr size_t coordSize = sizeof(F) == sizeof(Fp) ? kFpSize : 2 * kFpSize;
    Bytes out(2 * coordSize, 0);
    const bls12::Affine<F> a = bls12::toAffine(p);
    // Infinity is written as all zeros, the same form decodePoint reads as infinity.
    if (!a.infinity) {
        encodeCoordinate(a.x, out.data());
        encodeCoordinate(a.y, out.data() + coordSize);
    }
    return out;
}

template <class F>
Result<Bytes> addPoints(BytesView input) {
    constexpr size_t pointSize = sizeof(F) == sizeof(Fp) ? kG1Size : kG2Size;
    // Exactly two points: 256 bytes for G1 and 512 for G2, with no padding or truncation as in
    // alt_bn128.
    if (input.size() != 2 * pointSize) return Error("bls12-381: invalid input length");
    // Addition skips the subgroup test, so any point on the curve is accepted.
    Result<bls12::Affine<F>> a = decodePoint<F>(input.data(), false);
    if (!a) return a.error();
    Result<bls12::Affine<F>> b = decodePoint<F>(input.data() + pointSize, false);
    if (!b) return b.error();
    // The first point becomes Jacobian, and the second is added to it in affine form.
    return encodePoint(bls12::addMixed(bls12::Jacobian<F>::fromAffine(*a), *b));
}

template <class F>
Result<Bytes> multiScalarMul(BytesView input) {
    constexpr size_t pointSize = sizeof(F) == sizeof(Fp) ? kG1Size : kG2Size;
    constexpr size_t pairSize = pointSize + kScalarSize;
    // Empty input is refused, so k is at least 1.
    if (input.empty() || input.size() % pairSize != 0) {
        return Error("bls12-381: invalid input length");
    }
    const size_t k = input.size() / pairSize;
    std::vector<bls12::Affine<F>> points;
    std::vector<bls12::Scalar> scalars(k);
    points.reserve(k);
    for (size_t i = 0; i < k; ++i) {
        const uint8_t* in = input.data() + i * pairSize;
        Result<bls12::Affine<F>> p = decodePoint<F>(in, true);
        if (!p) return p.error();
        points.push_back(*p);
        // Scalar bytes are big-endian, and limb l takes the 8 bytes starting (3 - l) * 8 into the
        // scalar, so v[0] holds the lowest 64 bits.
        for (int l = 0; l < 4; ++l) {
            uint64_t w = 0;
            for (int j = 0; j < 8; ++j) w = w << 8 | in[pointSize + (3 - l) * 8 + j];
            scalars[i].v[l] = w;
        }
    }
    return encodePoint(bls12::msm(points, scalars));
}

}  // namespace

uint64_t bls12G1MsmGas(size_t inputSize) {
    return msmGas(inputSize, kG1MsmPairSize, kBls12G1MulGas, kG1Discount);
}

uint64_t bls12G2MsmGas(size_t inputSize) {
    return msmGas(inputSize, kG2MsmPairSize, kBls12G2MulGas, kG2Discount);
}

uint64_t bls12PairingGas(size_t inputSize) {
    // Example: one 384-byte pair costs 32600 + 37700 = 70300. No length check happens here.
    return 32600 * uint64_t(inputSize / kPairingPairSize) + 37700;
}

Result<Bytes> bls12G1Add(BytesView input) {
    return addPoints<Fp>(input);
}

Result<Bytes> bls12G2Add(BytesView input) {
    return addPoints<Fp2>(input);
}

Result<Bytes> bls12G1Msm(BytesView input) {
    return multiScalarMul<Fp>(input);
}

Result<Bytes> bls12G2Msm(BytesView input) {
    return multiScalarMul<Fp2>(input);
}

Result<Bytes> bls12Pairing(BytesView input) {
    // Unlike alt_bn128, an empty pairing input is an error here.
    if (input.empty() || input.size() % kPairingPairSize != 0) {
        return Error("bls12-381: invalid input length");
    }
    const size_t k = input.size() / kPairingPairSize;
    std::vector<bls12::PairingInput> pairs;
    pairs.reserve(k);
    for (size_t i = 0; i < k; ++i) {
        const uint8_t* in = input.data() + i * kPairingPairSize;
        // Both points of every pair must lie in their subgroups, and the first failure ends the
        // call.
        Result<G1Affine> p = decodePoint<Fp>(in, true);
        if (!p) return p.error();
        Result<G2Affine> q = decodePoint<Fp2>(in + kG1Size, true);
        if (!q) return q.error();
        pairs.push_back({*p, *q});
    }
    Bytes out(32, 0);
    out[31] = bls12::pairingProductIsOne(pairs) ? 1 : 0;
    return out;
}

Result<Bytes> bls12MapFpToG1(BytesView input) {
    // The input is one padded field element, exactly 64 bytes; bls12MapFp2ToG2 takes two, 128
    // bytes.
    if (input.size() != kFpSize) return Error("bls12-381: invalid input length");
    Result<Fp> u = decodeFp(input.data());
    if (!u) return u.error();
    return encodePoint(bls12::mapToG1(*u));
}

Result<Bytes> bls12MapFp2ToG2(BytesView input) {
    if (input.size() != 2 * kFpSize) return Error("bls12-381: invalid input length");
    Result<Fp2> u = decodeFp2(input.data());
    if (!u) return u.error();
    return encodePoint(bls12::mapToG2(*u));
}

}  // namespace ethlib::crypto
