// uint256 against GMP: every operation over edge values, limb patterns that stress Knuth's
// division (all-ones limbs, lone top bits), and random values of every width.

#include "ethlib/base/uint256.hpp"

#include <gmp.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace ethlib {
namespace {

// A small RAII wrapper over mpz_t.
struct Z {
    // Every constructor initialises v and the destructor clears it, so each Z owns exactly one GMP
    // integer.
    mpz_t v;
    Z() { mpz_init(v); }
    explicit Z(const uint256& x) {
        mpz_init(v);
        // Imports 4 words of 8 bytes each, least significant first, in native byte order, so w[0]
        // is the lowest limb: uint256(0, 1, 0, 0) reads as 2^64.
        mpz_import(v, 4, -1, sizeof(uint64_t), 0, 0, x.w);
    }
    // The copy constructor must initialise before setting; assignment reuses the already
    // initialised target.
    Z(const Z& o) { mpz_init_set(v, o.v); }
    Z& operator=(const Z& o) {
        mpz_set(v, o.v);
        return *this;
    }
    ~Z() { mpz_clear(v); }
};

// x mod 2^256 (x may be negative) as a uint256.
uint256 toU(const Z& x) {
    Z m;
    // Floor remainder lies in [0, 2^256) even for negative x: -1 becomes 2^256 - 1, and a 512-bit
    // product keeps only its low 256 bits.
    mpz_fdiv_r_2exp(m.v, x.v, 256);
    uint256 r;
    size_t count = 0;
    // Writes only the count limbs the value needs (none for 0); limbs above count keep r's default
    // value.
    mpz_export(r.w, &count, -1, sizeof(uint64_t), 0, 0, m.v);
    return r;
}

// Two's complement reading of x.
Z toSigned(const uint256& x) {
    Z z(x);
    // The top bit of the highest limb is the sign. Subtracting 2^256 turns 2^256 - 1 into -1 and
    // 2^255 into -2^255.
    if (x.w[3] >> 63) {
        Z two256;
        mpz_setbit(two256.v, 256);
        mpz_sub(z.v, z.v, two256.v);
    }
    return z;
}

std::vector<uint256> testValues() {
    // 385 values in all, some repeated. The OR entry is 2^255 - 1, the largest positive signed
    // value; the next three are 2^127, 2^255 + 2^192 - 1 and 2^255 + 1.
    std::vector<uint256> vals = {
        0,
        1,
        2,
        3,
        10,
        0x7f,
        0x80,
        0xff,
        ~uint64_t{0},
        uint256(0, 1, 0, 0),                        // 2^64
        uint256(0, 0, 1, 0),                        // 2^128
        uint256(0, 0, 0, 1),                        // 2^192
        uint256(0, 0, 0, uint64_t{1} << 63),        // 2^255
        ~uint256{},                                 // 2^256 - 1
        uint256(~uint64_t{0}, ~uint64_t{0}, 0, 0),  // 2^128 - 1
        uint256(1, 0, 1, 0),                        // 2^128 + 1
        uint256(0, 0, 0, ~uint64_t{0} >> 1) | uint256(~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}, 0),
        uint256(0, uint64_t{1} << 63, 0, 0),
        uint256(~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}, uint64_t{1} << 63),
        uint256(1, 0, 0, uint64_t{1} << 63),
    };
    // Powers of two and their neighbours.
    for (unsigned k :
         {1u, 7u, 8u, 31u, 32u, 63u, 64u, 65u, 127u, 128u, 129u, 191u, 192u, 254u, 255u}) {
        // k is at most 255, so p + 1 still fits; each power adds itself and both neighbours.
        uint256 p = uint256(1) << k;
        vals.push_back(p);
        vals.push_back(p - 1);
        vals.push_back(p + 1);
    }
    // A fixed seed keeps the values identical between runs, so a failure reproduces with the same
    // operands.
    std::mt19937_64 rng(20170601);
    const uint64_t pats[] = {0, 1, ~uint64_t{0}, uint64_t{1} << 63, ~uint64_t{0} >> 1};
    for (int i = 0; i < 120; ++i) {
        // Limbs drawn from patterns and random words: the shapes where quotient-digit
        // estimates need correcting.
        uint256 x;
        // About one limb in three comes from the patterns: zero, one, all ones, a lone top bit, or
        // all ones under a clear top bit.
        for (auto& l : x.w) l = (rng() % 3 == 0) ? pats[rng() % 5] : rng();
        vals.push_back(x);
    }
    for (int i = 0; i < 200; ++i) {
        // Random values of random width.
        uint256 x(rng(), rng(), rng(), rng());
        // A shift of s leaves at most 256 - s significant bits, spreading widths over the whole
        // range.
        vals.push_back(x >> (rng() % 256));
    }
    return vals;
}

const std::vector<uint256>& values() {
    // Built once, on the first call, and shared by every test.
    static const std::vector<uint256> v = testValues();
    return v;
}

#define EXPECT_U(expr, ref, a, b) \
    EXPECT_EQ((expr), (ref)) << #expr << " a=" << (a).toHex() << " b=" << (b).toHex()

// Every ordered pair of the 385 values. The unsigned results are compared with GMP's exact result
// reduced by toU, and the signed comparisons and divisions use the two's complement readings.
TEST(Uint256, BinaryOperationsMatchGmp) {
    Z two256;
    mpz_setbit(two256.v, 256);
    for (const uint256& a : values()) {
        Z za(a), sa = toSigned(a);
        for (const uint256& b : values()) {
            Z zb(b), sb = toSigned(b), r;
            mpz_add(r.v, za.v, zb.v);
            EXPECT_U(a + b, toU(r), a, b);
            mpz_sub(r.v, za.v, zb.v);
            EXPECT_U(a - b, toU(r), a, b);
            mpz_mul(r.v, za.v, zb.v);
            EXPECT_U(a * b, toU(r), a, b);
            mpz_and(r.v, za.v, zb.v);
            EXPECT_U(a & b, toU(r), a, b);
            mpz_ior(r.v, za.v, zb.v);
            EXPECT_U(a | b, toU(r), a, b);
            mpz_xor(r.v, za.v, zb.v);
            EXPECT_U(a ^ b, toU(r), a, b);
            EXPECT_EQ(a < b, mpz_cmp(za.v, zb.v) < 0);
            EXPECT_EQ(a <= b, mpz_cmp(za.v, zb.v) <= 0);
            EXPECT_EQ(a == b, mpz_cmp(za.v, zb.v) == 0);
            EXPECT_EQ(slt(a, b), mpz_cmp(sa.v, sb.v) < 0);
            EXPECT_EQ(sgt(a, b), mpz_cmp(sa.v, sb.v) > 0);
            // Each of the four divisions by zero is expected to give 0; continue skips GMP, which
            // does not accept a zero divisor.
            if (!b) {
                EXPECT_EQ(a / b, uint256{});
                EXPECT_EQ(a % b, uint256{});
                EXPECT_EQ(sdiv(a, b), uint256{});
                EXPECT_EQ(smod(a, b), uint256{});
                continue;
            }
            Z q, rem;
            // Truncating division; with both operands non-negative it equals floor division.
            mpz_tdiv_qr(q.v, rem.v, za.v, zb.v);
            DivResult d = udivrem(a, b);
            EXPECT_U(d.quot, toU(q), a, b);
            EXPECT_U(d.rem, toU(rem), a, b);
            EXPECT_U(a / b, toU(q), a, b);
            EXPECT_U(a % b, toU(rem), a, b);
            // Signed: truncating division, remainder takes the dividend's sign; the quotient
            // wraps modulo 2^256 (-2^255 / -1 = -2^255).
            mpz_tdiv_qr(q.v, rem.v, sa.v, sb.v);
            // Example: a = -7 and b = 2 give a GMP quotient of -3 and remainder -1, both compared
            // after reduction mod 2^256.
            EXPECT_U(sdiv(a, b), toU(q), a, b);
            EXPECT_U(smod(a, b), toU(rem), a, b);
        }
    }
}

TEST(Uint256, SignedDivisionEdgeCases) {
    const uint256 minInt = uint256(1) << 255, minusOne = ~uint256{};
    // 2^255 / -1 would be +2^255, which wraps back to -2^255; the remainder is 0.
    EXPECT_EQ(sdiv(minInt, minusOne), minInt);
    EXPECT_EQ(smod(minInt, minusOne), uint256{});
    EXPECT_EQ(sdiv(-uint256(7), 2), -uint256(3));
    EXPECT_EQ(smod(-uint256(7), 2), -uint256(1));
    // The remainder takes the dividend's sign, so 7 smod -2 is +1.
    EXPECT_EQ(smod(uint256(7), -uint256(2)), uint256(1));
}

TEST(Uint256, ModularOperationsMatchGmp) {
    const auto& v = values();
    std::mt19937_64 rng(7);
    // The sum and product are formed unbounded before mpz_mod, so a carry past 2^256 and the full
    // 512-bit product are both checked. mpz_mod gives a result in [0, m).
    auto check = [](const uint256& a, const uint256& b, const uint256& m) {
        if (!m) {
            EXPECT_EQ(addmod(a, b, m), uint256{});
            EXPECT_EQ(mulmod(a, b, m), uint256{});
            return;
        }
        Z za(a), zb(b), zm(m), r;
        mpz_add(r.v, za.v, zb.v);
        mpz_mod(r.v, r.v, zm.v);
        EXPECT_EQ(addmod(a, b, m), toU(r)) << a.toHex() << " " << b.toHex() << " " << m.toHex();
        mpz_mul(r.v, za.v, zb.v);
        mpz_mod(r.v, r.v, zm.v);
        EXPECT_EQ(mulmod(a, b, m), toU(r)) << a.toHex() << " " << b.toHex() << " " << m.toHex();
    };
    // Every edge value as modulus against a few operand pairs, then random triples.
    for (size_t mi = 0; mi < 80; ++mi)
        for (size_t i = 0; i < 80; i += 3)
            for (size_t j = 0; j < 80; j += 5) check(v[i], v[j], v[mi]);
    // The triples above use the first 80 values as moduli, with 27 by 16 operand pairs each: 34560
    // checks. Here, 50000 more triples are drawn from all values.
    for (int i = 0; i < 50000; ++i)
        check(v[rng() % v.size()], v[rng() % v.size()], v[rng() % v.size()]);
}

TEST(Uint256, ExpMatchesGmp) {
    Z two256;
    mpz_setbit(two256.v, 256);
    const auto& v = values();
    std::mt19937_64 rng(11);
    for (int i = 0; i < 3000; ++i) {
        const uint256 base = v[rng() % v.size()];
        // In the first 400 rounds the exponents are taken in order (index i % 385), so every value
        // serves as an exponent at least once.
        const uint256 e = i < 400 ? v[i % v.size()] : v[rng() % v.size()];
        Z r;
        // Powers reduced mod 2^256 equal wrapping exponentiation.
        mpz_powm(r.v, Z(base).v, Z(e).v, two256.v);
        EXPECT_EQ(exp(base, e), toU(r)) << base.toHex() << " ^ " << e.toHex();
    }
    EXPECT_EQ(exp(0, 0), uint256(1));
    EXPECT_EQ(exp(2, 255), uint256(1) << 255);
    // 2^256 wraps to 0, while 0^0 is 1.
    EXPECT_EQ(exp(2, 256), uint256{});
}

TEST(Uint256, ShiftsMatchGmp) {
    const std::vector<uint256> shifts = {
        0,         1,   7,   8,   63,  64,  65,   127,
        128,       129, 192, 255, 256, 257, 1000, uint256(0, 1, 0, 0),
        ~uint256{}};
    for (const uint256& x : values()) {
        Z zx(x), sx = toSigned(x);
        for (const uint256& s : shifts) {
            // Shift amounts of 256 or more, including ones beyond 64 bits, are all modelled by k =
            // 300. For example, a left shift gives a multiple of 2^300, which reduces to 0; the
            // floor shift of a negative value gives -1, which is all ones.
            const bool big = !s.fitsUint64() || s.w[0] >= 256;
            const unsigned long k = big ? 300 : static_cast<unsigned long>(s.w[0]);
            Z r;
            mpz_mul_2exp(r.v, zx.v, k);
            EXPECT_EQ(x << s, toU(r)) << x.toHex() << " << " << s.toHex();
            // Also covers the overload that takes a plain 64-bit amount.
            if (!big) EXPECT_EQ(x << s.w[0], toU(r));
            mpz_fdiv_q_2exp(r.v, zx.v, k);
            EXPECT_EQ(x >> s, toU(r)) << x.toHex() << " >> " << s.toHex();
            mpz_fdiv_q_2exp(r.v, sx.v, k);  // floor division: arithmetic shift
            // sar takes the shift amount first, then the value.
            EXPECT_EQ(sar(s, x), toU(r)) << "sar " << x.toHex() << " by " << s.toHex();
        }
    }
}

TEST(Uint256, SignextendAndByteMatchGmp) {
    for (const uint256& x : values()) {
        Z zx(x);
        for (uint64_t b : {0ull, 1ull, 7ull, 15ull, 16ull, 30ull, 31ull, 32ull, 1000ull}) {
            // Reference: the low (b+1) bytes read as a signed number.
            uint256 want = x;
            // For b of 31 or more the value is expected unchanged. Example: b = 0 and x = 0x80
            // keep the 8 bits 0x80, whose bit 7 is set, so the result is -128, which is 2^256 -
            // 128.
            if (b < 31) {
                const unsigned long bits = (b + 1) * 8;
                Z low, top;
                mpz_fdiv_r_2exp(low.v, zx.v, bits);
                if (mpz_tstbit(low.v, bits - 1)) {
                    mpz_setbit(top.v, bits);
                    mpz_sub(low.v, low.v, top.v);
                }
                want = toU(low);
            }
            EXPECT_EQ(signextend(b, x), want) << b << " " << x.toHex();
        }
        // An index beyond 64 bits leaves the value unchanged.
        EXPECT_EQ(signextend(uint256(0, 1, 0, 0), x), x);
        for (uint64_t i = 0; i < 34; ++i) {
            Z r;
            // Byte i counts from the most significant end: i = 31 shifts by 0 and takes the lowest
            // byte. Indices 32 and 33 are clamped only to keep the shift non-negative, since both
            // expect 0.
            mpz_fdiv_q_2exp(r.v, zx.v, 8 * (31 - std::min<uint64_t>(i, 31)));
            uint256 want = i >= 32 ? uint256{} : toU(r) & 0xff;
            EXPECT_EQ(byteAt(i, x), want) << i << " " << x.toHex();
        }
        // A byte index beyond 64 bits gives 0.
        EXPECT_EQ(byteAt(uint256(0, 1, 0, 0), x), uint256{});
    }
}

TEST(Uint256, BitCountsMatchGmp) {
    for (const uint256& x : values()) {
        // GMP reports 1 for zero's size in base 2, so zero is given width 0 separately. Example:
        // 0x100 has width 9, 247 leading zeros and 2 significant bytes.
        const unsigned width = x ? static_cast<unsigned>(mpz_sizeinbase(Z(x).v, 2)) : 0;
        EXPECT_EQ(bitWidth(x), width);
        EXPECT_EQ(countLeadingZeros(x), 256 - width);
        EXPECT_EQ(countSignificantBytes(x), (width + 7) / 8);
    }
}

TEST(Uint256, BigEndianAndBytes) {
    for (const uint256& x : values()) {
        uint8_t be[32];
        x.toBigEndian(be);
        uint8_t ref[32] = {};
        size_t count = 0;
        Z zx(x);
        uint8_t tmp[32];
        // Big-endian bytes with no leading zeros, where count is 0 for zero. They are
        // right-aligned in ref: 0x0102 fills bytes 30 and 31.
        mpz_export(tmp, &count, 1, 1, 1, 0, zx.v);
        std::copy(tmp, tmp + count, ref + 32 - count);
        EXPECT_EQ(std::vector<uint8_t>(be, be + 32), std::vector<uint8_t>(ref, ref + 32));
        EXPECT_EQ(uint256::fromBigEndian(be), x);
        Bytes minimal = x.toMinimalBytes();
        EXPECT_EQ(minimal, Bytes(tmp, tmp + count));  // empty for 0
        EXPECT_EQ(uint256::fromBytes(minimal), x);
        EXPECT_EQ(uint256::fromHash(x.toHash()), x);
    }
    EXPECT_EQ(uint256::fromBytes(Bytes{0x01, 0x02}), uint256(0x0102));
    EXPECT_EQ(uint256::fromBytes(Bytes{}), uint256{});
}

TEST(Uint256, TextMatchesGmp) {
    for (const uint256& x : values()) {
        Z zx(x);
        // 100 bytes hold the 78 decimal digits of the largest value plus the terminator.
        char dec[100], hex[100];
        mpz_get_str(dec, 10, zx.v);
        mpz_get_str(hex, 16, zx.v);
        EXPECT_EQ(x.toString(), dec);
        // GMP prints lowercase hex without a prefix or leading zeros, so zero is expected as
        // "0x0".
        EXPECT_EQ(x.toHex(), std::string("0x") + hex);
        auto d = uint256::fromString(dec);
        ASSERT_TRUE(d) << dec;
        EXPECT_EQ(*d, x);
        auto h = uint256::fromString(std::string("0x") + hex);
        ASSERT_TRUE(h) << hex;
        EXPECT_EQ(*h, x);
    }
    struct Case {
        const char* text;
        bool ok;
    };
    // A value that fits passes whatever its digit count, with a "0X" prefix or leading zeros.
    // These fail: one above the largest decimal value, an extra decimal digit, a 65th significant
    // hex digit, an empty string, a bare prefix, stray letters and a minus sign.
    const Case cases[] = {
        {"115792089237316195423570985008687907853269984665640564039457584007913129639935", true},
        {"115792089237316195423570985008687907853269984665640564039457584007913129639936", false},
        {"1157920892373161954235709850086879078532699846656405640394575840079131296399350", false},
        {"0xffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", true},
        {"0x1ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
        {"0x0000000000000000000000000000000000000000000000000000000000000000000001", true},
        {"0X1f", true},
        {"", false},
        {"0x", false},
        {"12a", false},
        {"-1", false},
        {"0xg", false},
        {"007", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<bool>(uint256::fromString(c.text)), c.ok) << c.text;
}

// The operations the EVM and constants rely on work at compile time.
static_assert((uint256(1) << 255 >> 255) == uint256(1));
static_assert(uint256(6) * 7 == uint256(42));
static_assert(uint256(100) / 7 == uint256(14) && uint256(100) % 7 == uint256(2));
// A quotient spanning two limbs, evaluated at compile time: (2^256 - 1) / 2^128 = 2^128 - 1.
static_assert((~uint256{}) / uint256(0, 0, 1, 0) == uint256(~uint64_t{0}, ~uint64_t{0}, 0, 0));
static_assert(exp(3, 5) == uint256(243));
// Negation wraps modulo 2^256, so -1 has all bits set.
static_assert(-uint256(1) == ~uint256{});

}  // namespace
}  // namespace ethlib
