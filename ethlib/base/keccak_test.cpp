// Keccak-256: known digests around the 136-byte rate, and cross-checks against two independent
// implementations (Crypto++'s Keccak-256, and Nettle's keccak-f[1600] under a sponge written here).

#include "ethlib/base/keccak.hpp"

#include <cryptopp/keccak.h>
#include <gtest/gtest.h>
#include <nettle/sha3.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>

namespace ethlib {
namespace {

// Keccak-256 with the original padding, straight from the sponge construction: absorb 136-byte
// blocks into the little-endian lanes, pad 0x01 ... 0x80, squeeze 32 bytes.
Hash referenceKeccak256(const uint8_t* p, size_t n) {
    constexpr size_t kRate = 136;
    sha3_state s{};
    auto absorb = [&](const uint8_t* block) {
        for (size_t i = 0; i < kRate / 8; ++i) {
            uint64_t lane = 0;
            for (size_t b = 0; b < 8; ++b) lane |= uint64_t{block[8 * i + b]} << (8 * b);
            s.a[i] ^= lane;
        }
        nettle_sha3_permute(&s);
    };
    for (; n >= kRate; p += kRate, n -= kRate) absorb(p);
    uint8_t last[kRate] = {};
    std::memcpy(last, p, n);
    last[n] ^= 0x01;
    last[kRate - 1] ^= 0x80;
    absorb(last);
    Hash h;
    for (size_t i = 0; i < 32; ++i) h[i] = static_cast<uint8_t>(s.a[i / 8] >> (8 * (i % 8)));
    return h;
}

TEST(Keccak, KnownDigests) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "0xc5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
        {"abc", "0x4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
        {"The quick brown fox jumps over the lazy dog",
         "0x4d741b6f1eb29cb2a9b9911c82f56fa8d73b04959d3d9d222895df6c0b28aa15"},
        // Around the rate: the padding shares the last byte (135), takes a block of its own
        // (136), or follows one full block (137); then the same at two blocks.
        {std::string(135, 'a'),
         "0x34367dc248bbd832f4e3e69dfaac2f92638bd0bbd18f2912ba4ef454919cf446"},
        {std::string(136, 'a'),
         "0xa6c4d403279fe3e0af03729caada8374b5ca54d8065329a3ebcaeb4b60aa386e"},
        {std::string(137, 'a'),
         "0xd869f639c7046b4929fc92a4d988a8b22c55fbadb802c0c66ebcd484f1915f39"},
        {std::string(271, 'a'),
         "0x132f47effd6c8b1b299efa53fe68aece77ec8ae4eb2e294f668eec94f76001e1"},
        {std::string(272, 'a'),
         "0xcf7fcd4f705ee749930d19ca84561a9bf62516bd90a471545fa2f49fdc7e63c8"},
        {std::string(273, 'a'),
         "0x5a7b8187d2778e614097fac3097573de1fee4d972304d3360796a857029bb176"},
        {std::string(1000, 'a'),
         "0xb6a4ac1f51884d71f30fa397a5e155de3099e11fc0edef5d08b646e621e19de9"},
        {std::string(1000000, 'a'),
         "0xfadae6b49f129bbb812be8407b7b2894f34aecf6dbd1f9b0f0c7e9853098fc96"},
    };
    // Interleave long inputs so a reused hasher that kept state would show.
    const Bytes longInput(1000, 0x61);
    for (const auto& c : cases) {
        const Hash first = keccak256(longInput);
        EXPECT_EQ(keccak256(toBytes(c.input)).hex(), c.digest) << c.input.size() << " bytes";
        EXPECT_EQ(keccak256(longInput), first);
    }
    // The same digests from another thread.
    std::thread t([&] {
        for (const auto& c : cases) EXPECT_EQ(keccak256(toBytes(c.input)).hex(), c.digest);
    });
    t.join();
}

// Random contents of every length up to 1000 bytes (seven blocks and a bit), at every alignment
// of the input pointer, against both independent implementations.
TEST(Keccak, MatchesIndependentSpongeOnRandomInputs) {
    std::mt19937_64 rng(20240611);
    Bytes buffer(1000 + 8);
    for (int round = 0; round < 3000; ++round) {
        for (auto& b : buffer) b = static_cast<uint8_t>(rng());
        const size_t n = round <= 1000 ? static_cast<size_t>(round) : rng() % 1001;
        const size_t offset = rng() % 8;
        const uint8_t* p = buffer.data() + offset;
        Hash got;
        keccak256(p, n, got.data());
        ASSERT_EQ(got, referenceKeccak256(p, n)) << n << " bytes at offset " << offset;
        Hash cryptopp;
        CryptoPP::Keccak_256().CalculateDigest(cryptopp.data(), p, n);
        ASSERT_EQ(got, cryptopp) << n << " bytes at offset " << offset;
        ASSERT_EQ(keccak256(BytesView(p, n)), got);
    }
}

// The permutation alone, on the zero state (its known first lane) and on random states, against
// Nettle's; applied twice in a row so that a fault that depends on the state shows.
TEST(Keccak, PermutationMatchesNettleOnRandomStates) {
    uint64_t zero[25] = {};
    keccakF1600(zero);
    EXPECT_EQ(zero[0], 0xf1258f7940e1dde7u);
    std::mt19937_64 rng(7);
    for (int round = 0; round < 200; ++round) {
        uint64_t ours[25];
        sha3_state theirs;
        for (int i = 0; i < 25; ++i) ours[i] = theirs.a[i] = rng();
        for (int twice = 0; twice < 2; ++twice) {
            keccakF1600(ours);
            nettle_sha3_permute(&theirs);
            for (int i = 0; i < 25; ++i) ASSERT_EQ(ours[i], theirs.a[i]) << "lane " << i;
        }
    }
}

}  // namespace
}  // namespace ethlib
