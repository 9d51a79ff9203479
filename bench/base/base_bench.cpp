// Keccak-256 (bench_keccak compares it with the libraries), uint256 arithmetic beside GMP on the
// same inputs, and RLP over a typical signed transaction.

#include <benchmark/benchmark.h>
#include <gmp.h>

#include <random>
#include <vector>

#include "ethlib/base/keccak.hpp"
#include "ethlib/base/rlp.hpp"
#include "ethlib/base/uint256.hpp"

using namespace ethlib;

namespace {

// ---------------------------------------------------------------- Keccak-256

void BM_Keccak256(benchmark::State& state) {
    // The input length is the benchmark argument, filled with one repeated byte.
    Bytes data(static_cast<size_t>(state.range(0)), 0x5a);
    uint8_t out[32];
    for (auto _ : state) {
        keccak256(data.data(), data.size(), out);
        // Feeding an output byte back into the input makes each hash depend on the previous one.
        data[0] = out[0];  // chain the calls
        benchmark::DoNotOptimize(out);
    }
    // Throughput is counted in input bytes: iterations times the argument.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// 136 bytes is one full Keccak-256 rate block; 32 and 64 are shorter inputs.
BENCHMARK(BM_Keccak256)->Arg(32)->Arg(64)->Arg(136);

// ---------------------------------------------------------------- uint256 vs GMP

constexpr size_t kInputs = 256;

// Random values of `bits` significant bits (top bit set).
std::vector<uint256> randomValues(unsigned bits, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<uint256> v(kInputs);
    for (auto& x : v) {
        // Four random 64-bit words fill all 256 bits before the width is cut.
        x = uint256(rng(), rng(), rng(), rng());
        // The right shift keeps only `bits` significant bits; with 256 nothing is shifted.
        if (bits < 256) x = x >> (256 - bits);
        // Setting the top bit fixes the width exactly: for bits 20 the value lands in [2^19,
        // 2^20). `bits` must be at least 1.
        x = x | (uint256(1) << (bits - 1));
    }
    return v;
}

// Limb count of x (at least 1), for mpn calls.
mp_size_t limbs(const uint256& x) {
    // Drops zero high words from w[3] down; a value that fits 64 bits gives 1, and zero still
    // gives 1.
    mp_size_t n = 4;
    while (n > 1 && x.w[n - 1] == 0) --n;
    return n;
}

// The four 64-bit words are handed to the mpn calls as limbs, least significant first, matching
// limbs() above.
const mp_limb_t* mp(const uint256& x) {
    return reinterpret_cast<const mp_limb_t*>(x.w);
}

void BM_Mul(benchmark::State& state) {
    // Seeds 1 and 2 are shared with the two benchmarks below, so all three multiply the same
    // values.
    const auto a = randomValues(256, 1), b = randomValues(256, 2);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a[i] * b[i]);
        // Cycling through 256 pairs keeps the operands varied without generating values in the
        // timed loop.
        i = (i + 1) % kInputs;
    }
}
BENCHMARK(BM_Mul);

void BM_Mul512(benchmark::State& state) {
    const auto a = randomValues(256, 1), b = randomValues(256, 2);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mul512(a[i], b[i]));
        i = (i + 1) % kInputs;
    }
}
BENCHMARK(BM_Mul512);

void BM_Mul_GmpMpn(benchmark::State& state) {  // full 512-bit product, mpn_mul_n
    const auto a = randomValues(256, 1), b = randomValues(256, 2);
    // Eight limbs hold the full 512-bit product of two four-limb operands.
    mp_limb_t r[8];
    size_t i = 0;
    for (auto _ : state) {
        mpn_mul_n(r, mp(a[i]), mp(b[i]), 4);
        benchmark::DoNotOptimize(r);
        i = (i + 1) % kInputs;
    }
}
BENCHMARK(BM_Mul_GmpMpn);

// Division of 256-bit numerators by divisors of the given width.
void BM_Div(benchmark::State& state) {
    const auto a = randomValues(256, 3);
    // The argument sets the divisor width, from 32 to 256 bits, while the numerator is always 256
    // bits.
    const auto b = randomValues(static_cast<unsigned>(state.range(0)), 4);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(udivrem(a[i], b[i]));
        i = (i + 1) % kInputs;
    }
}
BENCHMARK(BM_Div)->Arg(32)->Arg(64)->Arg(128)->Arg(192)->Arg(256);

void BM_Div_GmpMpn(benchmark::State& state) {
    const auto a = randomValues(256, 3);
    const auto b = randomValues(static_cast<unsigned>(state.range(0)), 4);
    mp_limb_t q[4], r[4];
    size_t i = 0;
    for (auto _ : state) {
        // mpn_tdiv_qr needs the divisor's top limb to be nonzero, so its length is trimmed to its
        // significant limbs.
        const mp_size_t n = limbs(b[i]);
        // The numerator has 4 limbs, so the quotient takes 4 - n + 1 limbs and the remainder n. A
        // 64-bit divisor gives n 1, a 4-limb quotient and a 1-limb remainder.
        mpn_tdiv_qr(q, r, 0, mp(a[i]), 4, mp(b[i]), n);
        benchmark::DoNotOptimize(q);
        benchmark::DoNotOptimize(r);
        i = (i + 1) % kInputs;
    }
}
BENCHMARK(BM_Div_GmpMpn)->Arg(32)->Arg(64)->Arg(128)->Arg(192)->Arg(256);

// Both operands fit 64 bits (the common case of EVM programs).
void BM_DivSmall(benchmark::State& state) {
    // A numerator in [2^59, 2^60) and a divisor in [2^19, 2^20) give a quotient between 2^39 and
    // 2^41.
    const auto a = randomValues(60, 3), b = randomValues(20, 4);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a[i] / b[i]);
        i = (i + 1) % kInputs;
    }
}
BENCHMARK(BM_DivSmall);

void BM_Exp(benchmark::State& state) {
    const auto a = randomValues(256, 5);
    // The argument sets the exponent's width: 8, 64 or 256 bits.
    const auto e = randomValues(static_cast<unsigned>(state.range(0)), 6);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(exp(a[i], e[i]));
        i = (i + 1) % kInputs;
    }
}
BENCHMARK(BM_Exp)->Arg(8)->Arg(64)->Arg(256);

void BM_Exp_GmpMpz(benchmark::State& state) {  // mpz_powm modulo 2^256
    const auto a = randomValues(256, 5);
    const auto e = randomValues(static_cast<unsigned>(state.range(0)), 6);
    mpz_t za[kInputs], ze[kInputs], m, r;
    for (size_t k = 0; k < kInputs; ++k) {
        mpz_init(za[k]);
        mpz_init(ze[k]);
        // The arguments are 4 words, least significant first (-1), 8 bytes each, native byte order
        // and no nails. Converting outside the timed loop keeps the conversion out of the timing.
        mpz_import(za[k], 4, -1, 8, 0, 0, a[k].w);
        mpz_import(ze[k], 4, -1, 8, 0, 0, e[k].w);
    }
    mpz_init(m);
    mpz_init(r);
    // m = 2^256, so mpz_powm keeps only the low 256 bits of each power.
    mpz_setbit(m, 256);
    size_t i = 0;
    for (auto _ : state) {
        mpz_powm(r, za[i], ze[i], m);
        benchmark::DoNotOptimize(r);
        i = (i + 1) % kInputs;
    }
    // Every mpz initialised above is cleared once the timing ends.
    for (size_t k = 0; k < kInputs; ++k) {
        mpz_clear(za[k]);
        mpz_clear(ze[k]);
    }
    mpz_clear(m);
    mpz_clear(r);
}
BENCHMARK(BM_Exp_GmpMpz)->Arg(8)->Arg(64)->Arg(256);

void BM_AddMod(benchmark::State& state) {
    const auto a = randomValues(256, 7), b = randomValues(256, 8);
    const auto m = randomValues(static_cast<unsigned>(state.range(0)), 9);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(addmod(a[i], b[i], m[i]));
        i = (i + 1) % kInputs;
    }
}
BENCHMARK(BM_AddMod)->Arg(64)->Arg(128)->Arg(256);

void BM_AddMod_GmpMpn(benchmark::State& state) {  // mpn_add_n + mpn_tdiv_qr
    const auto a = randomValues(256, 7), b = randomValues(256, 8);
    const auto m = randomValues(static_cast<unsigned>(state.range(0)), 9);
    // The sum of two 256-bit values can carry into a fifth limb, so s has 5. The quotient takes 5
    // - n + 1 limbs, at most 5 for a one-limb modulus.
    mp_limb_t s[5], q[5], r[4];
    size_t i = 0;
    for (auto _ : state) {
        // mpn_add_n returns the carry out of the top limb, which becomes s[4].
        s[4] = mpn_add_n(s, mp(a[i]), mp(b[i]), 4);
        const mp_size_t n = limbs(m[i]);
        mpn_tdiv_qr(q, r, 0, s, 5, mp(m[i]), n);
        benchmark::DoNotOptimize(r);
        i = (i + 1) % kInputs;
    }
}
BENCHMARK(BM_AddMod_GmpMpn)->Arg(64)->Arg(128)->Arg(256);

void BM_MulMod(benchmark::State& state) {
    const auto a = randomValues(256, 10), b = randomValues(256, 11);
    const auto m = randomValues(static_cast<unsigned>(state.range(0)), 12);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mulmod(a[i], b[i], m[i]));
        i = (i + 1) % kInputs;
    }
}
BENCHMARK(BM_MulMod)->Arg(64)->Arg(128)->Arg(256);

void BM_MulMod_GmpMpn(benchmark::State& state) {  // mpn_mul_n + mpn_tdiv_qr
    const auto a = randomValues(256, 10), b = randomValues(256, 11);
    const auto m = randomValues(static_cast<unsigned>(state.range(0)), 12);
    // The 8-limb product divided by an n-limb modulus gives 8 - n + 1 quotient limbs, so q needs 8
    // for a 64-bit modulus.
    mp_limb_t p[8], q[8], r[4];
    size_t i = 0;
    for (auto _ : state) {
        mpn_mul_n(p, mp(a[i]), mp(b[i]), 4);
        const mp_size_t n = limbs(m[i]);
        mpn_tdiv_qr(q, r, 0, p, 8, mp(m[i]), n);
        benchmark::DoNotOptimize(r);
        i = (i + 1) % kInputs;
    }
}
BENCHMARK(BM_MulMod_GmpMpn)->Arg(64)->Arg(128)->Arg(256);

// ---------------------------------------------------------------- RLP

// A typical signed EIP-155 value transfer with a short call payload:
// [nonce, gasPrice, gas, to, value, data, v, r, s].
Bytes signedTransaction() {
    Address to;
    for (size_t k = 0; k < 20; ++k) to[k] = static_cast<uint8_t>(0x30 + k);
    // The 68 bytes are four leading bytes and two 32-bit-word-sized arguments, 4 + 2 × 32, left
    // zero past the first four.
    Bytes data(68, 0);  // transfer(address,uint256) call data
    data[0] = 0xa9, data[1] = 0x05, data[2] = 0x9c, data[3] = 0xbb;
    Bytes out;
    // The mark returned here is handed to endList below to close the list once its items are
    // written.
    size_t m = rlp::beginList(out);
    rlp::appendUint(out, 1234);
    rlp::appendUint(out, uint256(20000000000ull));
    rlp::appendUint(out, 90000);
    rlp::appendBytes(out, to);
    rlp::appendUint(out, uint256(1000000000000000000ull) * 3);
    rlp::appendBytes(out, data);
    rlp::appendUint(out, 37);
    rlp::appendUint(out, uint256(0x28ef61340bd939bcull, 0x2195ce537c0fee9full,
                                 0x5c7b0a9b3c9df9cbull, 0xc9a4e1d2f3b5a7c9ull));
    rlp::appendUint(out, uint256(0x67cbe9d8997f761aull, 0xecb703304b3800ccull,
                                 0xf555c9f3dc64214bull, 0x297fb1966a3b6d83ull));
    rlp::endList(out, m);
    return out;
}

struct DecodedTx {
    uint64_t nonce, gas;
    uint256 gasPrice, value, v, r, s;
    Address to;
    BytesView data;
};

Status decodeTx(BytesView in, DecodedTx& tx) {
    // Fields are read back in the order signedTransaction() appends them.
    auto list = rlp::readList(in);
    if (!list) return list.error();
    auto& l = *list;
    auto nonce = l.nextUint64();
    auto gasPrice = l.nextUint256();
    auto gas = l.nextUint64();
    auto to = l.nextAddress();
    auto value = l.nextUint256();
    auto data = l.nextBytesView();
    auto v = l.nextUint256();
    auto r = l.nextUint256();
    auto s = l.nextUint256();
    // A single missing or malformed field fails the whole decode.
    if (!nonce || !gasPrice || !gas || !to || !value || !data || !v || !r || !s)
        return Error("bad transaction");
    // The braces follow DecodedTx's member order (nonce, gas, gasPrice, value, v, r, s, to, data),
    // not the wire order. `data` views `in`, so the input must outlive tx.
    tx = {*nonce, *gas, *gasPrice, *value, *v, *r, *s, *to, *data};
    // The list's own finish() status is what the caller gets once every field has been read.
    return l.finish();
}

void BM_RlpDecodeTransaction(benchmark::State& state) {
    const Bytes tx = signedTransaction();
    DecodedTx out;
    for (auto _ : state) {
        Status st = decodeTx(tx, out);
        if (!st) state.SkipWithError(st.error().text().c_str());
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tx.size()));
    // The size of the encoding is reported beside the rate.
    state.counters["bytes"] = static_cast<double>(tx.size());
}
BENCHMARK(BM_RlpDecodeTransaction);

void BM_RlpEncodeTransaction(benchmark::State& state) {
    const Bytes tx = signedTransaction();
    DecodedTx d;
    // Decoding once, outside the timed loop, leaves only encoding to be measured.
    if (!decodeTx(tx, d)) state.SkipWithError("decode failed");
    Bytes out;
    // Reserving up front keeps the appends in the loop from growing the buffer.
    out.reserve(256);
    for (auto _ : state) {
        // clear() keeps the capacity, so each iteration reuses the same storage.
        out.clear();
        size_t m = rlp::beginList(out);
        rlp::appendUint(out, d.nonce);
        rlp::appendUint(out, d.gasPrice);
        rlp::appendUint(out, d.gas);
        rlp::appendBytes(out, d.to);
        rlp::appendUint(out, d.value);
        rlp::appendBytes(out, d.data);
        rlp::appendUint(out, d.v);
        rlp::appendUint(out, d.r);
        rlp::appendUint(out, d.s);
        rlp::endList(out, m);
        benchmark::DoNotOptimize(out.data());
    }
    // The last re-encoding must match the original bytes, which checks the round trip.
    if (out != tx) state.SkipWithError("re-encoding differs");
}
BENCHMARK(BM_RlpEncodeTransaction);

}  // namespace

BENCHMARK_MAIN();
