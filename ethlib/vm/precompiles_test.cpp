/*
 * Checks the precompile dispatch through its public entry points only: which addresses count as
 * precompiles under each revision, the gas each one charges, and the status, output and gas left
 * that runPrecompile returns. Every case builds its address with precompile(n) and its input from
 * hex text or raw byte vectors. The expected prices are traced from the gas functions and pricing
 * tables in precompiles.cpp, so a change to a table entry or a formula shows up here.
 */
#include "ethlib/vm/precompiles.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "ethlib/base/hex.hpp"
#include "ethlib/base/keccak.hpp"
#include "ethlib/crypto/secp256k1.hpp"

namespace ethlib::vm {
namespace {

// Sets only the last byte; find treats the address as low-range precompile n only while every
// other byte is zero.
Address precompile(uint8_t n) {
    Address a;
    a.bytes[19] = n;
    return a;
}

Bytes hex(std::string_view s) {
    return fromHex(s).value();
}

// Frontier and SpuriousDragon resolve to the kByzantium table, where entries 5..8 carry since =
// Byzantium and are therefore hidden. Address 9 lies past that table's nine entries. A nonzero
// high byte fails find's first loop.
TEST(Precompiles, AddressesPerRevision) {
    EXPECT_FALSE(isPrecompile(Revision::Byzantium, precompile(0)));
    for (uint8_t n = 1; n <= 4; ++n) {
        EXPECT_TRUE(isPrecompile(Revision::Frontier, precompile(n))) << int(n);
        EXPECT_TRUE(isPrecompile(Revision::Byzantium, precompile(n))) << int(n);
    }
    for (uint8_t n = 5; n <= 8; ++n) {
        EXPECT_FALSE(isPrecompile(Revision::SpuriousDragon, precompile(n))) << int(n);
        EXPECT_TRUE(isPrecompile(Revision::Byzantium, precompile(n))) << int(n);
    }
    EXPECT_FALSE(isPrecompile(Revision::Byzantium, precompile(9)));
    Address high = precompile(1);
    high.bytes[0] = 1;
    EXPECT_FALSE(isPrecompile(Revision::Byzantium, high));
}

// Byzantium resolves to kByzantium, so 6..8 use the EIP-196/197 constants and not the Istanbul
// prices of 150 and 6000. The 33-byte input spans two words: (33 + 31) / 32 = 2.
TEST(Precompiles, GasFormulas) {
    const Bytes in33(33, 0);
    struct Case {
        uint8_t n;
        BytesView input;
        int64_t gas;
    };
    const Case cases[] = {
        {1, {}, 3000},
        {2, {}, 60},
        {2, in33, 60 + 2 * 12},
        {3, {}, 600},
        {3, in33, 600 + 2 * 120},
        {4, {}, 15},
        {4, in33, 15 + 2 * 3},
        {6, {}, 500},
        {7, {}, 40000},
        {8, {}, 100000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(precompileGas(Revision::Byzantium, precompile(c.n), c.input), c.gas) << int(c.n);
    const Bytes twoPairs(384, 0);
    // 384 bytes is two 192-byte pairs, so bn128PairingGas adds its per-pair price twice to the
    // base.
    EXPECT_EQ(precompileGas(Revision::Byzantium, precompile(8), twoPairs), 100000 + 2 * 80000);
}

TEST(Precompiles, ModexpGas) {
    // EIP-198's example: 3^(p-2) mod p for the secp256k1 field prime, 32-byte operands:
    // mult_complexity(32) = 1024, adjusted exponent length 255 -> 1024 * 255 / 20.
    const Bytes fermat =
        hex("0000000000000000000000000000000000000000000000000000000000000001"
            "0000000000000000000000000000000000000000000000000000000000000020"
            "0000000000000000000000000000000000000000000000000000000000000020"
            "03"
            "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2e"
            "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f");
    // 1024 * 255 = 261120, and 261120 / 20 = 13056.
    EXPECT_EQ(precompileGas(Revision::Byzantium, precompile(5), fermat), 13056);

    // Zero-length base and modulus cost nothing whatever the exponent length.
    const Bytes empty =
        hex("0000000000000000000000000000000000000000000000000000000000000000"
            "0000000000000000000000000000000000000000000000000000000000000020"
            "0000000000000000000000000000000000000000000000000000000000000000");
    EXPECT_EQ(precompileGas(Revision::Byzantium, precompile(5), empty), 0);

    // A huge declared length saturates instead of wrapping.
    const Bytes huge =
        hex("0000000000000000000000000000000000000000000000000000000000000001"
            "0000000000000000000000000000000000000000000000000000000000000001"
            "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
    // The declared exponent length overflows the formula, and clampGas caps the result at
    // INT64_MAX instead of wrapping to a small or negative price.
    EXPECT_EQ(precompileGas(Revision::Byzantium, precompile(5), huge),
              std::numeric_limits<int64_t>::max());

    // Exponent longer than 32 bytes: 8 per extra byte plus the top word's bit length - 1.
    // base 1 byte, exp 40 bytes (first 32: 0x01 followed by zeros), mod 1 byte:
    // adjusted = 8 * 8 + 248 = 312; complexity(1) = 1 -> 312 / 20 = 15.
    Bytes longExp =
        hex("0000000000000000000000000000000000000000000000000000000000000001"
            "0000000000000000000000000000000000000000000000000000000000000028"
            "0000000000000000000000000000000000000000000000000000000000000001"
            "02");
    // The exponent is 0x01 followed by 39 zero bytes, 40 in all as declared. The last push appends
    // the one-byte modulus 0x05.
    longExp.push_back(0x01);
    longExp.resize(longExp.size() + 39, 0);
    longExp.push_back(0x05);
    EXPECT_EQ(precompileGas(Revision::Byzantium, precompile(5), longExp), 15);
}

// "abc" is one word, so SHA-256 costs 60 + 12 = 72, RIPEMD-160 costs 600 + 120 = 720 and identity
// costs 15 + 3 = 18. The identity calls with 18 and 17 gas sit exactly at the OutOfGas boundary.
TEST(Precompiles, HashesAndIdentity) {
    const Bytes abc = {'a', 'b', 'c'};
    Result r = runPrecompile(Revision::Frontier, precompile(2), abc, 1000);
    ASSERT_EQ(r.status, StatusCode::Success);
    EXPECT_EQ(toHex(r.output),
              "0xba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(r.gasLeft, 1000 - 72);

    r = runPrecompile(Revision::Frontier, precompile(3), abc, 1000);
    ASSERT_EQ(r.status, StatusCode::Success);
    // ripemd160Run left-pads the 20-byte digest with 12 zero bytes to fill a word.
    EXPECT_EQ(toHex(r.output),
              "0x0000000000000000000000008eb208f7e05d987a9b044a8e98c6b087f15a0bfc");
    EXPECT_EQ(r.gasLeft, 1000 - 720);

    r = runPrecompile(Revision::Frontier, precompile(4), abc, 18);
    ASSERT_EQ(r.status, StatusCode::Success);
    EXPECT_EQ(r.output, abc);
    EXPECT_EQ(r.gasLeft, 0);

    r = runPrecompile(Revision::Frontier, precompile(4), abc, 17);
    EXPECT_EQ(r.status, StatusCode::OutOfGas);
    EXPECT_EQ(r.gasLeft, 0);
    // runPrecompile returns before calling run when the cost exceeds the gas, so no output is
    // written.
    EXPECT_TRUE(r.output.empty());
}

TEST(Precompiles, ByzantiumPrecompilesRun) {
    const std::string zeros64(128, '0');
    struct Case {
        uint8_t n;
        std::string input;
        int64_t gas;
        StatusCode status;
        std::string output;
        int64_t gasLeft;
    };
    // Under Byzantium bn128 addition costs 500, multiplication 40000 and pairing 100000. Each
    // gasLeft is the supplied gas minus that price, or 0 on any failure. In the first case 3^2 mod
    // 5 = 9 mod 5 = 4.
    const Case cases[] = {
        // 3^2 mod 5, one-byte operands: complexity 1, adjusted exponent length 1 -> 0 gas.
        {5,
         "0000000000000000000000000000000000000000000000000000000000000001"
         "0000000000000000000000000000000000000000000000000000000000000001"
         "0000000000000000000000000000000000000000000000000000000000000001"
         "030205",
         100, StatusCode::Success, "0x04", 100},
        // The point at infinity twice.
        {6, "", 600, StatusCode::Success, "0x" + zeros64, 100},
        {6, "", 499, StatusCode::OutOfGas, "0x", 0},
        // (1, 3) is not on y^2 = x^3 + 3.
        {6,
         "0000000000000000000000000000000000000000000000000000000000000001"
         "0000000000000000000000000000000000000000000000000000000000000003",
         600, StatusCode::PrecompileFailure, "0x", 0},
        {7, "", 40000, StatusCode::Success, "0x" + zeros64, 0},
        // No pairs: the empty product is the identity.
        {8, "", 100000, StatusCode::Success,
         "0x0000000000000000000000000000000000000000000000000000000000000001", 0},
        // A length that is not a multiple of 192.
        {8, "00", 200000, StatusCode::PrecompileFailure, "0x", 0},
    };
    // An empty case input gives an empty view. Both failure statuses expect the output "0x"
    // because runPrecompile clears the output on a rejected input and never fills it when gas runs
    // out.
    for (const auto& c : cases) {
        const Bytes input = hex(c.input);
        const Result r = runPrecompile(Revision::Byzantium, precompile(c.n), input, c.gas);
        EXPECT_EQ(r.status, c.status) << int(c.n) << " " << c.input;
        EXPECT_EQ(toHex(r.output), c.output) << int(c.n) << " " << c.input;
        EXPECT_EQ(r.gasLeft, c.gasLeft) << int(c.n) << " " << c.input;
    }
}

TEST(Precompiles, Ecrecover) {
    const auto key = crypto::SecretKey::fromHex(
                         "0x45a915e4d060149eb4365960e6a7a45f334393093061116b197e3240065ff2d8")
                         .value();
    const Address signer = crypto::toAddress(crypto::publicKeyOf(key).value());
    const Hash digest = keccak256(Bytes{'h', 'i'});
    const auto sig = crypto::sign(digest, key).value();

    // The four words are the digest at 0, v at 32 (its value held in byte 63), r at 64 and s at
    // 96. This is the layout that ecrecoverRun reads after padding.
    Bytes input(128, 0);
    std::copy(digest.bytes.begin(), digest.bytes.end(), input.begin());
    input[63] = static_cast<uint8_t>(27 + sig.recoveryId);
    sig.r.toBigEndian(input.data() + 64);
    sig.s.toBigEndian(input.data() + 96);

    Result r = runPrecompile(Revision::Homestead, precompile(1), input, 5000);
    ASSERT_EQ(r.status, StatusCode::Success);
    ASSERT_EQ(r.output.size(), 32u);
    EXPECT_EQ(Address::fromView(BytesView(r.output).subspan(12)), signer);
    // ecrecoverGas is a flat 3000, so 5000 leaves 2000.
    EXPECT_EQ(r.gasLeft, 2000);

    // Invalid v, or v with junk in its high bytes: success with no output.
    for (size_t pos : {63u, 40u}) {
        Bytes bad = input;
        bad[pos] = pos == 63 ? 29 : 1;
        r = runPrecompile(Revision::Homestead, precompile(1), bad, 5000);
        EXPECT_EQ(r.status, StatusCode::Success) << pos;
        EXPECT_TRUE(r.output.empty()) << pos;
        EXPECT_EQ(r.gasLeft, 2000) << pos;
    }
    // s = 0.
    Bytes zeroS = input;
    // Clearing s leaves a signature that validSignatureValues or recoverAddress turns down. Both
    // paths return true with nothing written.
    std::fill(zeroS.begin() + 96, zeroS.end(), 0);
    r = runPrecompile(Revision::Homestead, precompile(1), zeroS, 5000);
    EXPECT_EQ(r.status, StatusCode::Success);
    EXPECT_TRUE(r.output.empty());
    // Short input is zero-padded: with r and s missing it recovers nothing. A call with no
    // input at all (a view without data) is padded the same way.
    for (BytesView in : {BytesView(input).first(64), BytesView()}) {
        r = runPrecompile(Revision::Homestead, precompile(1), in, 5000);
        EXPECT_EQ(r.status, StatusCode::Success) << in.size();
        EXPECT_TRUE(r.output.empty()) << in.size();
        EXPECT_EQ(r.gasLeft, 2000) << in.size();
    }
}

// The set of each revision, as warm lists and calls see it.
TEST(Precompiles, ActiveSetPerRevision) {
    // Joins bytes 18 and 19 into one number, so that P256VERIFY shows up as 0x100 next to the
    // low-range addresses.
    auto lastBytes = [](Revision rev) {
        std::vector<unsigned> out;
        for (const Address& a : activePrecompiles(rev))
            out.push_back(a.bytes[18] << 8 | a.bytes[19]);
        return out;
    };
    auto range = [](unsigned last, bool p256) {
        std::vector<unsigned> out;
        for (unsigned i = 1; i <= last; ++i) out.push_back(i);
        if (p256) out.push_back(0x100);
        return out;
    };
    EXPECT_EQ(lastBytes(Revision::Frontier), range(4, false));
    EXPECT_EQ(lastBytes(Revision::Byzantium), range(8, false));
    // Shanghai falls in the kBerlin table (Berlin up to Cancun), whose last entry is 9.
    EXPECT_EQ(lastBytes(Revision::Shanghai), range(9, false));
    EXPECT_EQ(lastBytes(Revision::Cancun), range(0x0a, false));
    EXPECT_EQ(lastBytes(Revision::Prague), range(0x11, false));
    EXPECT_EQ(lastBytes(Revision::Osaka), range(0x11, true));
    // The kCancun table already holds the Prague entries, but their since gate stops
    // lastPrecompile at 0x0a for Cancun.
    EXPECT_EQ(lastPrecompile(Revision::Cancun), 0x0a);
    EXPECT_EQ(lastPrecompile(Revision::Osaka), 0x11);
    Address p256;
    p256.bytes[18] = 1;
    EXPECT_FALSE(isPrecompile(Revision::Prague, p256));
    EXPECT_TRUE(isPrecompile(Revision::Osaka, p256));
    // 0x101 misses the P256VERIFY match and then fails the check that byte 18 is zero.
    p256.bytes[19] = 1;
    EXPECT_FALSE(isPrecompile(Revision::Osaka, p256));
    // 0x12 is index 18, one past the 18 entries (0..0x11) of kCancun.
    EXPECT_FALSE(isPrecompile(Revision::Osaka, precompile(0x12)));
}

// The frame rules of the later precompiles: a rejected input fails with all gas (BLS12-381, KZG,
// modexp past Osaka's bound), while P256VERIFY answers an invalid signature with empty output at
// its price.
TEST(Precompiles, LaterPrecompilesFailOrAnswerAsTheirEipsSay) {
    const int64_t gas = 1'000'000;
    // The one million gas must cover each of these prices for a 7-byte input. Otherwise the status
    // would be OutOfGas rather than PrecompileFailure.
    for (uint8_t n = 0x0a; n <= 0x11; ++n) {
        const vm::Result r = runPrecompile(Revision::Osaka, precompile(n), Bytes(7, 1), gas);
        EXPECT_EQ(r.status, StatusCode::PrecompileFailure) << int(n);
        EXPECT_EQ(r.gasLeft, 0) << int(n);
    }
    Address p256;
    p256.bytes[18] = 1;
    // p256VerifyRun always returns true, so an invalid signature over 160 zero bytes still pays
    // the fixed price and succeeds with empty output.
    const vm::Result r = runPrecompile(Revision::Osaka, p256, Bytes(160, 0), gas);
    EXPECT_EQ(r.status, StatusCode::Success);
    EXPECT_TRUE(r.output.empty());
    EXPECT_EQ(r.gasLeft, gas - 6900);

    // modexp: 1025-byte base refused from Osaka on, priced and run before.
    Bytes big(96, 0);
    // The first length word ends in 0x04 0x01, which is 1025.
    big[30] = 0x04, big[31] = 0x01;  // baseLen 1025
    big[63] = 1, big[95] = 1;        // expLen 1, modLen 1
    // Appends the 1025 base bytes, the one exponent byte and the one modulus byte, all set to 3.
    big.resize(96 + 1025 + 2, 3);
    EXPECT_EQ(runPrecompile(Revision::Cancun, precompile(5), big, gas).status, StatusCode::Success);
    // From Osaka on, find returns kModexpOsaka, whose modexpOsaka rejects the 1025-byte base.
    // Cancun still uses crypto::modexp.
    EXPECT_EQ(runPrecompile(Revision::Osaka, precompile(5), big, gas).status,
              StatusCode::PrecompileFailure);
    const Bytes small =
        hex("0000000000000000000000000000000000000000000000000000000000000001"
            "0000000000000000000000000000000000000000000000000000000000000001"
            "0000000000000000000000000000000000000000000000000000000000000001"
            "020305");
    // The same 2^3 mod 5 input is priced by modexpGasBerlin before Osaka and by modexpGasOsaka
    // from it.
    EXPECT_EQ(precompileGas(Revision::Cancun, precompile(5), small), 200);
    EXPECT_EQ(precompileGas(Revision::Osaka, precompile(5), small), 500);
    // 0x0f is the BLS12-381 pairing entry, priced through lengthGas by the input length alone.
    EXPECT_EQ(precompileGas(Revision::Prague, precompile(0x0f), Bytes(384, 0)), 37700 + 32600);
    // The point evaluation price is fixed, so even an empty input is charged in full.
    EXPECT_EQ(precompileGas(Revision::Cancun, precompile(0x0a), {}), 50000);
}

}  // namespace
}  // namespace ethlib::vm
