// The JSON-RPC value encodings: what wallets send is decoded strictly, with errors that name the
// fault; what the node answers has the canonical hex forms.

#include "ethlib/api/encoding.hpp"

#include <gtest/gtest.h>

#include "ethlib/api/args.hpp"

namespace ethlib::api {
namespace {

// Zero is "0x0", never "0x"; the expected output shows uint256(0, 1, 0, 0) is 2^64, printed as
// "0x1" followed by sixteen zeros. Data keeps leading zero bytes, so 0x00 0x0f gives "0x000f".
TEST(Encoding, Quantities) {
    EXPECT_EQ(hexQuantity(uint64_t(0)), "0x0");
    EXPECT_EQ(hexQuantity(uint64_t(1)), "0x1");
    EXPECT_EQ(hexQuantity(uint64_t(0x400)), "0x400");
    EXPECT_EQ(hexQuantity(~uint64_t(0)), "0xffffffffffffffff");
    EXPECT_EQ(hexQuantity(uint256(0)), "0x0");
    EXPECT_EQ(hexQuantity(uint256(0, 1, 0, 0)), "0x10000000000000000");
    EXPECT_EQ(hexData({}), "0x");
    EXPECT_EQ(hexData(Bytes{0x00, 0x0f}), "0x000f");
}

// Each case expects either a value or an exact error text; the texts are checked word for word
// because the services pass them on. The "0XFF" case shows that an upper-case prefix and digits
// are accepted.
TEST(Encoding, DecodeUint64) {
    struct Case {
        json in;
        std::optional<uint64_t> want;
        std::string err;
    };
    const Case cases[] = {
        {"0x0", 0, ""},
        {"0x1f", 31, ""},
        {"0XFF", 255, ""},
        {"0xffffffffffffffff", ~uint64_t(0), ""},
        {"0x10000000000000000", {}, "hex number > 64 bits"},
        {"0x", {}, "hex string \"0x\""},
        {"0x01", {}, "hex number with leading zero digits"},
        {"1", {}, "hex string without 0x prefix"},
        {"", {}, "hex string without 0x prefix"},
        {"0xg", {}, "invalid hex string"},
        {1, {}, "cannot unmarshal number into a quantity: expected a hex string"},
        {nullptr, {}, "cannot unmarshal null into a quantity: expected a hex string"},
    };
    // A failure on a case that should decode prints the input with the decoder's error text, so a
    // changed message shows up directly.
    for (const auto& c : cases) {
        auto r = decodeUint64(c.in);
        if (c.want) {
            ASSERT_TRUE(r) << c.in << ": " << r.error().text();
            EXPECT_EQ(*r, *c.want) << c.in;
        } else {
            ASSERT_FALSE(r) << c.in;
            EXPECT_EQ(r.error().text(), c.err) << c.in;
        }
    }
}

// 0xde0b6b3a7640000 must equal 10^18. Sixty-four f digits give the largest value, and sixty-five
// digits fail on length before any shifting.
TEST(Encoding, DecodeBig) {
    EXPECT_EQ(*decodeBig("0xde0b6b3a7640000"), uint256(1000000000000000000ull));
    const std::string max = "0x" + std::string(64, 'f');
    EXPECT_EQ(*decodeBig(max), ~uint256(0));
    auto over = decodeBig("0x1" + std::string(64, '0'));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), "hex number > 256 bits");
}

// Odd-length data is refused by fromHex with its own text. The address case passes mixed-case "aB"
// without a checksum check and yields byte 0xab, and short or malformed hashes report their length
// or a bad digit.
TEST(Encoding, DecodeDataAddressHash) {
    EXPECT_EQ(*decodeData("0x"), Bytes{});
    EXPECT_EQ(*decodeData("0x00ff"), (Bytes{0x00, 0xff}));
    EXPECT_EQ(decodeData("0x0").error().text(), "hex string of odd length");
    EXPECT_EQ(decodeData("00").error().text(), "hex string without 0x prefix");

    const std::string addr = "0x" + std::string(38, '0') + "aB";
    EXPECT_EQ(decodeAddress(addr)->bytes[19], 0xab);
    EXPECT_EQ(decodeAddress("0x1234").error().text(),
              "hex string has length 4, want 40 for an address");
    EXPECT_EQ(decodeHash("0x" + std::string(62, '0')).error().text(),
              "hex string has length 62, want 64 for a hash");
    EXPECT_EQ(decodeHash("0x" + std::string(63, '0') + "z").error().text(), "invalid hex string");
}

// Short, unpadded and fully padded forms must give the same key; "0x123" checks the nibble
// placement across two bytes. Sixty-five digits and a non-hex digit are both rejected.
TEST(Encoding, StorageKeysArePaddedOnTheLeft) {
    Hash one;
    one.bytes[31] = 1;
    EXPECT_EQ(*decodeStorageKey("0x1"), one);
    EXPECT_EQ(
        *decodeStorageKey("0x0000000000000000000000000000000000000000000000000000000000000001"),
        one);
    Hash h;
    h.bytes[30] = 0x01;
    h.bytes[31] = 0x23;
    EXPECT_EQ(*decodeStorageKey("0x123"), h);
    EXPECT_FALSE(decodeStorageKey("0x" + std::string(65, '1')));
    EXPECT_FALSE(decodeStorageKey("0xq"));
}

// Tags are case-sensitive, JSON numbers are refused, and 2^63 is the first number that is too
// high.
TEST(Encoding, BlockNumbers) {
    EXPECT_EQ(*decodeBlockNumber("latest"), BlockNumber::latest());
    EXPECT_EQ(*decodeBlockNumber("pending"), BlockNumber::pending());
    EXPECT_EQ(*decodeBlockNumber("earliest"), BlockNumber::earliest());
    EXPECT_EQ(*decodeBlockNumber("0x10"), BlockNumber::at(16));
    EXPECT_EQ(decodeBlockNumber("0x8000000000000000").error().text(), "block number too high");
    EXPECT_FALSE(decodeBlockNumber("Latest"));
    EXPECT_FALSE(decodeBlockNumber(5));
}

// EIP-55's own examples.
TEST(Encoding, ChecksumAddresses) {
    // Each address is parsed and re-encoded, and the mixed case must come back exactly as given,
    // which checks the nibble choice for every letter.
    for (const char* s : {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed",
                          "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
                          "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB",
                          "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb"}) {
        auto a = Address::fromHex(s);
        ASSERT_TRUE(a);
        EXPECT_EQ(checksumAddress(*a), s);
    }
}

// A "to" of null decodes as absent, as for a contract creation, and fields not given stay empty.
// 0x5208 is 21000. Field errors are prefixed with the field name, "data" and "input" may both be
// set only when equal, and a non-object is refused.
TEST(TransactionArgs, Decoding) {
    auto a = decodeTransactionArgs(json{{"from", "0x" + std::string(40, '1')},
                                        {"gas", "0x5208"},
                                        {"value", "0x1"},
                                        {"to", nullptr},
                                        {"input", "0x6000"}});
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_TRUE(a->from);
    EXPECT_FALSE(a->to);
    EXPECT_EQ(*a->gas, 21000u);
    EXPECT_EQ(*a->value, uint256(1));
    EXPECT_EQ(*a->data, (Bytes{0x60, 0x00}));
    EXPECT_FALSE(a->gasPrice);

    EXPECT_EQ(decodeTransactionArgs(json{{"gas", 21000}}).error().text(),
              "gas: cannot unmarshal number into a quantity: expected a hex string");
    EXPECT_EQ(decodeTransactionArgs(json{{"data", "0x01"}, {"input", "0x02"}}).error().text(),
              "both \"data\" and \"input\" are set and not equal");
    EXPECT_TRUE(decodeTransactionArgs(json{{"data", "0x01"}, {"input", "0x01"}}));
    EXPECT_FALSE(decodeTransactionArgs(json::array()));
}

}  // namespace
}  // namespace ethlib::api
