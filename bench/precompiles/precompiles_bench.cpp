// Precompiled contracts of the Byzantium rules: time per call beside the gas the call is charged.
// The counter sec_per_kgas is the time per 1,000 gas (printed with an SI prefix: 2.5u = 2.5 us).
#include <benchmark/benchmark.h>

#include <random>
#include <string_view>

#include "ethlib/base/hex.hpp"
#include "ethlib/crypto/alt_bn128.hpp"
#include "ethlib/crypto/modexp.hpp"

namespace {

using namespace ethlib;
using namespace ethlib::crypto;

Bytes hex(std::string_view s) {
    return *fromHex(s);
}

void reportGas(benchmark::State& state, uint64_t gas) {
    state.counters["gas"] = double(gas);
    state.counters["sec_per_kgas"] =
        benchmark::Counter(double(gas) / 1000.0, benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

// base, exponent and an odd modulus, each `bits` long with the top bit set: the worst case of
// each size.
Bytes modexpInput(size_t bits) {
    const size_t n = bits / 8;
    std::mt19937_64 rng(bits);
    Bytes in(96, 0);
    for (int i = 0; i < 3; ++i) {
        in[32 * i + 30] = uint8_t(n >> 8);
        in[32 * i + 31] = uint8_t(n);
    }
    for (int i = 0; i < 3; ++i) {
        for (size_t j = 0; j < n; ++j) in.push_back(uint8_t(rng()));
        in[in.size() - n] |= 0x80;
    }
    in.back() |= 1;
    return in;
}

void BM_Modexp(benchmark::State& state) {
    const Bytes in = modexpInput(size_t(state.range(0)));
    const uint64_t gas = modexpGas(in);
    for (auto _ : state) {
        Result<Bytes> out = modexp(in);
        benchmark::DoNotOptimize(out);
    }
    reportGas(state, gas);
}
BENCHMARK(BM_Modexp)->Arg(256)->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond);

// A 2048-bit modulus with exponent 3 (RSA-style verification): the smallest price per unit of
// work the formula gives for a large modulus.
void BM_ModexpExp3(benchmark::State& state) {
    const size_t n = 256;
    Bytes in = modexpInput(2048);
    in[62] = 0;  // expLen = 1
    in[63] = 1;
    in.erase(in.begin() + 96 + n, in.begin() + 96 + 2 * n);
    in.insert(in.begin() + 96 + n, 3);
    const uint64_t gas = modexpGas(in);
    for (auto _ : state) {
        Result<Bytes> out = modexp(in);
        benchmark::DoNotOptimize(out);
    }
    reportGas(state, gas);
}
BENCHMARK(BM_ModexpExp3)->Unit(benchmark::kMicrosecond);

void BM_ModexpGas(benchmark::State& state) {
    const Bytes in = modexpInput(2048);
    for (auto _ : state) benchmark::DoNotOptimize(modexpGas(in));
}
BENCHMARK(BM_ModexpGas);

void BM_Bn128Add(benchmark::State& state) {
    const Bytes in = hex(
        "17c139df0efee0f766bc0204762b774362e4ded88953a39ce849a8a7fa163fa901e0559bacb160664764a357af"
        "8a9fe70baa9258e0b959273ffc5718c6d4cc7c039730ea8dff1254c0fee9c0ea777d29a9c710b7e616683f194f"
        "18c43b43b869073a5ffcc6fc7a28c30723d6e58ce577356982d65b833a5a5c15bf9024b43d98");
    for (auto _ : state) {
        Result<Bytes> out = bn128Add(in);
        benchmark::DoNotOptimize(out);
    }
    reportGas(state, kBn128AddGas);
}
BENCHMARK(BM_Bn128Add)->Unit(benchmark::kMicrosecond);

void BM_Bn128Mul(benchmark::State& state) {
    // A point of the state tests times a full-width scalar.
    const Bytes in = hex(
        "1a87b0584ce92f4593d161480614f2989035225609f08058ccfa3d0f940febe31a2f3c951f6dadcc7ee9007dff"
        "81504b0fcd6d7cf59996efdc33d92bf7f9f8f6"
        "2b6f2cdbf5b4d3ff4e9c1a6d7a3e8b1c5d2e9f0a1b2c3d4e5f60718293a4b5c6");
    for (auto _ : state) {
        Result<Bytes> out = bn128Mul(in);
        benchmark::DoNotOptimize(out);
    }
    reportGas(state, kBn128MulGas);
}
BENCHMARK(BM_Bn128Mul)->Unit(benchmark::kMicrosecond);

// e(G1, G2) e(G1, -G2) = 1: two pairs, both G2 points checked for subgroup membership.
void BM_Bn128Pairing2(benchmark::State& state) {
    const Bytes in =
        hex("0000000000000000000000000000000000000000000000000000000000000001"
            "0000000000000000000000000000000000000000000000000000000000000002"
            "198e9393920d483a7260bfb731fb5d25f1aa493335a9e71297e485b7aef312c2"
            "1800deef121f1e76426a00665e5c4479674322d4f75edadd46debd5cd992f6ed"
            "090689d0585ff075ec9e99ad690c3395bc4b313370b38ef355acdadcd122975b"
            "12c85ea5db8c6deb4aab71808dcb408fe3d1e7690c43d37b4ce6cc0166fa7daa"
            "0000000000000000000000000000000000000000000000000000000000000001"
            "0000000000000000000000000000000000000000000000000000000000000002"
            "198e9393920d483a7260bfb731fb5d25f1aa493335a9e71297e485b7aef312c2"
            "1800deef121f1e76426a00665e5c4479674322d4f75edadd46debd5cd992f6ed"
            "275dc4a288d1afb3cbb1ac09187524c7db36395df7be3b99e673b13a075a65ec"
            "1d9befcd05a5323e6da4d435f3b617cdb3af83285c2df711ef39c01571827f9d");
    for (auto _ : state) {
        Result<Bytes> out = bn128Pairing(in);
        benchmark::DoNotOptimize(out);
    }
    reportGas(state, bn128PairingGas(in.size()));
}
BENCHMARK(BM_Bn128Pairing2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
