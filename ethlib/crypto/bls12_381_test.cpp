// The EIP-2537 precompiles through their byte interface, on every vector file published with the
// EIP (valid and failing inputs), and the building blocks they rest on: field arithmetic against
// GMP, the pairing's bilinearity, the subgroup tests against multiplication by r.
#include "ethlib/crypto/bls12_381.hpp"

#include <gmp.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "ethlib/base/hex.hpp"
#include "ethlib/crypto/bls12_pairing.hpp"

namespace ethlib::crypto {
namespace {

// The vector files are found relative to a source directory fixed when the test is compiled, so
// the result does not depend on the working directory.
const std::string kVectorDir = std::string(BRIVANE_SOURCE_DIR) + "/../shared/eips/assets/eip-2537/";

using Fn = Result<Bytes> (*)(BytesView);
using GasFn = uint64_t (*)(size_t);

// Additions and the maps charge a flat price whatever the input length; these wrappers give them
// the gas signature of the MSM and pairing functions, so one table can hold every file.
uint64_t g1AddGas(size_t) {
    return kBls12G1AddGas;
}
uint64_t g2AddGas(size_t) {
    return kBls12G2AddGas;
}
uint64_t mapG1Gas(size_t) {
    return kBls12MapFpToG1Gas;
}
uint64_t mapG2Gas(size_t) {
    return kBls12MapFp2ToG2Gas;
}

// A null gas marks a file of failing inputs. Gas is only called for cases without ExpectedError,
// so every case of such a file must carry one.
struct VectorFile {
    const char* name;
    Fn fn;
    GasFn gas;
};

// The multiplication files run through the MSM of one pair (EIP-2537 has no separate MUL); the
// G2 MSM file is not published, so G2MUL's vectors stand in for it.
const VectorFile kFiles[] = {
    {"add_G1_bls.json", bls12G1Add, g1AddGas},
    {"add_G2_bls.json", bls12G2Add, g2AddGas},
    {"mul_G1_bls.json", bls12G1Msm, bls12G1MsmGas},
    {"mul_G2_bls.json", bls12G2Msm, bls12G2MsmGas},
    {"msm_G1_bls.json", bls12G1Msm, bls12G1MsmGas},
    {"pairing_check_bls.json", bls12Pairing, bls12PairingGas},
    {"map_fp_to_G1_bls.json", bls12MapFpToG1, mapG1Gas},
    {"map_fp2_to_G2_bls.json", bls12MapFp2ToG2, mapG2Gas},
    {"fail-add_G1_bls.json", bls12G1Add, nullptr},
    {"fail-add_G2_bls.json", bls12G2Add, nullptr},
    {"fail-mul_G1_bls.json", bls12G1Msm, nullptr},
    {"fail-mul_G2_bls.json", bls12G2Msm, nullptr},
    {"fail-msm_G1_bls.json", bls12G1Msm, nullptr},
    {"fail-msm_G2_bls.json", bls12G2Msm, nullptr},
    {"fail-pairing_check_bls.json", bls12Pairing, nullptr},
    {"fail-map_fp_to_G1_bls.json", bls12MapFpToG1, nullptr},
    {"fail-map_fp2_to_G2_bls.json", bls12MapFp2ToG2, nullptr},
};

// Parses without exceptions: a missing or malformed file yields a discarded value, which then
// fails the caller's array check instead of throwing.
nlohmann::json load(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    return nlohmann::json::parse(in, nullptr, false);
}

class Bls12Vectors : public ::testing::TestWithParam<VectorFile> {};

// A case with ExpectedError must fail, and any other must succeed with exactly the Expected output
// and the Gas its input length prices to.
TEST_P(Bls12Vectors, EveryVectorOfTheFile) {
    const VectorFile& f = GetParam();
    const nlohmann::json cases = load(kVectorDir + f.name);
    ASSERT_TRUE(cases.is_array() && !cases.empty()) << f.name;
    for (const auto& c : cases) {
        const std::string name = c.at("Name");
        Result<Bytes> input = fromHex(c.at("Input").get<std::string>());
        ASSERT_TRUE(input.ok()) << name;
        Result<Bytes> out = f.fn(*input);
        if (c.contains("ExpectedError")) {
            // Only failure is checked, not which error; the file's error text is printed just to
            // identify the case.
            EXPECT_FALSE(out.ok()) << name << " (" << c.at("ExpectedError") << ")";
            continue;
        }
        // The message after << is built only when the assertion fails, so out.error() is read only
        // for a failed result.
        ASSERT_TRUE(out.ok()) << name << ": " << out.error().text();
        EXPECT_EQ(toHex(*out, false), c.at("Expected").get<std::string>()) << name;
        // Gas is priced from the raw input length, so the MSM and pairing vectors also exercise k
        // = size / pair size.
        EXPECT_EQ(f.gas(input->size()), c.at("Gas").get<uint64_t>()) << name;
    }
}

// Parameter names may hold only letters, digits and underscores, so the extension is cut and
// dashes are replaced: fail-add_G1_bls.json becomes fail_add_G1_bls.
INSTANTIATE_TEST_SUITE_P(Eip2537, Bls12Vectors, ::testing::ValuesIn(kFiles), [](const auto& info) {
    std::string n = info.param.name;
    n = n.substr(0, n.find('.'));
    for (char& ch : n)
        if (ch == '-') ch = '_';
    return n;
});

// A G2 MSM of one pair equals G2MUL's vectors (above); of several pairs it equals the sum of
// the single products, here with the pairs of the G2MUL file.
TEST(Bls12Msm, G2MsmOfSeveralPairsIsTheSumOfTheProducts) {
    // Every one-pair input of the file is concatenated into one MSM input, while the expected
    // single products are folded into a running sum with bls12G2Add.
    const nlohmann::json cases = load(kVectorDir + "mul_G2_bls.json");
    Bytes all;
    // Cut to 256 zero bytes below, this is the encoding of the point at infinity, the neutral
    // start of the sum.
    Bytes sum(512, 0);
    for (const auto& c : cases) {
        const Bytes in = *fromHex(c.at("Input").get<std::string>());
        all.insert(all.end(), in.begin(), in.end());
        // bls12G2Add takes two 256-byte points, the running sum followed by this case's product;
        // the resize only shortens the first, zero-filled sum.
        Bytes addIn = sum;
        addIn.resize(256);
        const Bytes prod = *fromHex(c.at("Expected").get<std::string>());
        addIn.insert(addIn.end(), prod.begin(), prod.end());
        Result<Bytes> s = bls12G2Add(addIn);
        ASSERT_TRUE(s.ok());
        sum = *s;
    }
    Result<Bytes> msm = bls12G2Msm(all);
    ASSERT_TRUE(msm.ok());
    EXPECT_EQ(toHex(*msm), toHex(sum));
}

// Each case checks one rule: bytes short of a full pair are not charged (159, 383, 2 * 288 + 5), k
// above 128 keeps the discount of 128 (1000 pairs priced like 128 at 519), two G2 pairs take no
// discount, and the pairing charges its base 37700 even for no pairs.
TEST(Bls12Gas, MsmDiscountsAndPairing) {
    struct Case {
        GasFn fn;
        size_t size;
        uint64_t gas;
    };
    const Case cases[] = {
        {bls12G1MsmGas, 0, 0},
        {bls12G1MsmGas, 159, 0},
        {bls12G1MsmGas, 160, 12000},
        {bls12G1MsmGas, 2 * 160, 2 * 12000 * 949 / 1000},
        {bls12G1MsmGas, 128 * 160, 128ull * 12000 * 519 / 1000},
        {bls12G1MsmGas, 1000 * 160, 1000ull * 12000 * 519 / 1000},
        {bls12G2MsmGas, 288, 22500},
        {bls12G2MsmGas, 2 * 288 + 5, 2 * 22500},
        {bls12G2MsmGas, 300 * 288, 300ull * 22500 * 524 / 1000},
        {bls12PairingGas, 0, 37700},
        {bls12PairingGas, 383, 37700},
        {bls12PairingGas, 2 * 384, 37700 + 2 * 32600},
    };
    for (const Case& c : cases) EXPECT_EQ(c.fn(c.size), c.gas) << c.size;
}

}  // namespace
}  // namespace ethlib::crypto

namespace ethlib::crypto::bls12 {
namespace {

// Handed to GMP without its 0x prefix to give the modulus for the reference arithmetic.
constexpr const char* kPHex =
    "0x1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffff"
    "aaab";
// Four 64-bit limbs, least significant first, the form scalarMul takes; multiplying by it gives
// infinity exactly for subgroup members.
constexpr uint64_t kR[4] = {0xffffffff00000001, 0x53bda402fffe5bfe, 0x3339d80809a1d805,
                            0x73eda753299d7d48};

// Fixed points of G1 and G2 used as the base of the pairing and subgroup tests; the last field
// false marks a finite point.
const G1Affine kG1{Fp::fromHex("0x17f1d3a73197d7942695638c4fa9ac0fc3688c4f9774b905a14e3a3f171bac586"
                               "c55e83ff97a1aeffb3af00adb22c6bb"),
                   Fp::fromHex("0x08b3f481e3aaa0f1a09e30ed741d8ae4fcf5e095d5d00af600db18cb2c04b3edd"
                               "03cc744a2888ae40caa232946c5e7e1"),
                   false};
const G2Affine kG2{Fp2::fromHex("0x024aa2b2f08f0a91260805272dc51051c6e47ad4fa403b02b4510b647ae3d177"
                                "0bac0326a805bbefd48056c8c121bdb8",
                                "0x13e02b6052719f607dacd3a088274f65596bd0d09920b61ab5da61bbdc7f5049"
                                "334cf11213945d57e5ac7d055d042b7e"),
                   Fp2::fromHex("0x0ce5d527727d6e118cc9cdc6da2e351aadfd9baa8cbdd3a76d429a695160d12c"
                                "923ac9cc3baca289e193548608b82801",
                                "0x0606c4a02ea734cc32acd2b02bc28b99cb3e287e85a763af267492ab572e99ab"
                                "3f370d275cec1da1aaa9075ff05f79be"),
                   false};

// A fixed seed makes every run draw the same elements, so a failure reproduces.
class Bls12Field : public ::testing::Test {
  protected:
    std::mt19937_64 rng{381};
    // Draws canonical limbs by rejection: the top limb is cut to 61 bits, at most 381 bits in all,
    // and draws not below p are retried. The limbs are also left in raw so GMP sees the same
    // value.
    Fp randomFp(uint64_t raw[6]) {
        do {
            for (int i = 0; i < 6; ++i) raw[i] = rng();
            raw[5] &= 0x1fffffffffffffff;
        } while (!limbsLess6(raw, kP));
        return Fp::fromRaw(raw);
    }
};

// Products, sums, differences and inverses of random elements against GMP.
TEST_F(Bls12Field, ArithmeticAgreesWithGmp) {
    mpz_t p, a, b, r;
    mpz_init_set_str(p, kPHex + 2, 16);
    mpz_inits(a, b, r, nullptr);
    for (int i = 0; i < 300; ++i) {
        uint64_t ra[6], rb[6], got[6];
        const Fp x = randomFp(ra), y = randomFp(rb);
        // Six words of 8 bytes, least significant word first, native byte order, no nail bits: the
        // layout of the raw limbs.
        mpz_import(a, 6, -1, 8, 0, 0, ra);
        mpz_import(b, 6, -1, 8, 0, 0, rb);
        auto expect = [&](const Fp& v, const char* what) {
            // Zeroed first because mpz_export writes only as many words as the value needs, and
            // none for zero.
            uint64_t want[6] = {0, 0, 0, 0, 0, 0};
            mpz_export(want, nullptr, -1, 8, 0, 0, r);
            v.toRaw(got);
            for (int l = 0; l < 6; ++l) ASSERT_EQ(got[l], want[l]) << what << " limb " << l;
        };
        // GMP's mod result is never negative, so a - b wraps into [0, p) just as field subtraction
        // does.
        mpz_mul(r, a, b), mpz_mod(r, r, p), expect(x * y, "mul");
        mpz_add(r, a, b), mpz_mod(r, r, p), expect(x + y, "add");
        mpz_sub(r, a, b), mpz_mod(r, r, p), expect(x - y, "sub");
        mpz_invert(r, a, p), expect(inv(x), "inv");
        Fp s;
        // sqrt reports whether x is a square; the Legendre symbol is 1 for squares and 0 for zero,
        // so >= 0 covers both.
        EXPECT_EQ(sqrt(x, s), mpz_legendre(a, p) >= 0);
        if (isSquare(x)) {
            // A root may come out with either sign, so it is checked by squaring it back.
            ASSERT_TRUE(sqrt(x, s));
            EXPECT_EQ(sqr(s), x);
        }
        const Fp2 z{x, y};
        // The lazily reduced product against the generic one, also at the largest values.
        const Fp2 w{y, x * x}, top{-Fp::one(), -Fp::one()};
        EXPECT_EQ(z * w, ext::operator*<Fp>(z, w));
        EXPECT_EQ(z * top, ext::operator*<Fp>(z, top));
        EXPECT_EQ(top * top, ext::operator*<Fp>(top, top));
        Fp2 zs;
        // sqr(z) is always a square, so its root must exist; it may be z or -z, hence the
        // comparison of squares.
        ASSERT_TRUE(sqrt(sqr(z), zs));
        EXPECT_EQ(sqr(zs), sqr(z));
        EXPECT_EQ(sqrt(z, zs), isSquare(z));
    }
    mpz_clears(p, a, b, r, nullptr);
}

TEST(Bls12Pairing, BilinearAndNonDegenerate) {
    // Four limbs each, least significant first; b sets its top limb so the multiplication also
    // runs over high bits.
    const uint64_t a[4] = {0x1234567890abcdef, 0xfedcba0987654321, 7, 0};
    const uint64_t b[4] = {0xdeadbeefcafebabe, 3, 0, 0x1000};
    const G1Affine aP = toAffine(scalarMul(G1::fromAffine(kG1), a));
    const G2Affine bQ = toAffine(scalarMul(G2::fromAffine(kG2), b));
    const Fp12 e = pairing(kG1, kG2);
    // A non-identity e(P, Q) is what makes the bilinearity checks below meaningful.
    EXPECT_FALSE(e.isOne());
    // e(aP, bQ) = e(bP, aQ)
    const G1Affine bP = toAffine(scalarMul(G1::fromAffine(kG1), b));
    const G2Affine aQ = toAffine(scalarMul(G2::fromAffine(kG2), a));
    // Both sides equal e(P, Q)^(ab).
    EXPECT_EQ(pairing(aP, bQ), pairing(bP, aQ));
    // e(P, Q) e(-P, Q) = 1
    const PairingInput pairs[] = {{kG1, kG2}, {{kG1.x, -kG1.y, false}, kG2}};
    EXPECT_TRUE(pairingProductIsOne(pairs));
}

// The endomorphism tests agree with multiplication by r on members and on points of the curve
// outside the subgroup (random x, cofactor not cleared).
TEST(Bls12Subgroup, EndomorphismTestsAgreeWithTheGroupOrder) {
    std::mt19937_64 rng(2537);
    int outside1 = 0, outside2 = 0;
    for (int i = 0; i < 20; ++i) {
        // x starts from a random 64-bit value and steps by one until x^3 + B is a square, giving a
        // point on the curve that may lie outside the subgroup.
        Fp x = Fp::fromU64(rng()), y;
        while (!sqrt(sqr(x) * x + curveB<Fp>(), y)) x += Fp::one();
        const G1Affine p{x, y, false};
        // Reference membership: only subgroup members vanish under multiplication by r.
        const bool member = scalarMul(G1::fromAffine(p), kR).isInfinity();
        EXPECT_EQ(isInG1Subgroup(p), member);
        outside1 += !member;
        // mapToG1 clears the cofactor, so its result must be a member whatever x is.
        const G1Affine cleared = toAffine(mapToG1(x));
        EXPECT_TRUE(isInG1Subgroup(cleared));

        Fp2 x2{Fp::fromU64(rng()), Fp::fromU64(rng())}, y2;
        while (!sqrt(sqr(x2) * x2 + curveB<Fp2>(), y2)) x2 += Fp2::one();
        const G2Affine q{x2, y2, false};
        const bool member2 = scalarMul(G2::fromAffine(q), kR).isInfinity();
        EXPECT_EQ(isInG2Subgroup(q), member2);
        outside2 += !member2;
        EXPECT_TRUE(isInG2Subgroup(toAffine(mapToG2(x2))));
    }
    // Fails a run in which every random point happened to be a member, which would leave the
    // non-member branch of the tests unexercised.
    EXPECT_GT(outside1, 0);
    EXPECT_GT(outside2, 0);
    EXPECT_TRUE(isInG1Subgroup(kG1));
    EXPECT_TRUE(isInG2Subgroup(kG2));
}

}  // namespace
}  // namespace ethlib::crypto::bls12
