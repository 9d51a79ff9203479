// Key-file primitives against their published vectors: scrypt (RFC 7914, section 12), PBKDF2 with
// HMAC-SHA-256 (RFC 7914, section 11) and AES-128-CTR (NIST SP 800-38A, F.5.1).
#include <cryptopp/scrypt.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <tuple>

#include <string>

#include "ethlib/base/hex.hpp"
#include "ethlib/crypto/aes_ctr.hpp"
#include "ethlib/crypto/kdf.hpp"
#include "ethlib/crypto/random.hpp"

namespace ethlib::crypto {
namespace {

// A bad hex literal is recorded as a test failure and becomes empty bytes, so the test goes on
// instead of dereferencing a failed Result.
Bytes hex(std::string_view s) {
    auto r = fromHex(s);
    EXPECT_TRUE(r.ok()) << s;
    return r.ok() ? *r : Bytes{};
}

// The false argument gives bare hex, the form the expected strings use.
std::string hexOf(const SecretBytes& b) {
    return toHex(b.view(), false);
}

struct ScryptCase {
    std::string passphrase, salt;
    uint64_t n;
    uint32_t r, p;
    std::string want;
};

TEST(Scrypt, Rfc7914Vectors) {
    const ScryptCase cases[] = {
        {"", "", 16, 1, 1,
         "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442fcd0069ded0948f8326a753a0"
         "fc81f17e8d3e0fb2e0d3628cf35e20c38d18906"},
        {"password", "NaCl", 1024, 8, 16,
         "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b3731622eaf30d92e22a3886ff109279"
         "d9830dac727afb94a83ee6d8360cbdfa2cc0640"},
        {"pleaseletmein", "SodiumChloride", 16384, 8, 1,
         "7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2d5432955613f0fcf62d497052"
         "42a9af9e61e85dc0d651e40dfcf017b45575887"},
    };
    for (const auto& c : cases) {
        auto key = scrypt(c.passphrase, toBytes(c.salt), c.n, c.r, c.p, 64);
        ASSERT_TRUE(key.ok()) << key.error().text();
        EXPECT_EQ(hexOf(*key), c.want) << c.passphrase;
    }
}

// Our scrypt (libsodium's, with our bounds) against two other implementations: OpenSSL's
// wherever it accepts the parameters, and Crypto++'s for costs OpenSSL refuses (N >= 2^(16r)).
TEST(Scrypt, AgreesWithOpenSslAndCryptopp) {
    // k advances once per parameter triple, so the passphrase (k % 3), the salt ((k / 3) % 3) and
    // the key length (k % 4) are spread over the grid without nesting more loops.
    const std::string passphrases[] = {"", "p", std::string(200, 'x')};
    const Bytes salts[] = {Bytes{}, toBytes("salt"), Bytes(100, 0xa5)};
    int k = 0;
    // With N at most 1024 and r at least 1, N stays below 2^(16r) = 65536, so OpenSSL accepts
    // every triple. Memory stays near 128 * 8 * (1024 + 7) bytes, about 1 MiB, well under both
    // limits.
    for (uint64_t n : {2, 4, 64, 1024})
        for (uint32_t r : {1, 2, 3, 8})
            for (uint32_t p : {1, 2, 5}) {
                const std::string& pass = passphrases[k % 3];
                const Bytes& salt = salts[(k / 3) % 3];
                // 33 and 130 are not multiples of the 32-byte SHA-256 block of the final PBKDF2
                // step, so partial last blocks are compared too.
                const size_t len = std::array<size_t, 4>{1, 32, 33, 130}[k % 4];
                ++k;
                auto ours = scrypt(pass, salt, n, r, p, len);
                ASSERT_TRUE(ours.ok());
                Bytes theirs(len);
                ASSERT_EQ(EVP_PBE_scrypt(pass.data(), pass.size(), salt.data(), salt.size(), n, r,
                                         p, uint64_t{1} << 30, theirs.data(), len),
                          1);
                EXPECT_EQ(toHex(ours->view()), toHex(theirs)) << n << " " << r << " " << p;
            }
    // With r = 1, both N = 2^16 and N = 2^17 reach 2^(16r). With a null key, EVP_PBE_scrypt only
    // checks the parameters, and a return of 0 confirms OpenSSL refuses them.
    for (auto [n, r, p] : {std::tuple<uint64_t, uint32_t, uint32_t>{uint64_t{1} << 16, 1, 3},
                           {uint64_t{1} << 17, 1, 1}}) {
        EXPECT_EQ(EVP_PBE_scrypt("pw", 2, nullptr, 0, n, r, p, uint64_t{1} << 30, nullptr, 0), 0);
        auto ours = scrypt("pw", toBytes("NaCl"), n, r, p, 32);
        ASSERT_TRUE(ours.ok());
        Bytes theirs(32);
        CryptoPP::Scrypt().DeriveKey(theirs.data(), theirs.size(),
                                     reinterpret_cast<const CryptoPP::byte*>("pw"), 2,
                                     reinterpret_cast<const CryptoPP::byte*>("NaCl"), 4, n, r, p);
        EXPECT_EQ(toHex(ours->view()), toHex(theirs)) << n << " " << r << " " << p;
    }
}

TEST(Scrypt, StandardKeyFileCostFitsTheMemoryLimit) {
    // N = 2^18, r = 8 needs 256 MiB: more than OpenSSL's own default limit of 32 MiB.
    EXPECT_GT(scryptMemory(262144, 8, 1), uint64_t{256} << 20);
    // 128 * 8 * (262144 + 2 + 1) = 268438528 bytes, just over 256 MiB (268435456) and under the 1
    // GiB limit.
    EXPECT_LE(scryptMemory(262144, 8, 1), kScryptMaxMemory);
}

TEST(Scrypt, RejectsBadParameters) {
    struct Case {
        uint64_t n;
        uint32_t r, p;
        size_t len;
        std::string err;
    };
    // 2^15 * 2^15 = 2^30 hits the r * p bound exactly. 128 * 8 * (2^20 + 3) is a little over 2^30.
    // 2^62 overflows 64 bits, so scryptMemory saturates to UINT64_MAX, which is still refused by
    // the memory limit.
    const Case cases[] = {
        {0, 8, 1, 32, "invalid scrypt parameters"},
        {1, 8, 1, 32, "invalid scrypt parameters"},
        {1000, 8, 1, 32, "invalid scrypt parameters"},  // not a power of two
        {16, 0, 1, 32, "invalid scrypt parameters"},
        {16, 8, 0, 32, "invalid scrypt parameters"},
        {16, 1u << 15, 1u << 15, 32, "invalid scrypt parameters"},
        {16, 8, 1, 0, "invalid scrypt parameters"},
        // RFC 7914's fourth vector (N = 2^20, r = 8) needs 1 GiB and a little more.
        {uint64_t{1} << 20, 8, 1, 64, "scrypt parameters need too much memory"},
        {uint64_t{1} << 62, 8, 1, 32, "scrypt parameters need too much memory"},
    };
    for (const auto& c : cases) {
        auto key = scrypt("x", toBytes("salt"), c.n, c.r, c.p, c.len);
        ASSERT_FALSE(key.ok()) << c.n << " " << c.r << " " << c.p;
        EXPECT_EQ(key.error().text(), c.err);
    }
}

TEST(Pbkdf2HmacSha256, Rfc7914Vectors) {
    auto a = pbkdf2HmacSha256("passwd", toBytes("salt"), 1, 64);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(hexOf(*a),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b6459916"
              "64b39d77ef317c71b845b1e30bd509112041d3a19783");
    auto b = pbkdf2HmacSha256("Password", toBytes("NaCl"), 80000, 64);
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(hexOf(*b),
              "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb"
              "841b51c9b3176a272bdebba1d078478f62b397f33c8d");
}

TEST(Pbkdf2HmacSha256, RejectsBadParameters) {
    for (auto [iterations, len] :
         {std::pair<uint64_t, size_t>{0, 32}, {uint64_t{1} << 32, 32}, {1, 0}}) {
        auto key = pbkdf2HmacSha256("x", toBytes("salt"), iterations, len);
        ASSERT_FALSE(key.ok());
        EXPECT_EQ(key.error().text(), "invalid pbkdf2 parameters");
    }
}

TEST(Aes128Ctr, NistVectorBothWays) {
    const Bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes iv = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    const Bytes plain = hex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a"
        "0a52eff69f2445df4f9b17ad2b417be66c3710");
    const std::string cipher =
        "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff5ae4df3edbd5d35e5b4f0902"
        "0db03eab1e031dda2fbe03d1792170a0f3009cee";
    auto enc = aes128Ctr(key, iv, plain);
    ASSERT_TRUE(enc.ok());
    EXPECT_EQ(hexOf(*enc), cipher);
    auto dec = aes128Ctr(key, iv, hex(cipher));
    ASSERT_TRUE(dec.ok());
    EXPECT_EQ(toHex(dec->view(), false), toHex(plain, false));
    // A length that is not a whole number of blocks is a prefix of the same stream.
    auto part = aes128Ctr(key, iv, BytesView(plain).first(21));
    ASSERT_TRUE(part.ok());
    EXPECT_EQ(hexOf(*part), cipher.substr(0, 42));
}

TEST(Aes128Ctr, CounterWrapsAcrossAll128Bits) {
    // From ff..ff the next counter block is 00..00, not ff..ff00..00 (a 64-bit counter's wrap).
    const Bytes key = hex("000102030405060708090a0b0c0d0e0f");
    const Bytes zeros(32, 0);
    // Zero plaintext makes the output the keystream itself. Bytes 16 to 31 here come from the
    // counter after ff..ff, and they must equal the first keystream block of an all-zero IV.
    auto wrapped = aes128Ctr(key, Bytes(16, 0xff), zeros);
    auto fromZero = aes128Ctr(key, Bytes(16, 0x00), BytesView(zeros).first(16));
    ASSERT_TRUE(wrapped.ok() && fromZero.ok());
    EXPECT_EQ(toHex(wrapped->view(16, 16)), toHex(fromZero->view()));
}

TEST(Aes128Ctr, RejectsBadLengths) {
    // A 32-byte key and a 12-byte IV are each refused with their own message.
    auto k = aes128Ctr(Bytes(32, 1), Bytes(16, 0), Bytes(4, 0));
    ASSERT_FALSE(k.ok());
    EXPECT_EQ(k.error().text(), "invalid AES-128 key length");
    auto iv = aes128Ctr(Bytes(16, 1), Bytes(12, 0), Bytes(4, 0));
    ASSERT_FALSE(iv.ok());
    EXPECT_EQ(iv.error().text(), "invalid AES-CTR IV length");
}

TEST(RandomBytes, FillsTheWholeBuffer) {
    // Two draws of 64 bytes agreeing, or one being all zeros, would mean the buffer was not
    // written (odds against a working source: 2^-512).
    Bytes a(64, 0), b(64, 0);
    ASSERT_TRUE(randomBytes(a).ok());
    ASSERT_TRUE(randomBytes(b).ok());
    EXPECT_NE(a, b);
    EXPECT_NE(a, Bytes(64, 0));
}

TEST(SecretBytes, ClearEmptiesOnlyThatCopy) {
    // Clearing one SecretBytes must leave a copy made before it untouched, so copies hold their
    // own bytes.
    SecretBytes s(reinterpret_cast<const uint8_t*>("secret"), 6);
    SecretBytes copy = s;
    s.clear();
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(std::string(copy.data(), copy.data() + copy.size()), "secret");
}

}  // namespace
}  // namespace ethlib::crypto
