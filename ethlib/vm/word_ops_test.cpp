/*
 * Checks each word:: operation against the reference arithmetic of uint256 and ethlib's free
 * functions. The tests cover add, sub, mul, compare, signed division and modulo, byteAt,
 * signextend, shifts, division by powers of two, exp and big-endian loads and stores. Most tests
 * take every ordered pair from samples(), which is 17 fixed edge values plus 60 seeded random
 * words, so 77 × 77 = 5929 pairs. A mismatch reports both operands through the streamed message.
 */
#include "ethlib/vm/word_ops.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace ethlib::vm {
namespace {

// Edge values around limb boundaries and the sign bit, plus seeded random words of every width.
std::vector<uint256> samples() {
    std::vector<uint256> v = {
        uint256(0),
        uint256(1),
        uint256(2),
        uint256(7),
        ~uint256(6),  // -7
        ~uint256(1),  // -2
        uint256(0x7f),
        uint256(0x80),
        uint256(0xff),
        uint256(~uint64_t{0}),
        uint256(0, 1, 0, 0),
        uint256(~uint64_t{0}, ~uint64_t{0}, 0, 0),
        uint256(0, 0, 1, 0),
        uint256(0, 0, 0, uint64_t{1} << 63),                                   // -2^255
        uint256(~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0} >> 1),  // 2^255 - 1
        ~uint256(0),                                                           // -1
        ~uint256(0) - uint256(1),
    };
    // The fixed seed gives the same 60 words on every run, so a failure reproduces with the same
    // operands.
    std::mt19937_64 rng(42);
    for (int i = 0; i < 60; ++i) {
        uint256 x(rng(), rng(), rng(), rng());
        // Shifting right by 0 to 255 clears the top bits. For example, a shift of 200 leaves at
        // most 56 significant bits, so the words range from full 256-bit values down to
        // single-limb ones.
        v.push_back(x >> static_cast<uint64_t>(rng() % 256));  // random width
    }
    return v;
}

TEST(WordOps, AgreeWithUint256) {
    const auto v = samples();
    for (const auto& a : v) {
        // EXPECT keeps going after a mismatch. The ASSERTs below stop the test at the first
        // failing pair, so one broken operation does not flood the output with thousands of
        // reports.
        EXPECT_EQ(word::isZero(a), !a);
        for (const auto& b : v) {
            ASSERT_EQ(word::add(a, b), a + b) << a << " + " << b;
            ASSERT_EQ(word::sub(a, b), a - b) << a << " - " << b;
            ASSERT_EQ(word::mul(a, b), a * b) << a << " * " << b;
            ASSERT_EQ(word::lt(a, b), a < b) << a << " < " << b;
            ASSERT_EQ(word::eq(a, b), a == b);
            ASSERT_EQ(word::slt(a, b), ethlib::slt(a, b)) << a << " slt " << b;
            ASSERT_EQ(word::byteAt(a, b), ethlib::byteAt(a, b)) << a << " byte " << b;
            // The first operand from the sample list takes part in every position, including
            // index-like ones. Large values such as -1 therefore check how out-of-range indices
            // are treated, and both implementations must agree.
            ASSERT_EQ(word::signextend(a, b), ethlib::signextend(a, b)) << a << " sext " << b;
        }
    }
}

TEST(WordOps, ShiftsAndPowerOfTwoDivision) {
    const auto v = samples();
    for (unsigned n = 0; n < 256; ++n) {
        // p takes every single-bit value from 2^0 to 2^255. As a divisor it probes every limb
        // position and the top bit.
        const uint256 p = uint256(1) << n;
        for (const auto& a : v) {
            ASSERT_EQ(word::shl(a, n), a << n) << a << " << " << n;
            ASSERT_EQ(word::shr(a, n), a >> n) << a << " >> " << n;
            ASSERT_EQ(word::div(a, p), a / p) << a << " / 2^" << n;
            ASSERT_EQ(word::mod(a, p), a % p) << a << " % 2^" << n;
        }
        // Raising 2 to n must give exactly the single-bit word; for example, n = 64 gives
        // uint256(0, 1, 0, 0).
        ASSERT_EQ(word::exp(uint256(2), uint256(n)), p);
    }
    for (const auto& a : v)
        for (const auto& b : v) {
            // Zero is among the samples, so the results for a zero divisor must also equal
            // whatever the uint256 operators give.
            ASSERT_EQ(word::div(a, b), a / b) << a << " / " << b;
            ASSERT_EQ(word::mod(a, b), a % b) << a << " % " << b;
            ASSERT_EQ(word::sdiv(a, b), ethlib::sdiv(a, b)) << a << " sdiv " << b;
            ASSERT_EQ(word::smod(a, b), ethlib::smod(a, b)) << a << " smod " << b;
        }
    // 2^256 wraps modulo 2^256 to 0. The exponent 2^64 on the next line must also give 0 and not
    // be cut down to a 64-bit count.
    EXPECT_EQ(word::exp(uint256(2), uint256(256)), uint256(0));
    EXPECT_EQ(word::exp(uint256(2), uint256(0, 1, 0, 0)), uint256(0));
}

TEST(WordOps, SignextendEveryByteIndex) {
    // Every byte of neg has its top bit set and every byte of pos has it clear. Extending at any
    // byte index therefore exercises both sign outcomes.
    const uint256 neg(0x8080808080808080ull, 0x8080808080808080ull, 0x8080808080808080ull,
                      0x8080808080808080ull);
    const uint256 pos(0x7f7f7f7f7f7f7f7full, 0x7f7f7f7f7f7f7f7full, 0x7f7f7f7f7f7f7f7full,
                      0x7f7f7f7f7f7f7f7full);
    // Indices 32 to 39 go past the 32 byte positions of a word.
    for (uint64_t i = 0; i < 40; ++i) {
        ASSERT_EQ(word::signextend(uint256(i), neg), ethlib::signextend(uint256(i), neg)) << i;
        ASSERT_EQ(word::signextend(uint256(i), pos), ethlib::signextend(uint256(i), pos)) << i;
    }
}

TEST(WordOps, ExpAgreesWithUint256) {
    const auto v = samples();
    for (const auto& base : v)
        for (const auto& e : v)
            ASSERT_EQ(word::exp(base, e), ethlib::exp(base, e)) << base << "^" << e;
}

TEST(WordOps, BigEndianLoadsAndPushData) {
    uint8_t bytes[40];
    // The bytes are 1 to 40, all nonzero and all distinct, so any byte that lands in the wrong
    // place changes the result. load reads only the first 32.
    for (int i = 0; i < 40; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(word::load(bytes), uint256::fromBigEndian(bytes));
    uint8_t out[32];
    // The store of a load must write back exactly the same 32 bytes.
    word::store(out, word::load(bytes));
    EXPECT_EQ(0, std::memcmp(out, bytes, 32));

    // expected(n) reads the first n bytes as a big-endian number. The widths 7, 8, 9 and 16 sit at
    // the 8-byte limb boundaries, and 31 and 32 at the top of the word.
    auto expected = [&](unsigned n) { return uint256::fromBytes(BytesView(bytes, n)); };
    EXPECT_EQ(word::loadPartial<1>(bytes), expected(1));
    EXPECT_EQ(word::loadPartial<2>(bytes), expected(2));
    EXPECT_EQ(word::loadPartial<7>(bytes), expected(7));
    EXPECT_EQ(word::loadPartial<8>(bytes), expected(8));
    EXPECT_EQ(word::loadPartial<9>(bytes), expected(9));
    EXPECT_EQ(word::loadPartial<16>(bytes), expected(16));
    EXPECT_EQ(word::loadPartial<20>(bytes), expected(20));
    EXPECT_EQ(word::loadPartial<31>(bytes), expected(31));
    EXPECT_EQ(word::loadPartial<32>(bytes), expected(32));
}

}  // namespace
}  // namespace ethlib::vm
