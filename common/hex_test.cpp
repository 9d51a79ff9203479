// The hexadecimal codec: digit values, encoding in both cases, minimal-digit numbers, decoding
// with its faults.
#include "common/hex.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace brivane::hex {
namespace {

using ByteVec = std::vector<uint8_t>;

// Compares digitValue with a direct range check over all 256 byte values. Both letter cases map to
// 10 to 15, and every other byte, including non-ASCII ones, gives -1.
TEST(Hex, DigitValueOfEveryByte) {
    for (int c = 0; c < 256; ++c) {
        int want = -1;
        if (c >= '0' && c <= '9') want = c - '0';
        if (c >= 'a' && c <= 'f') want = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') want = c - 'A' + 10;
        EXPECT_EQ(digitValue(static_cast<char>(c)), want) << c;
    }
}

// The cases "00x1" and "0x0x1" show that only the first two characters are looked at and at most
// one prefix is removed.
TEST(Hex, Prefix) {
    const struct {
        std::string_view text;
        bool has;
        std::string_view stripped;
    } cases[] = {
        {"", false, ""},        {"0", false, "0"},     {"0x", true, ""},
        {"0X1f", true, "1f"},   {"x12", false, "x12"}, {"00x1", false, "00x1"},
        {"0x0x1", true, "0x1"}, {"1x", false, "1x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hasPrefix(c.text), c.has) << c.text;
        EXPECT_EQ(stripPrefix(c.text), c.stripped) << c.text;
    }
}

TEST(Hex, Encode) {
    const struct {
        ByteVec bytes;
        hex::Case letters;
        bool prefix;
        std::string want;
    } cases[] = {
        {{}, hex::Case::Lower, false, ""},
        {{}, hex::Case::Upper, true, "0x"},
        {{0x00}, hex::Case::Lower, false, "00"},
        {{0x0f, 0xa0}, hex::Case::Lower, true, "0x0fa0"},
        {{0x0f, 0xa0}, hex::Case::Upper, false, "0FA0"},
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef},
         hex::Case::Lower,
         false,
         "0123456789abcdef"},
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef},
         hex::Case::Upper,
         true,
         "0x0123456789ABCDEF"},
        {{0xff, 0x7f, 0x80}, hex::Case::Upper, false, "FF7F80"},
    };
    // Each case goes through both encode overloads, which must agree for the same bytes, prefix
    // and case.
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.bytes, c.letters, c.prefix), c.want) << c.want;
        // Reads the vector's bytes as characters, so the string_view overload gets the same input
        // as the span overload.
        const std::string_view text(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(encode(text, c.letters, c.prefix), c.want) << c.want;
    }
}

// Covers the digit count of encodeNumberTo at both ends. Zero still gives one digit ("0x0"), and
// 0x8000000000000000 needs all sixteen digits, which is where the loop's limit of 16 stops it.
TEST(Hex, EncodeNumber) {
    const struct {
        uint64_t v;
        std::string want;
    } cases[] = {
        {0, "0x0"},
        {1, "0x1"},
        {0xf, "0xf"},
        {0x10, "0x10"},
        {0xabcdef, "0xabcdef"},
        {0x8000000000000000ull, "0x8000000000000000"},
        {std::numeric_limits<uint64_t>::max(), "0xffffffffffffffff"},
    };
    for (const auto& c : cases) EXPECT_EQ(encodeNumber(c.v), c.want) << c.v;
}

// Each case also checks findNonDigit, which has no length rule. For "abg", decodeTo reports
// OddLength, yet findNonDigit still finds the 'g' at index 2.
TEST(Hex, Decode) {
    const struct {
        std::string_view digits;
        Fault fault;
        ByteVec want;  // when no fault
        size_t firstNonDigit;
    } cases[] = {
        {"", Fault::None, {}, npos},
        {"00", Fault::None, {0x00}, npos},
        {"0123456789abcdef", Fault::None, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}, npos},
        {"ABCDEF", Fault::None, {0xab, 0xcd, 0xef}, npos},
        {"aBcD", Fault::None, {0xab, 0xcd}, npos},
        {"1", Fault::OddLength, {}, npos},
        {"abc", Fault::OddLength, {}, npos},
        // An odd count is reported before a bad digit.
        {"abg", Fault::OddLength, {}, 2},
        {"0g", Fault::BadDigit, {}, 1},
        {"g0", Fault::BadDigit, {}, 0},
        {"0011zz", Fault::BadDigit, {}, 4},
        // The prefix is the caller's to strip.
        {"0x12", Fault::BadDigit, {}, 1},
        {"12 4", Fault::BadDigit, {}, 2},
        {std::string_view("1\0", 2), Fault::BadDigit, {}, 1},
        {"\xff"
         "1",
         Fault::BadDigit,
         {},
         0},
    };
    for (const auto& c : cases) {
        // The buffer is pre-filled with 0x5a and sized to digits.size() / 2, the number of bytes
        // decodeTo writes. This lets an OddLength result be shown to have written nothing.
        ByteVec out(c.digits.size() / 2, 0x5a);
        EXPECT_EQ(decodeTo(c.digits, out.data()), c.fault) << c.digits;
        // Bytes are compared only on success, because BadDigit leaves partial output in the
        // buffer.
        if (c.fault == Fault::None) EXPECT_EQ(out, c.want) << c.digits;
        if (c.fault == Fault::OddLength)
            EXPECT_EQ(out, ByteVec(c.digits.size() / 2, 0x5a)) << "written: " << c.digits;
        EXPECT_EQ(findNonDigit(c.digits), c.firstNonDigit) << c.digits;
    }
}

// Encodes all 256 byte values in each case and decodes them back, so every digit pair passes
// through the table in both directions.
TEST(Hex, RoundTripOfEveryByte) {
    ByteVec all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    for (hex::Case letters : {hex::Case::Lower, hex::Case::Upper}) {
        const std::string text = encode(all, letters);
        ByteVec back(all.size());
        ASSERT_EQ(decodeTo(text, back.data()), Fault::None);
        EXPECT_EQ(back, all);
    }
}

// Decoding runs at compile time (constants such as hashes are written as hex).
constexpr uint8_t kFirstOf = [] {
    // The two-byte buffer takes the two bytes of "C0fe". Returning 0 on any fault makes the
    // static_assert below fail instead of compiling silently.
    uint8_t b[2] = {};
    return decodeTo("C0fe", b) == Fault::None ? b[0] : 0;
}();
// 0xc0 from the mixed-case "C0" shows that decoding works in constant evaluation.
static_assert(kFirstOf == 0xc0);

}  // namespace
}  // namespace brivane::hex
