// The alt_bn128 building blocks: field arithmetic checked against GMP, tower identities, curve
// group laws, and the pairing's defining properties.
#include <gmp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "ethlib/crypto/bn128_pairing.hpp"

namespace ethlib::crypto::bn128 {
namespace {

// Owns one GMP integer for the scope of a test; copying is deleted so that no two objects clear
// the same mpz_t. Base 0 lets a 0x prefix select hexadecimal.
struct Mpz {
    mpz_t v;
    Mpz() { mpz_init(v); }
    explicit Mpz(const char* s) { mpz_init_set_str(v, s, 0); }
    ~Mpz() { mpz_clear(v); }
    Mpz(const Mpz&) = delete;
    Mpz& operator=(const Mpz&) = delete;
};

// Reads four 64-bit words, least significant first (order -1), in native byte order, which matches
// the raw limb layout of Fp.
void toMpz(mpz_t out, const uint64_t limbs[4]) {
    mpz_import(out, 4, -1, 8, 0, 0, limbs);
}

// The limbs are zeroed first because mpz_export writes only as many words as the value needs, and
// none for zero.
void fromMpz(uint64_t limbs[4], const mpz_t in) {
    limbs[0] = limbs[1] = limbs[2] = limbs[3] = 0;
    mpz_export(limbs, nullptr, -1, 8, 0, 0, in);
}

class Bn128Test : public ::testing::Test {
  protected:
    // A fixed seed makes every run draw the same values, so a failure reproduces.
    std::mt19937_64 rng{12345};

    // A random element of Fp given by its ordinary value (below p).
    void randomRaw(uint64_t raw[4]) {
        // Rejection sampling: clearing the two top bits leaves a value below 2^254, and because
        // p's top limb starts at 0x3064, about three draws in four already fall below p.
        do {
            for (int i = 0; i < 4; ++i) raw[i] = rng();
            raw[3] &= 0x3fffffffffffffff;
        } while (!limbsLess(raw, kP));
    }
    Fp randomFp() {
        uint64_t raw[4];
        randomRaw(raw);
        return Fp::fromRaw(raw);
    }
    Fp2 randomFp2() { return {randomFp(), randomFp()}; }
    Fp6 randomFp6() { return {randomFp2(), randomFp2(), randomFp2()}; }
    Fp12 randomFp12() { return {randomFp6(), randomFp6()}; }
};

// The G1 point (1, 2) satisfies 2^2 = 1^3 + 3, so it lies on y^2 = x^3 + 3.
const G1Affine kG1{Fp::fromU64(1), Fp::fromU64(2), false};
// The G2 generator of EIP-197.
const G2Affine kG2{
    Fp2::fromHex("0x1800deef121f1e76426a00665e5c4479674322d4f75edadd46debd5cd992f6ed",
                 "0x198e9393920d483a7260bfb731fb5d25f1aa493335a9e71297e485b7aef312c2"),
    Fp2::fromHex("0x12c85ea5db8c6deb4aab71808dcb408fe3d1e7690c43d37b4ce6cc0166fa7daa",
                 "0x090689d0585ff075ec9e99ad690c3395bc4b313370b38ef355acdadcd122975b"),
    false};

// k as a four-limb scalar.
void scalar(uint64_t out[4], uint64_t k) {
    out[0] = k, out[1] = out[2] = out[3] = 0;
}

// Results are compared as ordinary integers through toRaw, so the Montgomery form never has to
// match GMP directly.
TEST_F(Bn128Test, FieldArithmeticMatchesGmp) {
    Mpz p("0x30644e72e131a029b85045b68181585d97816a916871ca8d3c208c16d87cfd47");
    Mpz a, b, want;
    // Random values plus the edges 0, 1 and p - 1.
    std::vector<std::pair<std::array<uint64_t, 4>, std::array<uint64_t, 4>>> cases;
    // kP[0] is nonzero, so subtracting 1 from it alone gives p - 1.
    const std::array<uint64_t, 4> zero{0, 0, 0, 0}, one{1, 0, 0, 0},
        pm1{kP[0] - 1, kP[1], kP[2], kP[3]};
    // (p-1)^2 reduces to 1, (p-1) + 1 is exactly p and must reduce to 0, and 0 - (p-1) takes the
    // borrow path of subtraction and gives 1.
    cases.push_back({pm1, pm1});
    cases.push_back({pm1, one});
    cases.push_back({zero, pm1});
    for (int i = 0; i < 2000; ++i) {
        std::array<uint64_t, 4> x, y;
        randomRaw(x.data());
        randomRaw(y.data());
        cases.push_back({x, y});
    }
    for (const auto& [x, y] : cases) {
        const Fp fx = Fp::fromRaw(x.data()), fy = Fp::fromRaw(y.data());
        toMpz(a.v, x.data());
        toMpz(b.v, y.data());
        uint64_t got[4], exp[4];

        mpz_mul(want.v, a.v, b.v);
        // mpz_mod returns a value in [0, p), so in the sub case the expected value is the field
        // result even when a < b.
        mpz_mod(want.v, want.v, p.v);
        (fx * fy).toRaw(got);
        fromMpz(exp, want.v);
        ASSERT_TRUE(std::equal(got, got + 4, exp)) << "mul";

        mpz_add(want.v, a.v, b.v);
        mpz_mod(want.v, want.v, p.v);
        (fx + fy).toRaw(got);
        fromMpz(exp, want.v);
        ASSERT_TRUE(std::equal(got, got + 4, exp)) << "add";

        mpz_sub(want.v, a.v, b.v);
        mpz_mod(want.v, want.v, p.v);
        (fx - fy).toRaw(got);
        fromMpz(exp, want.v);
        ASSERT_TRUE(std::equal(got, got + 4, exp)) << "sub";
    }
    // Inversion, against Fermat's a^(p-2), for random values and small ones (high zero limbs).
    const uint64_t pm2[4] = {kP[0] - 2, kP[1], kP[2], kP[3]};
    for (int i = 0; i < 20; ++i) {
        // For i = 0..2 the values are 1, 2 and 3, whose ordinary values leave the three high limbs
        // zero.
        const Fp x = i < 3 ? Fp::fromU64(i + 1) : randomFp();
        EXPECT_EQ(inv(x), pow(x, pm2));
        EXPECT_EQ(x * inv(x), Fp::one());
    }
    // mpz_invert fails for zero, so inv leaves its output limbs at zero.
    EXPECT_TRUE(inv(Fp::zero()).isZero());
}

TEST_F(Bn128Test, FieldBytesRejectValuesFromTheModulusUp) {
    uint8_t bytes[32];
    Fp x;
    Fp::fromHex("0x30644e72e131a029b85045b68181585d97816a916871ca8d3c208c16d87cfd46")
        .toBytes(bytes);
    // p - 1 survives the round trip through the big-endian encoding and equals -1.
    ASSERT_TRUE(Fp::fromBytes(bytes, x));  // p - 1
    EXPECT_EQ(x, -Fp::one());
    // Byte 31 is the least significant byte, and p - 1 ends in 0x46, so adding one gives p with no
    // carry.
    bytes[31] += 1;  // p
    EXPECT_FALSE(Fp::fromBytes(bytes, x));
    // 2^256 - 1, the largest 32-byte value, must also be rejected.
    std::fill(bytes, bytes + 32, 0xff);
    EXPECT_FALSE(Fp::fromBytes(bytes, x));
}

TEST_F(Bn128Test, TowerIdentities) {
    for (int i = 0; i < 20; ++i) {
        const Fp2 a2 = randomFp2(), b2 = randomFp2();
        EXPECT_EQ(a2 * inv(a2), Fp2::one());
        EXPECT_EQ(sqr(a2), a2 * a2);
        // Multiplication by xi = 9 + u as a general Fp2 product is checked against the
        // shift-and-add mulByXi.
        EXPECT_EQ(mulByXi(a2), (a2 * Fp2{Fp::fromU64(9), Fp::one()}));
        EXPECT_EQ((a2 + b2) * (a2 - b2), sqr(a2) - sqr(b2));

        const Fp6 a6 = randomFp6(), b6 = randomFp6();
        EXPECT_EQ(a6 * inv(a6), Fp6::one());
        EXPECT_EQ(sqr(a6), a6 * a6);
        // mulByV must equal multiplication by v = 0 + 1 v + 0 v^2.
        EXPECT_EQ(mulByV(a6), (a6 * Fp6{Fp2::zero(), Fp2::one(), Fp2::zero()}));
        EXPECT_EQ(mulBy01(a6, b2, a2), (a6 * Fp6{b2, a2, Fp2::zero()}));
        EXPECT_EQ(a6 * b6, b6 * a6);

        const Fp12 a = randomFp12(), b = randomFp12();
        EXPECT_TRUE((a * inv(a)).isOne());
        EXPECT_EQ(sqr(a), a * b * inv(b) * a);
        const Fp2 l0 = randomFp2(), l1 = randomFp2(), l3 = randomFp2();
        // Read as c0 + c1 w with w^2 = v, this is l0 + l1 w + l3 w^3, the sparse shape that
        // mulByLine takes.
        const Fp12 line{{l0, Fp2::zero(), Fp2::zero()}, {l1, l3, Fp2::zero()}};
        EXPECT_EQ(mulByLine(a, l0, l1, l3), a * line);
    }
}

TEST_F(Bn128Test, FrobeniusIsPowerByP) {
    const Fp12 a = randomFp12();
    EXPECT_EQ(frobenius(a), pow(a, kP));
    EXPECT_EQ(frobenius2(a), frobenius(frobenius(a)));
    EXPECT_EQ(frobenius3(a), frobenius(frobenius2(a)));
    // Six applications of the p-power map give a^(p^6), which must equal conj.
    EXPECT_EQ(conj(a), frobenius3(frobenius3(a)));  // a^(p^6)
}

TEST_F(Bn128Test, CyclotomicSquaring) {
    for (int i = 0; i < 10; ++i) {
        // Map into the cyclotomic subgroup with the easy part of the final exponentiation.
        Fp12 a = randomFp12();
        // Raising to p^6 - 1 and then to p^2 + 1 lands in the cyclotomic subgroup, the domain on
        // which expByX and finalExponentiation use cyclotomicSqr.
        a = conj(a) * inv(a);
        a = frobenius2(a) * a;
        EXPECT_EQ(cyclotomicSqr(a), sqr(a));
    }
}

TEST_F(Bn128Test, WnafReconstructsScalar) {
    for (int i = 0; i < 200; ++i) {
        uint64_t k[4] = {rng(), rng(), rng(), rng()};
        // The first draw is the all-ones scalar 2^256 - 1.
        if (i == 0) k[0] = k[1] = k[2] = k[3] = ~uint64_t(0);
        int8_t digits[258];
        const int n = wnaf5(digits, k);
        // The bound allows one digit more than the scalar's 256 bits, since a signed expansion can
        // carry past the top bit.
        ASSERT_LE(n, 257);
        Mpz sum, want;
        // digits holds the least significant digit first, so Horner's rule from the top rebuilds
        // k. Each nonzero digit must be odd and within [-15, 15].
        for (int j = n - 1; j >= 0; --j) {
            ASSERT_TRUE(digits[j] == 0 ||
                        (digits[j] % 2 != 0 && digits[j] >= -15 && digits[j] <= 15));
            mpz_mul_2exp(sum.v, sum.v, 1);
            if (digits[j] > 0) mpz_add_ui(sum.v, sum.v, digits[j]);
            if (digits[j] < 0) mpz_sub_ui(sum.v, sum.v, -digits[j]);
        }
        toMpz(want.v, k);
        EXPECT_EQ(mpz_cmp(sum.v, want.v), 0);
    }
}

TEST_F(Bn128Test, GroupLaws) {
    // Scalar multiplication agrees with repeated addition, in both groups.
    G1 acc1 = G1::infinity();
    G2 acc2 = G2::infinity();
    // For each k from 1 to 40, k P from scalarMul is compared with the running sum of k additions.
    // The comparison is in affine form, since the Jacobian coordinates of one point can differ.
    for (uint64_t k = 1; k <= 40; ++k) {
        acc1 = add(acc1, G1::fromAffine(kG1));
        acc2 = add(acc2, G2::fromAffine(kG2));
        uint64_t s[4];
        scalar(s, k);
        const G1Affine m1 = toAffine(scalarMul(G1::fromAffine(kG1), s));
        const G1Affine a1 = toAffine(acc1);
        ASSERT_TRUE(isOnCurve(m1));
        EXPECT_TRUE(m1.x == a1.x && m1.y == a1.y) << k;
        const G2Affine m2 = toAffine(scalarMul(G2::fromAffine(kG2), s));
        const G2Affine a2 = toAffine(acc2);
        ASSERT_TRUE(isOnCurve(m2));
        EXPECT_TRUE(m2.x == a2.x && m2.y == a2.y) << k;
    }
    // The generators have order r; P + (-P) is the point at infinity.
    EXPECT_TRUE(scalarMul(G1::fromAffine(kG1), kR).isInfinity());
    EXPECT_TRUE(scalarMul(G2::fromAffine(kG2), kR).isInfinity());
    EXPECT_TRUE(add(G1::fromAffine(kG1), neg(G1::fromAffine(kG1))).isInfinity());
    // (r - 1) P = -P
    const uint64_t rm1[4] = {kR[0] - 1, kR[1], kR[2], kR[3]};
    const G1Affine m = toAffine(scalarMul(G1::fromAffine(kG1), rm1));
    EXPECT_TRUE(m.x == kG1.x && m.y == -kG1.y);
}

TEST_F(Bn128Test, G2SubgroupCheck) {
    // (1, y) lies on the twist but outside the order-r subgroup (the twist's cofactor is large).
    const G2 outside = G2::fromAffine(
        {Fp2{Fp::one(), Fp::zero()},
         Fp2::fromHex("0x2869111d5381f072f8e2728fdb825a51aadd70e52c9830e9ab4b871c0531f1bb",
                      "0x0d1271953ed9ea0836846e70a1934187998c7f790cb4d7511b7f8da82de048a4"),
         false});
    // The twist has r * h points, h = 2p - r: h * outside is in the subgroup.
    const uint64_t h[4] = {0x345f2299c0f9fa8d, 0x06ceecda572a2489, 0xb85045b68181585e,
                           0x30644e72e131a029};
    uint64_t seven[4];
    scalar(seven, 7);
    const G2 g = G2::fromAffine(kG2);
    struct Point {
        const char* what;
        G2 p;
        bool inSubgroup;
    };
    // Multiples of the generator, h times the outside point, and infinity are in the subgroup. The
    // outside point, its multiple by 7, and sums that add it to a subgroup element are not.
    const Point points[] = {
        {"generator", g, true},
        {"7 * generator", scalarMul(g, seven), true},
        {"h * outside", scalarMul(outside, h), true},
        {"infinity", G2::infinity(), true},
        {"outside", outside, false},
        {"7 * outside", scalarMul(outside, seven), false},
        {"outside + generator", add(outside, g), false},
        {"h * outside + outside", add(scalarMul(outside, h), outside), false},
    };
    for (const Point& pt : points) {
        SCOPED_TRACE(pt.what);
        const G2Affine a = toAffine(pt.p);
        ASSERT_TRUE(isOnCurve(a));
        // The fast test agrees with the definition.
        EXPECT_EQ(scalarMul(pt.p, kR).isInfinity(), pt.inSubgroup);
        EXPECT_EQ(isInG2Subgroup(a), pt.inSubgroup);
    }
    // On G2, psi is multiplication by p.
    uint64_t pm[4] = {kP[0], kP[1], kP[2], kP[3]};
    // samePoint is used because psi(g) and p g need not share Jacobian coordinates.
    EXPECT_TRUE(samePoint(psi(g), scalarMul(g, pm)));
}

// The hard part of the final exponentiation by its addition chain equals plain exponentiation by
// (p^4 - p^2 + 1) / r.
TEST_F(Bn128Test, FinalExponentiationMatchesPlainPower) {
    Mpz p("0x30644e72e131a029b85045b68181585d97816a916871ca8d3c208c16d87cfd47");
    Mpz r("0x30644e72e131a029b85045b68181585d2833e84879b9709143e1f593f0000001");
    Mpz e, t;
    // (p^12 - 1) / r
    mpz_pow_ui(e.v, p.v, 12);
    mpz_sub_ui(e.v, e.v, 1);
    // mpz_divexact is only correct for an exact division, so divisibility is asserted first.
    ASSERT_TRUE(mpz_divisible_p(e.v, r.v));
    mpz_divexact(e.v, e.v, r.v);
    const Fp12 f = randomFp12();
    Fp12 want = Fp12::one();
    // Plain square-and-multiply over the bits of (p^12 - 1) / r, most significant first, gives the
    // reference value for the whole exponentiation.
    for (long bit = long(mpz_sizeinbase(e.v, 2)) - 1; bit >= 0; --bit) {
        want = sqr(want);
        if (mpz_tstbit(e.v, bit)) want = want * f;
    }
    EXPECT_EQ(finalExponentiation(f), want);
}

TEST_F(Bn128Test, PairingIsBilinearAndNonDegenerate) {
    const Fp12 base = pairing(kG1, kG2);
    // A value of 1 here would make the pairing degenerate on the generators.
    EXPECT_FALSE(base.isOne());
    EXPECT_TRUE(pow(base, kR).isOne());  // lands in the order-r subgroup

    const uint64_t a = 0x1234567890abcdefULL, b = 0x0fedcba987654321ULL;
    uint64_t sa[4], sb[4];
    scalar(sa, a);
    scalar(sb, b);
    const G1Affine aP = toAffine(scalarMul(G1::fromAffine(kG1), sa));
    const G2Affine bQ = toAffine(scalarMul(G2::fromAffine(kG2), sb));
    // e(aP, bQ) = e(P, Q)^(ab)
    const unsigned __int128 ab = (unsigned __int128)a * b;
    const uint64_t sab[4] = {uint64_t(ab), uint64_t(ab >> 64), 0, 0};
    EXPECT_EQ(pairing(aP, bQ), pow(base, sab));
    // e(aP, Q) = e(P, aQ)
    const G2Affine aQ = toAffine(scalarMul(G2::fromAffine(kG2), sa));
    EXPECT_EQ(pairing(aP, kG2), pairing(kG1, aQ));

    // e(aP, bQ) e(-abP, Q) = 1 through the shared Miller loop; a wrong factor breaks it.
    const G1 abP = scalarMul(G1::fromAffine(kG1), sab);
    const PairingInput good[] = {{aP, bQ}, {toAffine(neg(abP)), kG2}};
    EXPECT_TRUE(pairingProductIsOne(good));
    // Using abP instead of -abP makes the product e(P, Q)^(2ab), which is not 1.
    const PairingInput bad[] = {{aP, bQ}, {toAffine(abP), kG2}};
    EXPECT_FALSE(pairingProductIsOne(bad));
    // Pairs with a point at infinity contribute nothing.
    const PairingInput withInfinity[] = {{aP, bQ},
                                         {G1Affine{Fp::zero(), Fp::zero(), true}, kG2},
                                         {toAffine(neg(abP)), kG2},
                                         {kG1, G2Affine{Fp2::zero(), Fp2::zero(), true}}};
    // millerLoop skips both pairs with a point at infinity, leaving the same product as good.
    EXPECT_TRUE(pairingProductIsOne(withInfinity));
}

}  // namespace
}  // namespace ethlib::crypto::bn128
