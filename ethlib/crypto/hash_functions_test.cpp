/*
 * Checks the sha256 and ripemd160 functions on four fixed inputs, comparing the hex text of each
 * digest with the expected string.
 */
#include <gtest/gtest.h>

#include <string>

#include "ethlib/base/hex.hpp"
#include "ethlib/crypto/ripemd160.hpp"
#include "ethlib/crypto/sha256.hpp"

namespace ethlib::crypto {
namespace {

// Published vectors (FIPS 180-4 examples; the RIPEMD-160 authors' test set).
TEST(HashFunctions, KnownVectors) {
    struct Case {
        std::string input;
        const char* sha256;
        const char* ripemd160;
    };
    // The inputs cover no data, a single block, 56 bytes whose padding needs a second 64-byte
    // block, and a million bytes spanning many blocks.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
         "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
         "52783243c1697bdbe16d37f97f68f08325dc1528"},
    };
    for (const auto& c : cases) {
        Bytes in = toBytes(c.input);
        // Only the first 20 characters of the input go into a failure message, which keeps the
        // million-byte case readable.
        EXPECT_EQ(toHex(sha256(in).view(), false), c.sha256) << c.input.substr(0, 20);
        EXPECT_EQ(toHex(ripemd160(in).view(), false), c.ripemd160) << c.input.substr(0, 20);
    }
}

}  // namespace
}  // namespace ethlib::crypto
