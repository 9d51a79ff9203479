// Our Keccak-256 (ethlib/base/keccak.cpp) beside the routes through the libraries Debian
// packages, measured on the same inputs in one run.
//
// Ethereum needs the original Keccak padding (0x01 ... 0x80, rate 136 bytes). Crypto++ offers it
// as a hash; Nettle offers the bare permutation, on which we build the sponge; libgcrypt and
// OpenSSL 3.0 only offer SHA3-256 (padding 0x06), which cannot give Ethereum's digests: they are
// measured as the speed their permutations would allow, not as usable routes.

#include <benchmark/benchmark.h>
#include <cryptopp/keccak.h>
#include <gcrypt.h>
#include <nettle/sha3.h>
#include <openssl/evp.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "ethlib/base/bytes.hpp"
#include "ethlib/base/keccak.hpp"

// Crypto++ exports its permutation but declares it in no public header.
namespace CryptoPP {
void KeccakF1600(word64* state);
}

namespace {

using ethlib::Bytes;

constexpr size_t kRate = 136;

inline uint64_t loadLe64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// The Keccak-256 sponge over any keccak-f[1600] taking 25 little-endian lanes.
template <typename Permute>
void sponge(uint64_t a[25], const uint8_t* p, size_t n, uint8_t out[32], Permute permute) {
    for (; n >= kRate; p += kRate, n -= kRate) {
        for (size_t i = 0; i < kRate / 8; ++i) a[i] ^= loadLe64(p + 8 * i);
        permute();
    }
    uint8_t last[kRate] = {};
    std::memcpy(last, p, n);
    last[n] ^= 0x01;
    last[kRate - 1] ^= 0x80;
    for (size_t i = 0; i < kRate / 8; ++i) a[i] ^= loadLe64(last + 8 * i);
    permute();
    for (size_t i = 0; i < 4; ++i) {
        uint64_t v = a[i];
        if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
        std::memcpy(out + 8 * i, &v, 8);
    }
}

void nettleKeccak256(const uint8_t* p, size_t n, uint8_t out[32]) {
    sha3_state s{};
    sponge(s.a, p, n, out, [&] { nettle_sha3_permute(&s); });
}

void cryptoppPermutationKeccak256(const uint8_t* p, size_t n, uint8_t out[32]) {
    CryptoPP::word64 a[25] = {};
    sponge(reinterpret_cast<uint64_t*>(a), p, n, out, [&] { CryptoPP::KeccakF1600(a); });
}

// Runs `hash(data, n, out)` on a buffer of state.range(0) bytes, chaining each digest into the
// next input so no call can be skipped or overlapped.
template <typename Hash>
void run(benchmark::State& state, Hash hash) {
    Bytes data(static_cast<size_t>(state.range(0)), 0x5a);
    uint8_t out[32];
    for (auto _ : state) {
        hash(data.data(), data.size(), out);
        data[0] = out[0];
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The machine is shared: with --benchmark_repetitions, the fastest repetition is the figure least
// disturbed by other load.
double fastest(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

#define KECCAK_SIZES ->Arg(32)->Arg(64)->Arg(136)->Arg(1024)->ComputeStatistics("min", fastest)

// ------------------------------------------------ the permutations alone

void BM_PermuteNettle(benchmark::State& state) {
    sha3_state s{};
    for (auto _ : state) {
        nettle_sha3_permute(&s);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_PermuteNettle)->ComputeStatistics("min", fastest);

void BM_PermuteCryptopp(benchmark::State& state) {
    CryptoPP::word64 a[25] = {};
    for (auto _ : state) {
        CryptoPP::KeccakF1600(a);
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_PermuteCryptopp)->ComputeStatistics("min", fastest);

void BM_PermuteEthlib(benchmark::State& state) {
    uint64_t a[25] = {};
    for (auto _ : state) {
        ethlib::keccakF1600(a);
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_PermuteEthlib)->ComputeStatistics("min", fastest);

// ------------------------------------------------ Keccak-256 (Ethereum's padding)

// What the program uses.
void BM_Ethlib(benchmark::State& state) {
    run(state, [](const uint8_t* p, size_t n, uint8_t* out) { ethlib::keccak256(p, n, out); });
}
BENCHMARK(BM_Ethlib) KECCAK_SIZES;

// Crypto++'s hash object, one per thread, one call per digest.
void BM_CryptoppCalculateDigest(benchmark::State& state) {
    CryptoPP::Keccak_256 h;
    run(state, [&](const uint8_t* p, size_t n, uint8_t* out) { h.CalculateDigest(out, p, n); });
}
BENCHMARK(BM_CryptoppCalculateDigest) KECCAK_SIZES;

// Crypto++'s hash object through its lower calls (TruncatedFinal restarts the object).
void BM_CryptoppUpdateFinal(benchmark::State& state) {
    CryptoPP::Keccak_256 h;
    run(state, [&](const uint8_t* p, size_t n, uint8_t* out) {
        h.Update(p, n);
        h.TruncatedFinal(out, 32);
    });
}
BENCHMARK(BM_CryptoppUpdateFinal) KECCAK_SIZES;

// Our sponge over Crypto++'s exported (but unpublished) permutation.
void BM_CryptoppPermutationSponge(benchmark::State& state) {
    run(state, cryptoppPermutationKeccak256);
}
BENCHMARK(BM_CryptoppPermutationSponge) KECCAK_SIZES;

// Our sponge over Nettle's public permutation.
void BM_NettleSponge(benchmark::State& state) {
    run(state, nettleKeccak256);
}
BENCHMARK(BM_NettleSponge) KECCAK_SIZES;

// ------------------------------------------------ SHA3-256 (wrong padding; speed reference only)

void BM_Sha3NettleReference(benchmark::State& state) {
    run(state, [](const uint8_t* p, size_t n, uint8_t* out) {
        sha3_256_ctx ctx;
        nettle_sha3_256_init(&ctx);
        nettle_sha3_256_update(&ctx, n, p);
        nettle_sha3_256_digest(&ctx, 32, out);
    });
}
BENCHMARK(BM_Sha3NettleReference) KECCAK_SIZES;

void BM_Sha3OpensslReference(benchmark::State& state) {
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA3-256", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    run(state, [&](const uint8_t* p, size_t n, uint8_t* out) {
        unsigned int len = 0;
        EVP_DigestInit_ex2(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, p, n);
        EVP_DigestFinal_ex(ctx, out, &len);
    });
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
}
BENCHMARK(BM_Sha3OpensslReference) KECCAK_SIZES;

void BM_Sha3GcryptReference(benchmark::State& state) {
    gcry_check_version(nullptr);
    gcry_md_hd_t h = nullptr;
    if (gcry_md_open(&h, GCRY_MD_SHA3_256, 0) != 0) {
        state.SkipWithError("gcry_md_open failed");
        return;
    }
    run(state, [&](const uint8_t* p, size_t n, uint8_t* out) {
        gcry_md_reset(h);
        gcry_md_write(h, p, n);
        std::memcpy(out, gcry_md_read(h, GCRY_MD_SHA3_256), 32);
    });
    gcry_md_close(h);
}
BENCHMARK(BM_Sha3GcryptReference) KECCAK_SIZES;

}  // namespace

BENCHMARK_MAIN();
