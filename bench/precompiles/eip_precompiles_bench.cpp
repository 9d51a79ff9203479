// The precompiles of Cancun, Prague and Osaka beside ECRECOVER, each called through
// vm::runPrecompile (gas rule, input checks, computation) under the Osaka rules. The counter
// gas_per_sec is the gas charged per second of work; the EIPs priced these operations against
// ECRECOVER (3,000 gas per recovery), so each one's gas_per_sec divided by BM_Ecrecover's tells
// how fairly it is priced on this machine (1.0: exactly as ECRECOVER).
#include <benchmark/benchmark.h>

#include <random>
#include <string_view>

#include "ethlib/base/hex.hpp"
#include "ethlib/crypto/bls12_curve.hpp"
#include "ethlib/crypto/secp256k1.hpp"
#include "ethlib/crypto/sha256.hpp"
#include "ethlib/vm/precompiles.hpp"

namespace {

using namespace ethlib;
namespace bls12 = ethlib::crypto::bls12;

// Puts the low 16 bits of n in the last two bytes, big-endian. For example, 0x100 gives byte 18 =
// 0x01 and byte 19 = 0x00, and 0x0f sets only byte 19.
Address at(unsigned n) {
    Address a;
    a.bytes[18] = uint8_t(n >> 8);
    a.bytes[19] = uint8_t(n);
    return a;
}

// Prices the call once with precompileGas, then gives each runPrecompile exactly that gas. A
// non-success status or an empty output stops the run, so an input that fails its checks is not
// timed as if it computed. gas_per_sec is gas times iterations divided by elapsed time.
void run(benchmark::State& state, unsigned address, const Bytes& input) {
    const Address a = at(address);
    const int64_t gas = vm::precompileGas(vm::Revision::Osaka, a, input);
    for (auto _ : state) {
        vm::Result r = vm::runPrecompile(vm::Revision::Osaka, a, input, gas);
        if (r.status != vm::StatusCode::Success || r.output.empty()) {
            state.SkipWithError("the call failed");
            break;
        }
        benchmark::DoNotOptimize(r);
    }
    state.counters["gas"] = double(gas);
    state.counters["gas_per_sec"] =
        benchmark::Counter(double(gas), benchmark::Counter::kIsIterationInvariantRate);
}

// fromHex's result is dereferenced unchecked, so the text must be valid hex.
void append(Bytes& out, std::string_view hex) {
    const Bytes b = *fromHex(hex);
    out.insert(out.end(), b.begin(), b.end());
}

// EIP-2537 encodings of points of the groups, built from our own maps (so in the subgroups).
void appendFp(Bytes& out, const bls12::Fp& a) {
    // Puts 16 zero bytes ahead of each 48-byte field element, giving 64 bytes per element. A G1
    // point is therefore 128 bytes and a G2 point 256.
    out.resize(out.size() + 16, 0);
    uint8_t b[48];
    a.toBytes(b);
    out.insert(out.end(), b, b + 48);
}
void appendG1(Bytes& out, const bls12::G1Affine& p) {
    appendFp(out, p.x);
    appendFp(out, p.y);
}
void appendG2(Bytes& out, const bls12::G2Affine& q) {
    appendFp(out, q.x.c0);
    appendFp(out, q.x.c1);
    appendFp(out, q.y.c0);
    appendFp(out, q.y.c1);
}
// Maps the field element i + 1, so index 0 maps 1 rather than 0. The G2 points all share 7 as the
// second component of their input.
bls12::G1Affine g1Point(uint64_t i) {
    return bls12::toAffine(bls12::mapToG1(bls12::Fp::fromU64(i + 1)));
}
bls12::G2Affine g2Point(uint64_t i) {
    return bls12::toAffine(bls12::mapToG2({bls12::Fp::fromU64(i + 1), bls12::Fp::fromU64(7)}));
}
// Full-width scalars: the worst case of the MSMs.
void appendScalar(Bytes& out, std::mt19937_64& rng) {
    // Writes four 64-bit words big-endian, 32 bytes in all. Setting bit 63 of the first word makes
    // the scalar's top bit 1, so every scalar is a full 256 bits long.
    for (int i = 0; i < 4; ++i) {
        const uint64_t w = rng() | (i == 0 ? uint64_t(1) << 63 : 0);
        for (int j = 7; j >= 0; --j) out.push_back(uint8_t(w >> (8 * j)));
    }
}

void BM_Ecrecover(benchmark::State& state) {
    const auto key = *crypto::SecretKey::fromHex(
        "4646464646464646464646464646464646464646464646464646464646464646");
    const Hash digest =
        *Hash::fromHex("daf5a779ae972f972197303d7b574746c7ef83eadac0f2791ad23db92e4c8e53");
    const crypto::Signature sig = *crypto::sign(digest, key);
    // The input is 128 bytes: the 32-byte digest, a 32-byte word whose last byte is 27 plus the
    // recovery id, then r and s. resize(64) zero-fills bytes 32 to 63 before byte 63 is set.
    Bytes in(digest.bytes.begin(), digest.bytes.end());
    in.resize(64, 0);
    in[63] = uint8_t(27 + sig.recoveryId);
    const Hash r = sig.r.toHash(), s = sig.s.toHash();
    in.insert(in.end(), r.bytes.begin(), r.bytes.end());
    in.insert(in.end(), s.bytes.begin(), s.bytes.end());
    run(state, 0x01, in);
}
BENCHMARK(BM_Ecrecover)->Unit(benchmark::kMicrosecond);

// e(P, Q) e(-P, Q) = 1: two full pairs.
void BM_Bls12PairingCheck2(benchmark::State& state) {
    const bls12::G1Affine p = g1Point(1);
    const bls12::G2Affine q = g2Point(1);
    Bytes in;
    appendG1(in, p);
    appendG2(in, q);
    // The second G1 point is P with y negated, so the two pairings cancel and the check succeeds.
    appendG1(in, {p.x, -p.y, false});
    appendG2(in, q);
    run(state, 0x0f, in);
}
BENCHMARK(BM_Bls12PairingCheck2)->Unit(benchmark::kMicrosecond);

void BM_Bls12G1Msm(benchmark::State& state) {
    std::mt19937_64 rng(128);
    Bytes in;
    // Each of the range(0) pairs adds a 128-byte G1 point and a 32-byte scalar, so Arg(128) builds
    // 128 × 160 = 20,480 bytes. The fixed seed gives the same scalars on every run.
    for (int64_t i = 0; i < state.range(0); ++i) {
        appendG1(in, g1Point(uint64_t(i)));
        appendScalar(in, rng);
    }
    run(state, 0x0c, in);
}
BENCHMARK(BM_Bls12G1Msm)->Arg(1)->Arg(128)->Unit(benchmark::kMicrosecond);

void BM_Bls12G2Msm(benchmark::State& state) {
    std::mt19937_64 rng(32);
    Bytes in;
    // Each pair is a 256-byte G2 point and a 32-byte scalar, so Arg(32) gives 32 × 288 = 9,216
    // bytes.
    for (int64_t i = 0; i < state.range(0); ++i) {
        appendG2(in, g2Point(uint64_t(i)));
        appendScalar(in, rng);
    }
    run(state, 0x0e, in);
}
BENCHMARK(BM_Bls12G2Msm)->Arg(1)->Arg(32)->Unit(benchmark::kMicrosecond);

void BM_Bls12MapFpToG1(benchmark::State& state) {
    Bytes in;
    append(in,
           "00000000000000000000000000000000156c8a6a2c184569d69a76be144b5cdc5141d2d2ca4fe341f011e25"
           "e3969c55ad9e9b9ce2eb833c81a908e5fa4ac5f03");
    run(state, 0x10, in);
}
BENCHMARK(BM_Bls12MapFpToG1)->Unit(benchmark::kMicrosecond);

void BM_Bls12MapFp2ToG2(benchmark::State& state) {
    Bytes in;
    append(in,
           "0000000000000000000000000000000007355d25caf6e7f2f0cb2812ca0e513bd026ed09dda65b177500fa3"
           "1714e09ea0ded3a078b526bed3307f804d4b93b04"
           "0000000000000000000000000000000002829ce3c021339ccb5caf3e187f6370e1e2a311dec9b7536311706"
           "3ab2015603ff52c3d3b98f19c2f65575e99e8b78c");
    run(state, 0x11, in);
}
BENCHMARK(BM_Bls12MapFp2ToG2)->Unit(benchmark::kMicrosecond);

void BM_G1Add(benchmark::State& state) {
    Bytes in;
    appendG1(in, g1Point(1));
    appendG1(in, g1Point(2));
    run(state, 0x0b, in);
}
BENCHMARK(BM_G1Add)->Unit(benchmark::kMicrosecond);

void BM_G2Add(benchmark::State& state) {
    Bytes in;
    appendG2(in, g2Point(1));
    appendG2(in, g2Point(2));
    run(state, 0x0d, in);
}
BENCHMARK(BM_G2Add)->Unit(benchmark::kMicrosecond);

// A vector of the consensus specification tests (correct proof, full-width y).
void BM_KzgPointEvaluation(benchmark::State& state) {
    const Bytes commitment = *fromHex(
        "a421e229565952cfff4ef3517100a97da1d4fe57956fa50a442f92af03b1bf37adacc8ad4ed209b31287ea5bb9"
        "4d9d06");
    // The versioned hash is the commitment's SHA-256 with its first byte replaced by 0x01. The
    // input then continues with the 32-byte z, the 32-byte y, the 48-byte commitment and the
    // 48-byte proof, 192 bytes in all.
    Hash versioned = crypto::sha256(commitment);
    versioned.bytes[0] = 0x01;
    Bytes in(versioned.bytes.begin(), versioned.bytes.end());
    append(in, "0000000000000000000000000000000000000000000000000000000000000002");
    append(in, "2bf4e1f980eb94661a21affc4d7e6e56f214fe3e7dc4d20b98c66ffd43cabeb0");
    in.insert(in.end(), commitment.begin(), commitment.end());
    append(in,
           "89012990b0ca02775bd9df8145f6c936444b83f54df1f5f274fb4312800a6505dd000ee8ec7b0ea6d72092a"
           "3daf0bffb");
    run(state, 0x0a, in);
}
BENCHMARK(BM_KzgPointEvaluation)->Unit(benchmark::kMicrosecond);

// The first (valid) vector published with EIP-7951.
void BM_P256Verify(benchmark::State& state) {
    Bytes in;
    append(in,
           "bb5a52f42f9c9261ed4361f59422a1e30036e7c32b270c8807a419feca6050232ba3a8be6b94d5ec80a6d9d"
           "1190a436effe50d85a1eee859b8cc6af9bd5c2e184cd60b855d442f5b3c7b11eb6c4e0ae7525fe710fab9aa"
           "7c77a67f79e6fadd762927b10512bae3eddcfe467828128bad2903269919f7086069c8c4df6c732838c7787"
           "964eaac00e5921fb1498a60f4606766b3d9685001558d1a974e7341513e");
    run(state, 0x100, in);
}
BENCHMARK(BM_P256Verify)->Unit(benchmark::kMicrosecond);

}  // namespace
