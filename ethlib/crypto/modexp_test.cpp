// The modexp precompile: gas formula and arithmetic on the inputs of the public state tests, the
// EIP-198 examples, and inputs whose declared lengths run far past their data.
#include "ethlib/crypto/modexp.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "ethlib/base/hex.hpp"

namespace ethlib::crypto {
namespace {

constexpr uint64_t kSaturated = std::numeric_limits<uint64_t>::max();

struct Vector {
    const char* name;
    const char* input;
    uint64_t gas;
    const char* output;  // nullptr: the gas saturates and modexp refuses the input
};

const Vector kFixtures[] = {
#include "ethlib/crypto/modexp_fixtures.inc"
};

Bytes hex(std::string_view s) {
    Result<Bytes> b = fromHex(s);
    EXPECT_TRUE(b.ok()) << s;
    return b ? *b : Bytes{};
}

// The 96-byte header with lengths given as hex (up to 64 digits each), then the data.
Bytes input(std::string_view baseLen, std::string_view expLen, std::string_view modLen,
            std::string_view data = "") {
    Bytes out;
    for (std::string_view w : {baseLen, expLen, modLen}) {
        std::string padded = std::string(64 - w.size(), '0') + std::string(w);
        Bytes b = hex(padded);
        out.insert(out.end(), b.begin(), b.end());
    }
    Bytes d = hex(data);
    out.insert(out.end(), d.begin(), d.end());
    return out;
}

TEST(Modexp, StateTestInputs) {
    for (const Vector& v : kFixtures) {
        SCOPED_TRACE(v.name);
        const Bytes in = hex(v.input);
        EXPECT_EQ(modexpGas(in), v.gas);
        Result<Bytes> out = modexp(in);
        if (v.output == nullptr) {
            EXPECT_FALSE(out.ok());
        } else {
            ASSERT_TRUE(out.ok()) << out.error().text();
            EXPECT_EQ(toHex(*out, false), v.output);
        }
    }
}

struct Case {
    const char* what;
    Bytes in;
    uint64_t gas;
    const char* output;  // nullptr: refused
};

TEST(Modexp, Cases) {
    const std::string secpP = "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f";
    const std::string secpPm1 = "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2e";
    const std::string ff64(64, 'f');
    const std::string one32 = std::string(63, '0') + "1";
    const std::string zero32(64, '0');
    const Case cases[] = {
        // EIP-198 examples. Fermat: 3^(p-1) = 1 mod p; gas 32^2 * 255 / 20.
        {"3^(p-1) mod p", input("01", "20", "20", "03" + secpPm1 + secpP), 13056, one32.c_str()},
        {"0^(p-1) mod p with empty base", input("00", "20", "20", secpPm1 + secpP), 13056,
         zero32.c_str()},
        {"modulus length 2^256 - 1", input("00", "20", ff64, secpPm1 + secpP), kSaturated, nullptr},
        // The modulus 0x80 continues with 31 zero bytes past the input: 3^0xffff mod 2^255.
        {"modulus read past the end", input("01", "02", "20", "03ffff80"), 768,
         "3b01b01ac41f2d6e917c6d6a221ce793802469026d9ab7578fa2e79e4da6aaab"},

        {"zero modulus gives modLen zero bytes",
         input("01", "01", "04",
               "0203"
               "00000000"),
         0, "00000000"},
        {"modulus entirely past the end", input("01", "01", "04", "0203"), 0, "00000000"},
        {"zero exponent", input("01", "01", "01", "050007"), 0, "01"},
        {"zero exponent, modulus 1", input("01", "01", "01", "050001"), 0, "00"},
        {"empty exponent, modulus 1", input("01", "00", "01", "0501"), 0, "00"},
        {"base larger than modulus",
         input("02", "01", "01",
               "ffff"
               "03"
               "0a"),
         0, "05"},
        {"output keeps leading zeros",
         input("01", "01", "03",
               "02"
               "03"
               "0000ff"),
         0, "000008"},
        {"empty input", {}, 0, ""},

        // Huge declared lengths with tiny input.
        {"modLen 0 and baseLen 0: free, whatever expLen", input("00", ff64, "00"), 0, ""},
        {"modLen 0 but baseLen huge: price saturates, output empty", input(ff64, "00", "00"),
         kSaturated, ""},
        {"baseLen 2^255", input("8" + std::string(63, '0'), "01", "01"), kSaturated, nullptr},
        {"expLen 2^70", input("01", "400000000000000000", "01", "02"), kSaturated, nullptr},
        // 1 * (8 * (2^64 - 32) + 249) / 20 (the head is 0x03 and 31 zero bytes): payable in
        // principle, and the modulus lies past the data.
        {"expLen 2^64", input("01", "10000000000000000", "01", "0203"), 7378697629483820646ull,
         "00"},

        // Gas: the three bands of mult_complexity at their edges, exponent 0xff (adjusted 7).
        {"x = 64", input("40", "01", "40", std::string(128, '0') + "ff"), 4096 * 7 / 20, nullptr},
        {"x = 65", input("41", "01", "41", std::string(130, '0') + "ff"), 4224 * 7 / 20, nullptr},
        {"x = 1024", input("400", "01", "400", std::string(2048, '0') + "ff"), 357376 * 7 / 20,
         nullptr},
        {"x = 1025", input("401", "01", "401", std::string(2050, '0') + "ff"), 357984 * 7 / 20,
         nullptr},
        // Exponent longer than 32 bytes: 8 * (33 - 32) + highest bit of the first 32 bytes (0).
        {"expLen 33", input("00", "21", "20", one32 + "05"), 1024 * 8 / 20, nullptr},
        // Exponent head past the end of the input reads as zero: adjusted length 0, counted as 1.
        {"exponent head missing", input("01", "20", "20", "03"), 1024 / 20, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(modexpGas(c.in), c.gas);
        // Gas-only cases (output nullptr with a finite price) skip the arithmetic check.
        if (c.output == nullptr && c.gas != kSaturated) continue;
        Result<Bytes> out = modexp(c.in);
        if (c.output == nullptr) {
            EXPECT_FALSE(out.ok());
        } else {
            ASSERT_TRUE(out.ok()) << out.error().text();
            EXPECT_EQ(toHex(*out, false), c.output);
        }
    }
}

// EIP-7883's repricing on the shapes of its table (base and modulus lengths, exponent value) and
// EIP-7823's bound on each declared length.
Bytes osakaInput(size_t baseLen, const Bytes& exp, size_t modLen) {
    Bytes out;
    out.reserve(96 + baseLen + exp.size() + modLen);
    for (const size_t len : {baseLen, exp.size(), modLen}) {
        for (int i = 31; i >= 0; --i) out.push_back(i < 8 ? uint8_t(len >> (8 * i)) : 0);
    }
    for (size_t i = 0; i < baseLen; ++i) out.push_back(0x01);
    for (const uint8_t b : exp) out.push_back(b);
    for (size_t i = 0; i < modLen; ++i) out.push_back(0x07);
    return out;
}

TEST(Modexp, OsakaPricing) {
    const struct {
        const char* name;
        size_t baseLen;
        Bytes exp;
        size_t modLen;
        uint64_t gas;
    } cases[] = {
        {"nagydani_1_square", 64, {0x02}, 64, 500},
        {"nagydani_1_pow0x10001", 64, {0x01, 0x00, 0x01}, 64, 2048},
        {"nagydani_2_pow0x10001", 128, {0x01, 0x00, 0x01}, 128, 8192},
        {"nagydani_4_square", 512, {0x02}, 512, 8192},
        {"nagydani_5_pow0x10001", 1024, {0x01, 0x00, 0x01}, 1024, 524288},
        {"small operands", 32, {0xff, 0xff}, 32, 500},
        {"zero lengths", 0, {}, 0, 500},
        // 40-byte exponent whose first 32 bytes have their top bit at 255: 16 * 8 + 255.
        {"long exponent", 32,
         [] {
             Bytes e(40, 0);
             e[0] = 0x80;
             return e;
         }(),
         32, 16 * (16 * 8 + 255)},
    };
    for (const auto& c : cases) {
        const Bytes in = osakaInput(c.baseLen, c.exp, c.modLen);
        EXPECT_EQ(modexpGasOsaka(in), c.gas) << c.name;
        EXPECT_TRUE(modexpOsaka(in).ok()) << c.name;
    }
}

TEST(Modexp, OsakaLengthBound) {
    EXPECT_TRUE(modexpOsaka(osakaInput(1024, {0x03}, 1024)).ok());
    EXPECT_FALSE(modexpOsaka(osakaInput(1025, {0x03}, 8)).ok());
    EXPECT_FALSE(modexpOsaka(osakaInput(8, Bytes(1025, 1), 8)).ok());
    EXPECT_FALSE(modexpOsaka(osakaInput(8, {0x03}, 1025)).ok());
    // The bound holds even where nothing would be computed (modulus length zero), and for a
    // declared length far past the data.
    EXPECT_FALSE(modexpOsaka(osakaInput(2000, {0x03}, 0)).ok());
    EXPECT_FALSE(modexpOsaka(input("10000000000000000", "1", "1")).ok());
}

}  // namespace
}  // namespace ethlib::crypto
