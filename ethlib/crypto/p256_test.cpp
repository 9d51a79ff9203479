// P256VERIFY on the vectors published with EIP-7951 (Wycheproof and others) and on the input
// checks the EIP lists.
#include "ethlib/crypto/p256.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "ethlib/base/hex.hpp"

namespace ethlib::crypto {
namespace {

// The path is built from BRIVANE_SOURCE_DIR, going one directory up into the shared EIP assets.
const std::string kVectors =
    std::string(BRIVANE_SOURCE_DIR) + "/../shared/eips/assets/eip-7951/test-vectors.json";

// Each vector's output, as hex, must equal its Expected string, so a failing case has an empty
// Expected. valid counts the other cases, so the file must also exercise successful verification.
TEST(P256Verify, EveryPublishedVector) {
    std::ifstream in(kVectors);
    ASSERT_TRUE(in.good());
    const nlohmann::json cases = nlohmann::json::parse(in);
    ASSERT_FALSE(cases.empty());
    size_t valid = 0;
    for (const auto& c : cases) {
        const Bytes input = *fromHex(c.at("Input").get<std::string>());
        const std::string want = c.at("Expected");
        EXPECT_EQ(toHex(p256Verify(input), false), want) << c.at("Name");
        valid += !want.empty();
    }
    EXPECT_GT(valid, 0u);
}

// Starting from a valid signature: each input rule of the EIP turns it into an empty answer.
TEST(P256Verify, InputRules) {
    std::ifstream in(kVectors);
    const nlohmann::json cases = nlohmann::json::parse(in);
    Bytes good;
    for (const auto& c : cases) {
        // The first vector expected to verify becomes the base that every case below alters.
        if (!c.at("Expected").get<std::string>().empty()) {
            good = *fromHex(c.at("Input").get<std::string>());
            break;
        }
    }
    ASSERT_EQ(p256Verify(good).size(), 32u);
    const Bytes n = *fromHex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    const Bytes p = *fromHex("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
    // Replaces the 32-byte word at offset. For example, with(32, n) keeps bytes 0 to 31, writes n,
    // then keeps bytes 64 to 159, so the input stays 160 bytes long.
    auto with = [&](size_t offset, const Bytes& word) {
        Bytes b(good.begin(), good.begin() + std::min(offset, good.size()));
        b.insert(b.end(), word.begin(), word.end());
        if (offset + 32 < good.size()) b.insert(b.end(), good.begin() + offset + 32, good.end());
        return b;
    };
    const Bytes zero(32, 0);
    const struct {
        const char* what;
        Bytes input;
    } cases2[] = {
        {"short", Bytes(good.begin(), good.end() - 1)},
        {"long",
         [&] {
             Bytes b = good;
             b.push_back(0);
             return b;
         }()},
        {"r = 0", with(32, zero)},
        {"r = n", with(32, n)},
        {"s = 0", with(64, zero)},
        {"s = n", with(64, n)},
        {"qx = p", with(96, p)},
        {"infinity",
         [&] {
             Bytes b = good;
             // Zeroes both qx and qy, giving the pair (0, 0).
             std::fill(b.begin() + 96, b.end(), 0);
             return b;
         }()},
        {"off the curve",
         [&] {
             Bytes b = good;
             // Changes the lowest bit of qy, which the test expects to move the point off the
             // curve.
             b[159] ^= 1;
             return b;
         }()},
        {"other hash",
         [&] {
             Bytes b = good;
             // Flips a bit of h, so the signature no longer matches the hash.
             b[0] ^= 1;
             return b;
         }()},
    };
    for (const auto& c : cases2) EXPECT_TRUE(p256Verify(c.input).empty()) << c.what;
}

}  // namespace
}  // namespace ethlib::crypto
