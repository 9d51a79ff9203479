/*
 * Decodes, validates and encodes the byte formats of the alt_bn128 add, multiply and pairing
 * precompiles, and hands the curve arithmetic to the bn128 routines. Add and multiply read
 * fixed-size buffers, zero-padded from the input. Pairing splits its input into 192-byte pairs and
 * fails the whole call on the first invalid point. Decoded affine points are lifted to G1 for the
 * arithmetic, and results are written back through encodeG1 in the same 64-byte form the decoder
 * reads.
 */
#include "ethlib/crypto/alt_bn128.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ethlib/crypto/bn128_pairing.hpp"

namespace ethlib::crypto {
namespace {

using bn128::Fp;
using bn128::Fp2;
using bn128::G1;
using bn128::G1Affine;
using bn128::G2Affine;

// Copies input[offset, offset + n) into out, zero-filling what lies past the end of the input.
void readPadded(BytesView input, size_t offset, uint8_t* out, size_t n) {
    // Example: a 64-byte input read into 128 bytes copies 64 and leaves 64 zeros; an offset at or
    // past the end leaves all zeros.
    std::memset(out, 0, n);
    if (offset < input.size()) {
        std::memcpy(out, input.data() + offset, std::min(n, input.size() - offset));
    }
}

Result<G1Affine> decodeG1(const uint8_t in[64]) {
    G1Affine a;
    if (!Fp::fromBytes(in, a.x) || !Fp::fromBytes(in + 32, a.y)) {
        return Error("bn128: G1 coordinate not below the field modulus");
    }
    // Only (0, 0) marks infinity; any other point, such as (0, 3), must pass the curve test.
    a.infinity = a.x.isZero() && a.y.isZero();
    if (!bn128::isOnCurve(a)) return Error("bn128: G1 point not on curve");
    return a;
}

Result<G2Affine> decodeG2(const uint8_t in[128]) {
    G2Affine a;
    // G2 coordinates arrive imaginary part first, so c1 is read before c0 for both x and y.
    if (!Fp::fromBytes(in, a.x.c1) || !Fp::fromBytes(in + 32, a.x.c0) ||
        !Fp::fromBytes(in + 64, a.y.c1) || !Fp::fromBytes(in + 96, a.y.c0)) {
        return Error("bn128: G2 coordinate not below the field modulus");
    }
    a.infinity = a.x.isZero() && a.y.isZero();
    if (!bn128::isOnCurve(a)) return Error("bn128: G2 point not on curve");
    // G1 points get no subgroup test here, but G2 points must also lie in the order-r subgroup.
    if (!bn128::isInG2Subgroup(a)) return Error("bn128: G2 point not in subgroup");
    return a;
}

Bytes encodeG1(const G1& p) {
    Bytes out(64, 0);
    const G1Affine a = bn128::toAffine(p);
    // Infinity stays all zeros, the same encoding decodeG1 reads as infinity.
    if (!a.infinity) {
        a.x.toBytes(out.data());
        a.y.toBytes(out.data() + 32);
    }
    return out;
}

}  // namespace

uint64_t bn128PairingGas(size_t inputSize) {
    // Floor division: 191 bytes give k = 0 and 100000 gas, while 576 bytes give k = 3 and 340000
    // gas.
    const uint64_t k = inputSize / 192;
    // k is bounded by the size of memory, far below the point where this could overflow.
    return kBn128PairingBaseGas + kBn128PairingPerPairGas * k;
}

Result<Bytes> bn128Add(BytesView input) {
    uint8_t buf[128];
    readPadded(input, 0, buf, sizeof buf);
    Result<G1Affine> a = decodeG1(buf);
    if (!a) return a.error();
    Result<G1Affine> b = decodeG1(buf + 64);
    if (!b) return b.error();
    return encodeG1(bn128::add(G1::fromAffine(*a), G1::fromAffine(*b)));
}

Result<Bytes> bn128Mul(BytesView input) {
    uint8_t buf[96];
    readPadded(input, 0, buf, sizeof buf);
    Result<G1Affine> a = decodeG1(buf);
    if (!a) return a.error();
    uint64_t k[4];
    for (int i = 0; i < 4; ++i) {
        uint64_t w = 0;
        // Limb i takes the 8 bytes that end 8*i bytes before the scalar's end, so k[0] is the
        // least significant. Example: scalar 2 sets buf[95] = 2 and yields k = {2, 0, 0, 0}.
        for (int j = 0; j < 8; ++j) w = w << 8 | buf[64 + (3 - i) * 8 + j];
        k[i] = w;
    }
    return encodeG1(bn128::scalarMul(G1::fromAffine(*a), k));
}

Result<Bytes> bn128Pairing(BytesView input) {
    // Unlike add and multiply, pairing input is never padded; an empty input passes with k = 0 and
    // no pairs.
    if (input.size() % 192 != 0) return Error("bn128: pairing input length not a multiple of 192");
    const size_t k = input.size() / 192;
    std::vector<bn128::PairingInput> pairs;
    pairs.reserve(k);
    for (size_t i = 0; i < k; ++i) {
        const uint8_t* in = input.data() + 192 * i;
        Result<G1Affine> p = decodeG1(in);
        if (!p) return p.error();
        Result<G2Affine> q = decodeG2(in + 64);
        if (!q) return q.error();
        pairs.push_back({*p, *q});
    }
    Bytes out(32, 0);
    out[31] = bn128::pairingProductIsOne(pairs) ? 1 : 0;
    return out;
}

}  // namespace ethlib::crypto
