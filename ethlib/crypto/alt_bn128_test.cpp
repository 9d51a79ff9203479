// The alt_bn128 precompiles through their byte interface: the inputs of the public state tests,
// input padding and length rules, and each class of rejected input.
#include "ethlib/crypto/alt_bn128.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ethlib/base/hex.hpp"

namespace ethlib::crypto {
namespace {

// Selects which precompile a fixture or case runs.
enum class Op { Add, Mul, Pairing };

struct Vector {
    Op op;
    const char* name;
    const char* input;
    const char* output;  // empty when the input is rejected
    // Part of the expected error text; an empty string means the input must succeed.
    const char* rejection;
};

// The rows come from the included fixture file, one Vector per state-test input.
const Vector kFixtures[] = {
#include "ethlib/crypto/alt_bn128_fixtures.inc"
};

// A malformed hex string records a test failure and yields empty bytes, so the loop goes on.
Bytes hex(std::string_view s) {
    Result<Bytes> b = fromHex(s);
    EXPECT_TRUE(b.ok()) << s;
    return b ? *b : Bytes{};
}

Result<Bytes> run(Op op, BytesView in) {
    switch (op) {
        case Op::Add:
            return bn128Add(in);
        case Op::Mul:
            return bn128Mul(in);
        case Op::Pairing:
            return bn128Pairing(in);
    }
    // Reached only for an Op value outside the enumerators.
    return Error("unreachable");
}

// 32-byte big-endian words, concatenated.
Bytes words(std::initializer_list<std::string_view> ws) {
    // Each word is left-padded with zeros to 32 bytes, so "01" becomes 31 zero bytes then 0x01.
    // Each word must decode to at most 32 bytes.
    Bytes out;
    for (std::string_view w : ws) {
        Bytes b = hex(w);
        out.insert(out.end(), 32 - b.size(), 0);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// kP and kR serve below wherever a case needs the field modulus p or the group order r.
constexpr std::string_view kP = "30644e72e131a029b85045b68181585d97816a916871ca8d3c208c16d87cfd47";
constexpr std::string_view kR = "30644e72e131a029b85045b68181585d2833e84879b9709143e1f593f0000001";
// G2 generator, encoded x_im, x_re, y_im, y_re.
constexpr std::string_view kG2[4] = {
    "198e9393920d483a7260bfb731fb5d25f1aa493335a9e71297e485b7aef312c2",
    "1800deef121f1e76426a00665e5c4479674322d4f75edadd46debd5cd992f6ed",
    "090689d0585ff075ec9e99ad690c3395bc4b313370b38ef355acdadcd122975b",
    "12c85ea5db8c6deb4aab71808dcb408fe3d1e7690c43d37b4ce6cc0166fa7daa"};
// 2 * G1 and -G1.
constexpr std::string_view kTwoG1[2] = {
    "030644e72e131a029b85045b68181585d97816a916871ca8d3c208c16d87cfd3",
    "15ed738c0e0a7c92e7845f96b2ae9c0a68a6a449e3538fc7ff3ebf7a5a18a2c4"};
// Paired with x = 1, this y gives -G1, as the case "G + (-G)" uses it.
constexpr std::string_view kMinusOne =
    "30644e72e131a029b85045b68181585d97816a916871ca8d3c208c16d87cfd45";

TEST(AltBn128, StateTestInputs) {
    for (const Vector& v : kFixtures) {
        SCOPED_TRACE(v.name);
        const Bytes in = hex(v.input);
        Result<Bytes> got = run(v.op, in);
        // A non-empty rejection means the input must fail with an error containing it. Otherwise
        // the output must match exactly, as unprefixed hex.
        if (*v.rejection) {
            ASSERT_FALSE(got.ok());
            EXPECT_NE(got.error().text().find(v.rejection), std::string::npos)
                << got.error().text();
        } else {
            ASSERT_TRUE(got.ok()) << got.error().text();
            EXPECT_EQ(toHex(*got, false), v.output);
        }
    }
}

struct Case {
    const char* what;
    Op op;
    Bytes input;
    std::string output;     // expected hex output, or
    std::string rejection;  // a piece of the expected error text
};

TEST(AltBn128, Cases) {
    // 128 hex zeros are the 64-byte encoding of the point at infinity.
    const std::string inf(128, '0');
    // The G1 generator (1, 2) as 64 bytes of hex.
    const std::string g1 = std::string(63, '0') + "1" + std::string(63, '0') + "2";
    const std::string two = std::string(kTwoG1[0]) + std::string(kTwoG1[1]);
    // The 32-byte pairing results for true and, below, false.
    const std::string one = std::string(63, '0') + "1";
    const std::string zero(64, '0');
    const Bytes g2 = words({kG2[0], kG2[1], kG2[2], kG2[3]});
    auto cat = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // 192-byte pairs: the G1 generator or its negation, followed by the G2 generator.
    const Bytes g1Pair = cat(words({"01", "02"}), g2);
    const Bytes negG1Pair = cat(words({"01", kMinusOne}), g2);

    // Each case isolates one rule: padding of short input, dropping bytes past 128, the strict
    // coordinate range (p + 2 is rejected though it reduces to a point on the curve), infinity as
    // (0, 0) only, scalar reduction mod r, the pairing length rule, and the G2 coordinate order
    // and subgroup test.
    const Case cases[] = {
        {"add: G + G", Op::Add, words({"01", "02", "01", "02"}), two, ""},
        {"add: G + (-G)", Op::Add, words({"01", "02", "01", kMinusOne}), inf, ""},
        {"add: 2G + (-G)", Op::Add, words({kTwoG1[0], kTwoG1[1], "01", kMinusOne}), g1, ""},
        {"add: short input is zero padded", Op::Add, words({"01", "02"}), g1, ""},
        {"add: bytes past 128 ignored", Op::Add,
         cat(words({"01", "02", "00", "00"}), words({"ff"})), g1, ""},
        {"add: empty input", Op::Add, {}, inf, ""},
        {"add: x = p", Op::Add, words({kP, "02", "00", "00"}), "", "modulus"},
        {"add: y = p + 2 (on curve mod p)", Op::Add,
         words({"01", "30644e72e131a029b85045b68181585d97816a916871ca8d3c208c16d87cfd49", "00",
                "00"}),
         "", "modulus"},
        {"add: second point off curve", Op::Add, words({"01", "02", "01", "03"}), "", "curve"},
        {"add: (0, 3) is not infinity", Op::Add, words({"00", "03"}), "", "curve"},

        {"mul: G * 2", Op::Mul, words({"01", "02", "02"}), two, ""},
        {"mul: G * 0", Op::Mul, words({"01", "02", "00"}), inf, ""},
        {"mul: G * r", Op::Mul, words({"01", "02", kR}), inf, ""},
        {"mul: G * (r + 2) reduces", Op::Mul,
         words({"01", "02", "30644e72e131a029b85045b68181585d2833e84879b9709143e1f593f0000003"}),
         two, ""},
        {"mul: missing scalar is zero", Op::Mul, words({"01", "02"}), inf, ""},
        {"mul: infinity * k", Op::Mul, words({"00", "00", "05"}), inf, ""},
        {"mul: off curve", Op::Mul, words({"01", "03", "01"}), "", "curve"},
        {"mul: x >= p", Op::Mul, words({std::string(64, 'f'), "02", "01"}), "", "modulus"},

        {"pairing: empty input is 1", Op::Pairing, {}, one, ""},
        {"pairing: e(G1, G2) is not 1", Op::Pairing, g1Pair, zero, ""},
        {"pairing: e(G1, G2) e(-G1, G2) = 1", Op::Pairing, cat(g1Pair, negG1Pair), one, ""},
        {"pairing: G1 infinity", Op::Pairing, cat(words({"00", "00"}), g2), one, ""},
        {"pairing: G2 infinity", Op::Pairing, cat(words({"01", "02"}), Bytes(128, 0)), one, ""},
        {"pairing: length 191", Op::Pairing, Bytes(191, 0), "", "length"},
        {"pairing: length 193", Op::Pairing, Bytes(193, 0), "", "length"},
        {"pairing: G2 coordinate = p", Op::Pairing,
         cat(words({"01", "02"}), words({kP, kG2[1], kG2[2], kG2[3]})), "", "modulus"},
        {"pairing: G2 with real and imaginary parts swapped", Op::Pairing,
         cat(words({"01", "02"}), words({kG2[1], kG2[0], kG2[3], kG2[2]})), "", "curve"},
        {"pairing: G2 on the twist, outside the subgroup", Op::Pairing,
         cat(words({"01", "02"}),
             words({"00", "01", "0d1271953ed9ea0836846e70a1934187998c7f790cb4d7511b7f8da82de048a4",
                    "2869111d5381f072f8e2728fdb825a51aadd70e52c9830e9ab4b871c0531f1bb"})),
         "", "subgroup"},
        {"pairing: invalid G1 next to infinite G2", Op::Pairing,
         cat(words({"01", "03"}), Bytes(128, 0)), "", "curve"},
        {"pairing: a bad second pair fails the whole input", Op::Pairing,
         cat(g1Pair, cat(words({"01", "02"}), words({kP, "00", "00", "00"}))), "", "modulus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result<Bytes> got = run(c.op, c.input);
        // A case with rejection text must fail with that text and skips the output check.
        if (!c.rejection.empty()) {
            ASSERT_FALSE(got.ok());
            EXPECT_NE(got.error().text().find(c.rejection), std::string::npos)
                << got.error().text();
            continue;
        }
        ASSERT_TRUE(got.ok()) << got.error().text();
        EXPECT_EQ(toHex(*got, false), c.output);
    }
}

// A scalar past the group order multiplies by its residue.
TEST(AltBn128, ScalarReducesModuloGroupOrder) {
    // The scalar 2^256 - 1, the largest a 32-byte word holds.
    const Bytes full = words({"01", "02", std::string(64, 'f')});
    // (2^256 - 1) mod r
    const Bytes reduced =
        words({"01", "02", "0e0a77c19a07df2f666ea36f7879462e36fc76959f60cd29ac96341c4ffffffa"});
    Result<Bytes> a = bn128Mul(full), b = bn128Mul(reduced);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(*a, *b);
    // The non-infinity check keeps the equality from passing on two trivial results.
    EXPECT_NE(*a, Bytes(64, 0));
}

TEST(AltBn128, PairingGas) {
    // The base charge applies even to input too short for one pair, and each whole 192-byte pair
    // adds 80000.
    EXPECT_EQ(bn128PairingGas(0), 100000u);
    EXPECT_EQ(bn128PairingGas(191), 100000u);
    EXPECT_EQ(bn128PairingGas(192), 180000u);
    EXPECT_EQ(bn128PairingGas(576), 340000u);
}

}  // namespace
}  // namespace ethlib::crypto
