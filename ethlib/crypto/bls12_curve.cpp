/*
 * Provides the curve operations the precompiles build on: the psi endomorphism of G2, the
 * endomorphism-based subgroup tests, G1 decompression and G2 compression, multi-scalar
 * multiplication, and the maps from field elements to G1 and G2. Multi-scalar multiplication for
 * both groups goes through one Pippenger routine templated over the field, which falls back to
 * separate scalar multiplications when there are few points. Each map runs a simplified SWU map
 * onto an isogenous curve, carries the point through the isogeny's rational maps evaluated by
 * Horner's rule, and clears the cofactor with mulByXAbs and psi. The SWU constants are built once,
 * on the first call of each map, in function-local statics.
 */
#include "ethlib/crypto/bls12_curve.hpp"

#include <algorithm>
#include <vector>

namespace ethlib::crypto::bls12 {
namespace {

// psi's constants c1 = 1 / (1 + u)^((p - 1) / 3), c2 = 1 / (1 + u)^((p - 1) / 2).
constexpr Fp2 kPsiX = Fp2::fromHex("0x0",
                                   "0x1a0111ea397fe699ec02408663d4de85aa0d857d89759ad4897d29650fb85"
                                   "f9b409427eb4f49fffd8bfd00000000aaad");
// psi below multiplies the conjugated x by kPsiX and the conjugated y by kPsiY.
constexpr Fp2 kPsiY = Fp2::fromHex(
    "0x135203e60180a68ee2e9c448d77a2cd91c3dedd930b1cf60ef396489f61eb45e304466cf3e67fa0af1ee7b04121b"
    "dea2",
    "0x06af0e0437ff400b6831e36d6bd17ffe48395dabc2d3435e77f76e17009241c5ee67992f72ec05f4c81084fbede3"
    "cc09");
// beta, the cube root of unity of phi on G1 (the one for which phi(P) = -x^2 P).
constexpr Fp kBeta = Fp::fromHex(
    "0x5f19672fdf76ce51ba69c6076a0f77eaddb3a93be6f89688de17d813620a00022e01fffffffefffe");

// The curve E'1: y^2 = x^3 + A x + B of the G1 map, Z = 11, and the 11-isogeny E'1 -> E
// (coefficients of x_num, x_den, y_num, y_den from the constant term up; the denominators are
// monic, their leading 1 left out).
constexpr Fp kIso1A = Fp::fromHex(
    "0x144698a3b8e9433d693a02c96d4982b0ea985383ee66a8d8e8981aefd881ac98936f8da0e0f97f5cf428082d584c"
    "1d");
constexpr Fp kIso1B = Fp::fromHex(
    "0x12e2908d11688030018b12e8753eee3b2016c1f0f24f4070a0b9c14fcef35ef55a23215a316ceaa5d1cc48e98e17"
    "2be0");
// A, B and Z reach the map only through makeSswu, which derives the quotients simpleSwu needs from
// them.
constexpr Fp kIso1Z = Fp::fromU64(11);

// Twelve stored coefficients, so x_num has degree 11.
constexpr Fp kIso1XNum[] = {
    Fp::fromHex("0x11a05f2b1e833340b809101dd99815856b303e88a2d7005ff2627b56cdb4e2c85610c2d5f2e62d6e"
                "aeac1662734649b7"),
    Fp::fromHex("0x17294ed3e943ab2f0588bab22147a81c7c17e75b2f6a8417f565e33c70d1e86b4838f2a6f318c356"
                "e834eef1b3cb83bb"),
    Fp::fromHex("0xd54005db97678ec1d1048c5d10a9a1bce032473295983e56878e501ec68e25c958c3e3d2a09729fe"
                "0179f9dac9edcb0"),
    Fp::fromHex("0x1778e7166fcc6db74e0609d307e55412d7f5e4656a8dbf25f1b33289f1b330835336e25ce3107193"
                "c5b388641d9b6861"),
    Fp::fromHex("0xe99726a3199f4436642b4b3e4118e5499db995a1257fb3f086eeb65982fac18985a286f301e77c45"
                "1154ce9ac8895d9"),
    Fp::fromHex("0x1630c3250d7313ff01d1201bf7a74ab5db3cb17dd952799b9ed3ab9097e68f90a0870d2dcae73d19"
                "cd13c1c66f652983"),
    Fp::fromHex("0xd6ed6553fe44d296a3726c38ae652bfb11586264f0f8ce19008e218f9c86b2a8da25128c1052ecad"
                "dd7f225a139ed84"),
    Fp::fromHex("0x17b81e7701abdbe2e8743884d1117e53356de5ab275b4db1a682c62ef0f2753339b7c8f8c8f475af"
                "9ccb5618e3f0c88e"),
    Fp::fromHex("0x80d3cf1f9a78fc47b90b33563be990dc43b756ce79f5574a2c596c928c5d1de4fa295f296b74e956"
                "d71986a8497e317"),
    Fp::fromHex("0x169b1f8e1bcfa7c42e0c37515d138f22dd2ecb803a0c5c99676314baf4bb1b7fa3190b2edc032779"
                "7f241067be390c9e"),
    Fp::fromHex("0x10321da079ce07e272d8ec09d2565b0dfa7dccdde6787f96d50af36003b14866f69b771f8c285dec"
                "ca67df3f1605fb7b"),
    Fp::fromHex("0x6e08c248e260e70bd1e962381edee3d31d79d7e22c837bc23c0bf1bc24c6b68c24b1b80b64d391fa"
                "9c8ba2e8ba2d229"),
};

// Ten stored coefficients plus the implied leading 1, so x_den is monic of degree 10.
constexpr Fp kIso1XDen[] = {
    Fp::fromHex("0x8ca8d548cff19ae18b2e62f4bd3fa6f01d5ef4ba35b48ba9c9588617fc8ac62b558d681be343df89"
                "93cf9fa40d21b1c"),
    Fp::fromHex("0x12561a5deb559c4348b4711298e536367041e8ca0cf0800c0126c2588c48bf5713daa8846cb026e9"
                "e5c8276ec82b3bff"),
    Fp::fromHex("0xb2962fe57a3225e8137e629bff2991f6f89416f5a718cd1fca64e00b11aceacd6a3d0967c94fedcf"
                "cc239ba5cb83e19"),
    Fp::fromHex("0x3425581a58ae2fec83aafef7c40eb545b08243f16b1655154cca8abc28d6fd04976d5243eecf5c41"
                "30de8938dc62cd8"),
    Fp::fromHex("0x13a8e162022914a80a6f1d5f43e7a07dffdfc759a12062bb8d6b44e833b306da9bd29ba81f35781d"
                "539d395b3532a21e"),
    Fp::fromHex("0xe7355f8e4e667b955390f7f0506c6e9395735e9ce9cad4d0a43bcef24b8982f7400d24bc4228f11c"
                "02df9a29f6304a5"),
    Fp::fromHex("0x772caacf16936190f3e0c63e0596721570f5799af53a1894e2e073062aede9cea73b3538f0de06ce"
                "c2574496ee84a3a"),
    Fp::fromHex("0x14a7ac2a9d64a8b230b3f5b074cf01996e7f63c21bca68a81996e1cdf9822c580fa5b9489d11e2d3"
                "11f7d99bbdcc5a5e"),
    Fp::fromHex("0xa10ecf6ada54f825e920b3dafc7a3cce07f8d1d7161366b74100da67f39883503826692abba43704"
                "776ec3a79a1d641"),
    Fp::fromHex("0x95fc13ab9e92ad4476d6e3eb3a56680f682b4ee96f7d03776df533978f31c1593174e4b4b7865002"
                "d6384d168ecdd0a"),
};

// Sixteen stored coefficients, so y_num has degree 15.
constexpr Fp kIso1YNum[] = {
    Fp::fromHex("0x90d97c81ba24ee0259d1f094980dcfa11ad138e48a869522b52af6c956543d3cd0c7aee9b3ba3c2b"
                "e9845719707bb33"),
    Fp::fromHex("0x134996a104ee5811d51036d776fb46831223e96c254f383d0f906343eb67ad34d6c56711962fa8bf"
                "e097e75a2e41c696"),
    Fp::fromHex("0xcc786baa966e66f4a384c86a3b49942552e2d658a31ce2c344be4b91400da7d26d521628b00523b8"
                "dfe240c72de1f6"),
    Fp::fromHex("0x1f86376e8981c217898751ad8746757d42aa7b90eeb791c09e4a3ec03251cf9de405aba9ec61deca"
                "6355c77b0e5f4cb"),
    Fp::fromHex("0x8cc03fdefe0ff135caf4fe2a21529c4195536fbe3ce50b879833fd221351adc2ee7f8dc099040a84"
                "1b6daecf2e8fedb"),
    Fp::fromHex("0x16603fca40634b6a2211e11db8f0a6a074a7d0d4afadb7bd76505c3d3ad5544e203f6326c95a8072"
                "99b23ab13633a5f0"),
    Fp::fromHex("0x4ab0b9bcfac1bbcb2c977d027796b3ce75bb8ca2be184cb5231413c4d634f3747a87ac2460f415ec"
                "961f8855fe9d6f2"),
    Fp::fromHex("0x987c8d5333ab86fde9926bd2ca6c674170a05bfe3bdd81ffd038da6c26c842642f64550fedfe935a"
                "15e4ca31870fb29"),
    Fp::fromHex("0x9fc4018bd96684be88c9e221e4da1bb8f3abd16679dc26c1e8b6e6a1f20cabe69d65201c78607a36"
                "0370e577bdba587"),
    Fp::fromHex("0xe1bba7a1186bdb5223abde7ada14a23c42a0ca7915af6fe06985e7ed1e4d43b9b3f7055dd4eba6f2"
                "bafaaebca731c30"),
    Fp::fromHex("0x19713e47937cd1be0dfd0b8f1d43fb93cd2fcbcb6caf493fd1183e416389e61031bf3a5cce3fbafc"
                "e813711ad011c132"),
    Fp::fromHex("0x18b46a908f36f6deb918c143fed2edcc523559b8aaf0c2462e6bfe7f911f643249d9cdf41b44d606"
                "ce07c8a4d0074d8e"),
    Fp::fromHex("0xb182cac101b9399d155096004f53f447aa7b12a3426b08ec02710e807b4633f06c851c1919211f20"
                "d4c04f00b971ef8"),
    Fp::fromHex("0x245a394ad1eca9b72fc00ae7be315dc757b3b080d4c158013e6632d3c40659cc6cf90ad1c232a644"
                "2d9d3f5db980133"),
    Fp::fromHex("0x5c129645e44cf1102a159f748c4a3fc5e673d81d7e86568d9ab0f5d396a7ce46ba1049b6579afb78"
                "66b1e715475224b"),
    Fp::fromHex("0x15e6be4e990f03ce4ea50b3b42df2eb5cb181d8f84965a3957add4fa95af01b2b665027efec01c77"
                "04b456be69c8b604"),
};

// Fifteen stored coefficients plus the implied leading 1, so y_den is monic of degree 15.
constexpr Fp kIso1YDen[] = {
    Fp::fromHex("0x16112c4c3a9c98b252181140fad0eae9601a6de578980be6eec3232b5be72e7a07f3688ef60c206d"
                "01479253b03663c1"),
    Fp::fromHex("0x1962d75c2381201e1a0cbd6c43c348b885c84ff731c4d59ca4a10356f453e01f78a4260763529e35"
                "32f6102c2e49a03d"),
    Fp::fromHex("0x58df3306640da276faaae7d6e8eb15778c4855551ae7f310c35a5dd279cd2eca6757cd636f96f891"
                "e2538b53dbf67f2"),
    Fp::fromHex("0x16b7d288798e5395f20d23bf89edb4d1d115c5dbddbcd30e123da489e726af41727364f2c28297ad"
                "a8d26d98445f5416"),
    Fp::fromHex("0xbe0e079545f43e4b00cc912f8228ddcc6d19c9f0f69bbb0542eda0fc9dec916a20b15dc0fd2ededd"
                "a39142311a5001d"),
    Fp::fromHex("0x8d9e5297186db2d9fb266eaac783182b70152c65550d881c5ecd87b6f0f5a6449f38db9dfa9cce20"
                "2c6477faaf9b7ac"),
    Fp::fromHex("0x166007c08a99db2fc3ba8734ace9824b5eecfdfa8d0cf8ef5dd365bc400a0051d5fa9c01a58b1fb9"
                "3d1a1399126a775c"),
    Fp::fromHex("0x16a3ef08be3ea7ea03bcddfabba6ff6ee5a4375efa1f4fd7feb34fd206357132b920f5b00801dee4"
                "60ee415a15812ed9"),
    Fp::fromHex("0x1866c8ed336c61231a1be54fd1d74cc4f9fb0ce4c6af5920abc5750c4bf39b4852cfe2f7bb924883"
                "6b233d9d55535d4a"),
    Fp::fromHex("0x167a55cda70a6e1cea820597d94a84903216f763e13d87bb5308592e7ea7d4fbc7385ea3d529b35e"
                "346ef48bb8913f55"),
    Fp::fromHex("0x4d2f259eea405bd48f010a01ad2911d9c6dd039bb61a6290e591b36e636a5c871a5c29f4f8306040"
                "0f8b49cba8f6aa8"),
    Fp::fromHex("0xaccbb67481d033ff5852c1e48c50c477f94ff8aefce42d28c0f9a88cea7913516f968986f7ebbea9"
                "684b529e2561092"),
    Fp::fromHex("0xad6b9514c767fe3c3613144b45f1496543346d98adf02267d5ceef9a00d9b8693000763e3b90ac11"
                "e99b138573345cc"),
    Fp::fromHex("0x2660400eb2e4f3b628bdd0d53cd76f2bf565b94e72927c1cb748df27942480e420517bd8714cc80d"
                "1fadc1326ed06f7"),
    Fp::fromHex("0xe0fa1d816ddc03e6b24255e0d7819c171c40f65e273b853324efcd6356caa205ca2f570f13497804"
                "415473a1d634b8f"),
};

// The curve E'2: y^2 = x^3 + A x + B of the G2 map, A = 240 u, B = 1012 (1 + u), Z = -(2 + u),
// and the 3-isogeny E'2 -> E'.
constexpr Fp2 kIso2A = {Fp::zero(), Fp::fromU64(240)};
// Fp2 literals are {c0, c1} for c0 + c1 u, so 1012 (1 + u) has both parts 1012 and -(2 + u) is
// {-2, -1}.
constexpr Fp2 kIso2B = {Fp::fromU64(1012), Fp::fromU64(1012)};
constexpr Fp2 kIso2Z = {-Fp::fromU64(2), -Fp::fromU64(1)};

// Four coefficients, so x_num has degree 3; fromHex takes c0 first, then c1.
constexpr Fp2 kIso2XNum[] = {
    Fp2::fromHex("0x5c759507e8e333ebb5b7a9a47d7ed8532c52d39fd3a042a88b58423c50ae15d5c2638e343d9c71c"
                 "6238aaaaaaaa97d6",
                 "0x5c759507e8e333ebb5b7a9a47d7ed8532c52d39fd3a042a88b58423c50ae15d5c2638e343d9c71c"
                 "6238aaaaaaaa97d6"),
    Fp2::fromHex("0x0",
                 "0x11560bf17baa99bc32126fced787c88f984f87adf7ae0c7f9a208c6b4f20a4181472aaa9cb8d555"
                 "526a9ffffffffc71a"),
    Fp2::fromHex("0x11560bf17baa99bc32126fced787c88f984f87adf7ae0c7f9a208c6b4f20a4181472aaa9cb8d555"
                 "526a9ffffffffc71e",
                 "0x8ab05f8bdd54cde190937e76bc3e447cc27c3d6fbd7063fcd104635a790520c0a395554e5c6aaaa"
                 "9354ffffffffe38d"),
    Fp2::fromHex("0x171d6541fa38ccfaed6dea691f5fb614cb14b4e7f4e810aa22d6108f142b85757098e38d0f671c7"
                 "188e2aaaaaaaa5ed1",
                 "0x0"),
};

// Two stored coefficients plus the implied leading 1, so x_den is monic of degree 2.
constexpr Fp2 kIso2XDen[] = {
    Fp2::fromHex("0x0",
                 "0x1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153fff"
                 "fb9feffffffffaa63"),
    Fp2::fromHex("0xc",
                 "0x1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153fff"
                 "fb9feffffffffaa9f"),
};

// Four coefficients, so y_num has degree 3.
constexpr Fp2 kIso2YNum[] = {
    Fp2::fromHex("0x1530477c7ab4113b59a4c18b076d11930f7da5d4a07f649bf54439d87d27e500fc8c25ebf8c92f6"
                 "812cfc71c71c6d706",
                 "0x1530477c7ab4113b59a4c18b076d11930f7da5d4a07f649bf54439d87d27e500fc8c25ebf8c92f6"
                 "812cfc71c71c6d706"),
    Fp2::fromHex("0x0",
                 "0x5c759507e8e333ebb5b7a9a47d7ed8532c52d39fd3a042a88b58423c50ae15d5c2638e343d9c71c"
                 "6238aaaaaaaa97be"),
    Fp2::fromHex("0x11560bf17baa99bc32126fced787c88f984f87adf7ae0c7f9a208c6b4f20a4181472aaa9cb8d555"
                 "526a9ffffffffc71c",
                 "0x8ab05f8bdd54cde190937e76bc3e447cc27c3d6fbd7063fcd104635a790520c0a395554e5c6aaaa"
                 "9354ffffffffe38f"),
    Fp2::fromHex("0x124c9ad43b6cf79bfbf7043de3811ad0761b0f37a1e26286b0e977c69aa274524e79097a56dc4bd"
                 "9e1b371c71c718b10",
                 "0x0"),
};

// Three stored coefficients plus the implied leading 1, so y_den is monic of degree 3.
constexpr Fp2 kIso2YDen[] = {
    Fp2::fromHex("0x1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153fff"
                 "fb9feffffffffa8fb",
                 "0x1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153fff"
                 "fb9feffffffffa8fb"),
    Fp2::fromHex("0x0",
                 "0x1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153fff"
                 "fb9feffffffffa9d3"),
    Fp2::fromHex("0x12",
                 "0x1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153fff"
                 "fb9feffffffffaa99"),
};

// Evaluates sum k[i] x^i from the top coefficient down. With monic the leading 1 is implied and
// every stored coefficient is added: for k = {a0, a1}, monic gives (x + a1) x + a0 = x^2 + a1 x +
// a0, otherwise a1 x + a0.
template <class F, size_t N>
F horner(const F (&k)[N], const F& x, bool monic) {
    F r = monic ? F::one() : k[N - 1];
    for (size_t i = monic ? N : N - 1; i-- > 0;) r = r * x + k[i];
    return r;
}

// RFC 9380 defines sgn0 of a prime-field element as its parity; simpleSwu uses it to choose
// between y and -y.
bool sgn0(const Fp& a) {
    return isOdd(a);
}

// The field-dependent constants of one simplified SWU map.
template <class F>
struct Sswu {
    // The curve coefficients A and B of E' and the map's constant Z.
    F a, b, z;
    F minusBOverA;  // -B / A
    F bOverZA;      // B / (Z A), for the exceptional inputs
};

// Precomputes both quotients with one inversion each, so a map call never inverts A itself; A and
// Z A must be nonzero.
template <class F>
Sswu<F> makeSswu(const F& a, const F& b, const F& z) {
    return {a, b, z, -(b * inv(a)), b * inv(z * a)};
}

// RFC 9380, 6.6.2: a point (x, y) of E' for u.
template <class F>
Affine<F> simpleSwu(const Sswu<F>& c, const F& u) {
    // With Z u^2 computed once, tv1 = Z u^2 (Z u^2 + 1) is the denominator inside x1.
    const F zu2 = c.z * sqr(u);
    const F tv1 = zu2 * (zu2 + F::one());  // Z^2 u^4 + Z u^2
    // tv1 is zero when u = 0 or Z u^2 = -1; x1 then takes the exceptional value B / (Z A) instead
    // of inverting zero. Otherwise x1 = -B/A (1 + 1/tv1).
    const F x1 = tv1.isZero() ? c.bOverZA : c.minusBOverA * (F::one() + inv(tv1));
    const F gx1 = (sqr(x1) + c.a) * x1 + c.b;
    F x = x1, y;
    // When g(x1) is not a square, x2 = Z u^2 x1 is used instead; its g value is a square, so the
    // second sqrt's result is not checked.
    if (!sqrt(gx1, y)) {
        x = zu2 * x1;  // then g(x2) = Z^3 u^6 g(x1) is a square
        sqrt((sqr(x) + c.a) * x + c.b, y);
    }
    // The root's sign is made to match u's, so u and -u give points with opposite y.
    if (sgn0(u) != sgn0(y)) y = -y;
    return {x, y, false};
}

// The isogeny's rational maps; a zero denominator gives the point at infinity.
template <class F, size_t A, size_t B, size_t C, size_t D>
Jacobian<F> isogeny(const Affine<F>& p, const F (&xNum)[A], const F (&xDen)[B], const F (&yNum)[C],
                    const F (&yDen)[D]) {
    // All four polynomials are evaluated at the same x; only the denominators are monic.
    const F xn = horner(xNum, p.x, false);
    const F xd = horner(xDen, p.x, true);
    const F yn = horner(yNum, p.x, false);
    const F yd = horner(yDen, p.x, true);
    // One inversion serves both quotients: x = xn yd / (xd yd) and y = y yn xd / (xd yd). A zero
    // in either denominator makes this product zero.
    const F d = xd * yd;
    if (d.isZero()) return Jacobian<F>::infinity();
    const F di = inv(d);
    return Jacobian<F>::fromAffine({xn * yd * di, p.y * yn * xd * di, false});
}

// The digits of a scalar in base 2^c, each in (-2^(c-1), 2^(c-1)]: windows = 256 / c + 1.
void signedDigits(const Scalar& k, int c, int windows, int32_t* out) {
    // carry is 1 when the previous digit was brought down by 2^c and must be paid back in this
    // window.
    int carry = 0;
    for (int w = 0; w < windows; ++w) {
        const int bit = w * c;
        uint32_t d = 0;
        // A window starting at bit 256 or above reads nothing and holds only the last carry; that
        // is why there is one window beyond 256 / c.
        if (bit < 256) {
            const int limb = bit / 64, off = bit % 64;
            uint64_t bits = k.v[limb] >> off;
            // A window crossing a limb boundary takes its high bits from the next limb; off is
            // above 0 here, so the shift stays below 64, and the top limb has nothing above it.
            if (off + c > 64 && limb < 3) bits |= k.v[limb + 1] << (64 - off);
            d = uint32_t(bits & ((uint64_t(1) << c) - 1));
        }
        int digit = int(d) + carry;
        carry = 0;
        // Digits above 2^(c-1) become negative: for c = 4 a raw 13 becomes 13 - 16 = -3 with a
        // carry of 1 into the next window, which keeps the value, since 13 = -3 + 16.
        if (digit > (1 << (c - 1))) {
            digit -= 1 << c;
            carry = 1;
        }
        out[w] = digit;
    }
}

// The window width that minimises Pippenger's work, in additions with a doubling counted as
// half of one: (256 / c + 1) (n + 2^c) + 128 for n points; 0 when separate window-5 NAF
// multiplications, n (128 + 256 / 6 + 8) additions, cost less (few points).
int windowBits(size_t n) {
    // Starts from the fallback's cost and keeps the cheapest c in 1..16. For n = 1 the fallback
    // costs 178 and c = 1 costs 257 (1 + 2) + 128 = 899, so 0 is returned; for n = 100 the
    // fallback costs 17800 and c = 5 costs 52 (100 + 32) + 128 = 6992, below c = 4 (7668) and c =
    // 6 (7180).
    int best = 0;
    double bestCost = double(n) * (128 + 256 / 6 + 8);
    for (int c = 1; c <= 16; ++c) {
        const double cost = double(256 / c + 1) * (double(n) + double(1 << c)) + 128;
        if (cost < bestCost) bestCost = cost, best = c;
    }
    return best;
}

template <class F>
Jacobian<F> pippenger(std::span<const Affine<F>> points, std::span<const Scalar> scalars) {
    // points and scalars are read pairwise by index, so scalars must hold at least points.size()
    // entries.
    const size_t n = points.size();
    const int c = windowBits(n);
    // With c = 0 each point is multiplied on its own and the products are summed.
    if (c == 0) {
        Jacobian<F> sum = Jacobian<F>::infinity();
        for (size_t i = 0; i < n; ++i) {
            sum = add(sum, scalarMul(Jacobian<F>::fromAffine(points[i]), scalars[i].v));
        }
        return sum;
    }
    const int windows = 256 / c + 1;
    // The digits of point i fill one row of windows entries, with digit w at i * windows + w.
    std::vector<int32_t> digits(n * size_t(windows));
    for (size_t i = 0; i < n; ++i) signedDigits(scalars[i], c, windows, &digits[i * windows]);
    // Digits lie in (-2^(c-1), 2^(c-1)], so 2^(c-1) buckets cover their magnitudes: digit d goes
    // to bucket |d| - 1, and the point is negated when d is negative.
    std::vector<Jacobian<F>> buckets(size_t(1) << (c - 1));
    Jacobian<F> result = Jacobian<F>::infinity();
    // Windows run from the most significant down; doubling the result c times before adding a
    // window's sum is Horner's rule in base 2^c. Doubling the initial infinity is harmless.
    for (int w = windows - 1; w >= 0; --w) {
        for (int i = 0; i < c; ++i) result = dbl(result);
        std::fill(buckets.begin(), buckets.end(), Jacobian<F>::infinity());
        for (size_t i = 0; i < n; ++i) {
            const int d = digits[i * windows + w];
            // Zero digits add nothing, and points at infinity are kept out of the mixed additions
            // since they contribute nothing.
            if (d == 0 || points[i].infinity) continue;
            if (d > 0) {
                buckets[d - 1] = addMixed(buckets[d - 1], points[i]);
            } else {
                const Affine<F> negP{points[i].x, -points[i].y, false};
                buckets[-d - 1] = addMixed(buckets[-d - 1], negP);
            }
        }
        // sum_b (b + 1) buckets[b], by running sums from the top.
        Jacobian<F> running = Jacobian<F>::infinity(), sum = Jacobian<F>::infinity();
        // With buckets B0, B1, B2 the loop yields running B2, B1 + B2, B0 + B1 + B2 and sum B2, B1
        // + 2 B2, B0 + 2 B1 + 3 B2, which costs two additions per bucket instead of a
        // multiplication.
        for (size_t b = buckets.size(); b-- > 0;) {
            running = add(running, buckets[b]);
            sum = add(sum, running);
        }
        result = add(result, sum);
    }
    return result;
}

}  // namespace

// Works directly on Jacobian coordinates: conjugation is a field automorphism, so conj(X) /
// conj(Z)^2 = conj(X / Z^2), and the constants then scale the affine x by kPsiX and y by kPsiY.
G2 psi(const G2& q) {
    return {conj(q.x) * kPsiX, conj(q.y) * kPsiY, conj(q.z)};
}

// The infinity flag is accepted first, since its coordinates are no curve point. For other points,
// taken to be on the curve, membership is tested as x^2 P = -phi(P): two multiplications by |x|
// give x^2 P, and phi(x, y) = (beta x, y) is built directly as a Jacobian point with Z = 1.
bool isInG1Subgroup(const G1Affine& p) {
    if (p.infinity) return true;
    const G1 j = G1::fromAffine(p);
    const G1 phi{p.x * kBeta, p.y, Fp::one()};
    return samePoint(mulByXAbs(mulByXAbs(j)), neg(phi));
}

// Tests psi(Q) = [x] Q; because x is negative, [x] Q is the negation of mulByXAbs(Q).
bool isInG2Subgroup(const G2Affine& q) {
    if (q.infinity) return true;
    const G2 j = G2::fromAffine(q);
    return samePoint(psi(j), neg(mulByXAbs(j)));
}

Result<G1Affine> decompressG1(const uint8_t in[48]) {
    // The top three bits of the first byte are flags: 0x80 compressed, 0x40 infinity, 0x20 the
    // sign of y. They are masked off before x is read.
    const uint8_t flags = in[0] & 0xe0;
    if (!(flags & 0x80)) return Error("bls12-381: point not compressed");
    uint8_t xBytes[48];
    std::copy(in, in + 48, xBytes);
    xBytes[0] &= 0x1f;
    if (flags & 0x40) {  // infinity: no sign, x all zero
        if (flags & 0x20 || std::any_of(xBytes, xBytes + 48, [](uint8_t b) { return b != 0; })) {
            return Error("bls12-381: malformed point at infinity");
        }
        return G1Affine{Fp::zero(), Fp::zero(), true};
    }
    G1Affine a{};
    // The checks run in order: x below the modulus, then on the curve, then in the subgroup; the
    // first failure decides the error.
    if (!Fp::fromBytes(xBytes, a.x)) return Error("bls12-381: x not below the field modulus");
    if (!sqrt(sqr(a.x) * a.x + curveB<Fp>(), a.y)) return Error("bls12-381: point not on curve");
    // sqrt yields one of the two roots; the flag says whether the lexicographically larger one is
    // wanted, and y is negated when the root found is the other one.
    if (isLexLargest(a.y) != bool(flags & 0x20)) a.y = -a.y;
    // Only subgroup members are returned, so callers need no further check.
    if (!isInG1Subgroup(a)) return Error("bls12-381: point not in subgroup");
    return a;
}

// x is written c1 first, then c0, 48 bytes each. The flag bits go into the top byte of c1, whose
// three high bits are zero for any value below p, since p is a 381-bit number in 384 bits.
void compressG2(const G2Affine& q, uint8_t out[96]) {
    std::fill(out, out + 96, 0);
    if (q.infinity) {
        // 0xc0 sets the compressed and infinity flags; every other byte stays zero.
        out[0] = 0xc0;
        return;
    }
    q.x.c1.toBytes(out);
    q.x.c0.toBytes(out + 48);
    // The sign follows y.c1, and y.c0 only when c1 is zero.
    const bool larger = q.y.c1.isZero() ? isLexLargest(q.y.c0) : isLexLargest(q.y.c1);
    out[0] |= 0x80 | (larger ? 0x20 : 0);
}

// Both groups share the Pippenger routine, including its choice of window width.
G1 msm(std::span<const G1Affine> points, std::span<const Scalar> scalars) {
    return pippenger(points, scalars);
}

G2 msm(std::span<const G2Affine> points, std::span<const Scalar> scalars) {
    return pippenger(points, scalars);
}

G1 mapToG1(const Fp& u) {
    // Built once, on the first call; C++ initialises function-local statics only once, even when
    // threads race.
    static const Sswu<Fp> c = makeSswu(kIso1A, kIso1B, kIso1Z);
    const G1 p = isogeny(simpleSwu(c, u), kIso1XNum, kIso1XDen, kIso1YNum, kIso1YDen);
    // h_eff = 1 - x = |x| + 1
    return add(mulByXAbs(p), p);
}

G2 mapToG2(const Fp2& u) {
    static const Sswu<Fp2> c = makeSswu(kIso2A, kIso2B, kIso2Z);
    const G2 p = isogeny(simpleSwu(c, u), kIso2XNum, kIso2XDen, kIso2YNum, kIso2YDen);
    // RFC 9380, G.3: h_eff P = [x^2 - x - 1] P + [x - 1] psi(P) + psi^2(2 P), x negative.
    const G2 t1 = neg(mulByXAbs(p));  // x P
    G2 t2 = psi(p);
    G2 t3 = psi(psi(dbl(p)));
    // Trace: t3 = psi^2(2P) - psi(P); t2 = x (xP + psi(P)) = x^2 P + x psi(P). Adding t2 to t3 and
    // then subtracting xP and P leaves x^2 P - x P - P + (x - 1) psi(P) + psi^2(2P).
    t3 = add(t3, neg(t2));
    t2 = add(t1, t2);
    t2 = neg(mulByXAbs(t2));
    t3 = add(t3, t2);
    t3 = add(t3, neg(t1));
    return add(t3, neg(p));
}

}  // namespace ethlib::crypto::bls12
