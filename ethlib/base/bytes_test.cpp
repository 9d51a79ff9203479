// Byte types and hex text.

#include "ethlib/base/bytes.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

#include "ethlib/base/hex.hpp"

namespace ethlib {
namespace {

TEST(Hex, RoundTripsAndRejectsBadText) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: valid
        Bytes want;
    };
    // Prefixes in either case are accepted and empty text decodes to no bytes. "x0" fails as a bad
    // digit rather than odd length, because a lone x is not stripped as a prefix.
    const Case cases[] = {
        {"", nullptr, {}},
        {"0x", nullptr, {}},
        {"0X00ff", nullptr, {0x00, 0xff}},
        {"0xDeadBeef", nullptr, {0xde, 0xad, 0xbe, 0xef}},
        {"deadbeef", nullptr, {0xde, 0xad, 0xbe, 0xef}},
        {"0x123", "hex string of odd length", {}},
        {"0xzz", "invalid hex string", {}},
        {"0x0g", "invalid hex string", {}},
        {"x0", "invalid hex string", {}},
    };
    for (const auto& c : cases) {
        auto r = fromHex(c.text);
        if (c.error) {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().text(), c.error) << c.text;
        } else {
            ASSERT_TRUE(r) << c.text;
            EXPECT_EQ(*r, c.want) << c.text;
        }
    }
    EXPECT_EQ(toHex(Bytes{0x00, 0xab, 0x10}), "0x00ab10");
    EXPECT_EQ(toHex(Bytes{0x00, 0xab, 0x10}, false), "00ab10");
    EXPECT_EQ(toHex(Bytes{}), "0x");
}

TEST(FixedBytes, HexNeedsExactLength) {
    const std::string full = "0x" + std::string(40, 'a');
    auto a = Address::fromHex(full);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->hex(), full);
    EXPECT_TRUE(Address::fromHex(std::string(40, '1')));
    // 38 and 42 digits make 19 and 21 bytes, so both fail the exact-length check even though their
    // length is even.
    EXPECT_FALSE(Address::fromHex(std::string(38, '1')));
    EXPECT_FALSE(Address::fromHex(std::string(42, '1')));
    // Forty digits are too few for a 32-byte hash.
    EXPECT_FALSE(Hash::fromHex(full));
    // The length is right but the last digit is bad, so the failure comes from decoding rather
    // than from the length check.
    EXPECT_FALSE(Address::fromHex("0x" + std::string(39, '1') + "q"));
    EXPECT_TRUE(Hash{}.isZero());
    EXPECT_FALSE(a->isZero());
}

TEST(FixedBytes, OrderEqualityAndHashing) {
    Hash a, b;
    b[31] = 1;
    Hash c;
    c[0] = 1;
    // b has only its last byte set and c only its first, so the element-by-element comparison
    // ranks c above b.
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);  // big-endian order: the first byte weighs most
    EXPECT_NE(a, b);
    EXPECT_EQ(Hash::fromView(b.view()), b);
    // Small hand-made values (mostly zero bytes) still spread over a hash table.
    std::unordered_set<size_t> seen;
    for (int i = 0; i < 256; ++i) {
        Address x;
        // Only byte 19 varies. hashFixed reaches it in its per-byte tail, after the two 8-byte
        // words of a 20-byte value.
        x[19] = static_cast<uint8_t>(i);
        seen.insert(std::hash<Address>{}(x));
    }
    EXPECT_EQ(seen.size(), 256u);
}

TEST(FixedBytes, LogForms) {
    auto h = Hash::fromHex("0xd4e56740f876aef8c010b86a40d5f56745a118d0906a34e69aec8c0db1cb8fa3");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->logValue().text(), "d4e567\u2026cb8fa3");
    Address a;
    a[19] = 0x2a;
    EXPECT_EQ(a.logValue().text(), "0x000000000000000000000000000000000000002a");
}

TEST(Bytes, ConcatAndText) {
    Hash h;
    h[0] = 9;
    Bytes joined = concat(toBytes("ab"), Bytes{1, 2}, h);
    // 2 text bytes, 2 literal bytes and 32 hash bytes; index 3 is the last literal byte and index
    // 4 is the hash's first.
    ASSERT_EQ(joined.size(), 36u);
    EXPECT_EQ(joined[0], 'a');
    EXPECT_EQ(joined[3], 2);
    EXPECT_EQ(joined[4], 9);
}

}  // namespace
}  // namespace ethlib
