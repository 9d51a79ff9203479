/*
 * Tests the secp256k1 wrappers. It checks a known key against its known address, runs
 * sign-then-recover round trips with fresh keys and checks that signing is deterministic. It also
 * covers the high-s twin of a signature, rejected signature and key values, the boundary cases of
 * validSignatureValues, and concurrent recovery through the shared context.
 */
#include "ethlib/crypto/secp256k1.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ethlib/base/hex.hpp"
#include "ethlib/base/keccak.hpp"

namespace ethlib::crypto {
namespace {

// Used only with literal 64-digit hex keys, so the parse result is dereferenced directly.
SecretKey key(std::string_view hex) {
    return *SecretKey::fromHex(hex);
}

TEST(Secp256k1, KnownKeyToAddress) {
    // The "cow" brain-wallet key of the public key/address vectors.
    SecretKey k = key("c85a81fc79d5d44dfdad621e82072dc36b74ae30365b70555e3167928be01c9e");
    auto pub = publicKeyOf(k);
    ASSERT_TRUE(pub);
    EXPECT_EQ(toAddress(*pub).hex(), "0xcd2a3d9f938e13cd947ec05abc7fe734df8dd826");
}

TEST(Secp256k1, SignRecoverRoundTrip) {
    for (int i = 0; i < 20; ++i) {
        auto k = generateSecretKey();
        ASSERT_TRUE(k);
        // Each iteration uses a different digest, so each round signs a new message with a new
        // key.
        Hash digest = keccak256(toBytes("message " + std::to_string(i)));
        auto sig = sign(digest, *k);
        ASSERT_TRUE(sig);
        EXPECT_LE(sig->s, kSecp256k1HalfN) << "signing must give a low s";
        EXPECT_LE(sig->recoveryId, 1);
        EXPECT_TRUE(validSignatureValues(sig->recoveryId, sig->r, sig->s, true));

        auto pub = publicKeyOf(*k);
        ASSERT_TRUE(pub);
        auto rec = recoverPublicKey(digest, *sig);
        ASSERT_TRUE(rec);
        EXPECT_EQ(*rec, *pub);
        auto addr = recoverAddress(digest, *sig);
        ASSERT_TRUE(addr);
        EXPECT_EQ(*addr, toAddress(*pub));

        // Another digest recovers another key (or none).
        Hash other = keccak256(toBytes("other"));
        // Recovery under another digest may fail or give a different address; only a matching
        // address would count as wrong.
        auto wrong = recoverAddress(other, *sig);
        if (wrong) {
            EXPECT_NE(*wrong, *addr);
        }
    }
}

TEST(Secp256k1, SigningIsDeterministic) {
    SecretKey k = key("c8783102821b362d4ee13dc28b4d7dbf88fec50fb01f573060335ec974b761dc");
    Hash d = keccak256(BytesView());
    auto a = sign(d, k);
    auto b = sign(d, k);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
}

TEST(Secp256k1, HighSRecoversSameKeyWithFlippedId) {
    // (r, n - s) with the other recovery id is the same signature in its high-s form: recovery
    // still finds the key, and only the low-s rule tells the two apart.
    SecretKey k = key("c85a81fc79d5d44dfdad621e82072dc36b74ae30365b70555e3167928be01c9e");
    Hash d = keccak256(toBytes("abc"));
    auto sig = sign(d, k);
    ASSERT_TRUE(sig);
    // The twin: s becomes n - s and the recovery id flips, 0 to 1 or 1 to 0.
    Signature high{sig->r, kSecp256k1N - sig->s, static_cast<uint8_t>(sig->recoveryId ^ 1)};
    auto a = recoverAddress(d, *sig);
    auto b = recoverAddress(d, high);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    // n - s of a low s is above n/2, so lowS rejects it while the plain range check accepts it.
    EXPECT_FALSE(validSignatureValues(high.recoveryId, high.r, high.s, true));
    EXPECT_TRUE(validSignatureValues(high.recoveryId, high.r, high.s, false));
}

TEST(Secp256k1, BadSignaturesAreErrors) {
    Hash d = keccak256(toBytes("abc"));
    struct Case {
        const char* name;
        Signature sig;
    };
    // Each value fails at a different stage: id 4 before parsing, r or s at or above n (all ones
    // included) at parsing, and a zero r or s at recovery.
    const Case cases[] = {
        {"zero r", {0, 1, 0}},
        {"zero s", {1, 0, 0}},
        {"r = n", {kSecp256k1N, 1, 0}},
        {"s = n", {1, kSecp256k1N, 0}},
        {"r all ones", {~uint256(0), 1, 0}},
        {"recovery id 4", {1, 1, 4}},
    };
    for (const auto& c : cases) {
        auto r = recoverAddress(d, c.sig);
        EXPECT_FALSE(r) << c.name;
    }
}

TEST(Secp256k1, SignatureValueRules) {
    struct Case {
        uint8_t id;
        uint256 r, s;
        bool lowS;
        bool valid;
    };
    // The cases sit on the boundaries. s = n/2 passes with lowS, while n/2 + 1 passes only without
    // it. n - 1 is the largest accepted r or s, and n, zero and id 2 all fail.
    const Case cases[] = {
        {0, 1, 1, true, true},
        {1, kSecp256k1N - 1, kSecp256k1HalfN, true, true},
        {1, kSecp256k1N - 1, kSecp256k1HalfN + 1, true, false},
        {1, kSecp256k1N - 1, kSecp256k1HalfN + 1, false, true},
        {0, 1, kSecp256k1N - 1, false, true},
        {0, 1, kSecp256k1N, false, false},
        {0, kSecp256k1N, 1, false, false},
        {0, 0, 1, false, false},
        {0, 1, 0, false, false},
        {2, 1, 1, false, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(validSignatureValues(c.id, c.r, c.s, c.lowS), c.valid) << "case " << i;
    }
}

TEST(Secp256k1, InvalidSecretKeys) {
    // Neither the default key nor the value n may be accepted by the check, by publicKeyOf or by
    // sign.
    EXPECT_FALSE(isValidSecretKey(SecretKey()));
    SecretKey n;
    kSecp256k1N.toBigEndian(n.data());
    EXPECT_FALSE(isValidSecretKey(n));
    EXPECT_FALSE(publicKeyOf(n));
    EXPECT_FALSE(sign(Hash(), n));
}

TEST(Secp256k1, ConcurrentRecoveryAgrees) {
    SecretKey k = key("c85a81fc79d5d44dfdad621e82072dc36b74ae30365b70555e3167928be01c9e");
    Hash d = keccak256(toBytes("threads"));
    auto sig = sign(d, k);
    ASSERT_TRUE(sig);
    Address want = toAddress(*publicKeyOf(k));
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    // Four threads run 200 recoveries each on the one process-wide context; bad counts every
    // failure or wrong address.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                auto a = recoverAddress(d, *sig);
                if (!a || *a != want) ++bad;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace ethlib::crypto
