// Hierarchical deterministic keys against the published derivation vectors (extended keys at
// each step of a path from a seed), and the accounts every local development node derives from
// the well-known test mnemonic.
#include "ethlib/crypto/hd_key.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ethlib/base/hex.hpp"

namespace ethlib::crypto {
namespace {

// Adjacent string literals join, so each seed is one hex string even when split over lines;
// PathCase::seed picks one by index. The first is 16 bytes, the smallest length masterKey accepts,
// and the last is 32 bytes.
const char* const kSeeds[] = {
    "000102030405060708090a0b0c0d0e0f",
    "fffcf9f6f3f0edeae7e4e1dedbd8d5d2cfccc9c6c3c0bdbab7b4b1aeaba8a5a29f9c999693908d8a8784817e7b7875"
    "726f6c696663605d5a5754514e4b484542",
    // Keys with leading zero bytes at some step.
    "4b381541583be4423346c643850da4b320e46a87ae3d2a4e6da11eba819cd4acba45d239319ac14f863b8d5ab5a0d0"
    "c64d2e8a1e7d1457df2e5a3c51c73235be",
    "3ddd5602285899a946114506157c7997e5444528f3003f6134712147db19b678",
};

// One expected result: a seed, a path below its master key, and the Base58Check encodings that the
// key at that path must produce.
struct PathCase {
    int seed;  // index into kSeeds
    const char* path;
    const char* xpub;
    const char* xprv;
};

// Rows for the same seed extend one path a step at a time. Each row is still derived from the
// master on its own, so a wrong step shows up in its own row and in every longer path after it.
// Some steps are hardened (', at or above kHardenedKey) and some are not, so both derivation
// branches are checked.
const PathCase kPathCases[] = {
    {0, "m",
     "xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg"
     "7usUDFdp6W1EGMcet8",
     "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGt"
     "RBeJgk33yuGBxrMPHi"},
    {0, "m/0'",
     "xpub68Gmy5EdvgibQVfPdqkBBCHxA5htiqg55crXYuXoQRKfDBFA1WEjWgP6LHhwBZeNK1VTsfTFUHCdrfp1bgwQ9xv5s"
     "ki8PX9rL2dZXvgGDnw",
     "xprv9uHRZZhk6KAJC1avXpDAp4MDc3sQKNxDiPvvkX8Br5ngLNv1TxvUxt4cV1rGL5hj6KCesnDYUhd7oWgT11eZG7Xnx"
     "HrnYeSvkzY7d2bhkJ7"},
    {0, "m/0'/1",
     "xpub6ASuArnXKPbfEwhqN6e3mwBcDTgzisQN1wXN9BJcM47sSikHjJf3UFHKkNAWbWMiGj7Wf5uMash7SyYq527Hqck2A"
     "xYysAA7xmALppuCkwQ",
     "xprv9wTYmMFdV23N2TdNG573QoEsfRrWKQgWeibmLntzniatZvR9BmLnvSxqu53Kw1UmYPxLgboyZQaXwTCg8MSY3H2EU"
     "4pWcQDnRnrVA1xe8fs"},
    {0, "m/0'/1/2'",
     "xpub6D4BDPcP2GT577Vvch3R8wDkScZWzQzMMUm3PWbmWvVJrZwQY4VUNgqFJPMM3No2dFDFGTsxxpG5uJh7n7epu4trk"
     "rX7x7DogT5Uv6fcLW5",
     "xprv9z4pot5VBttmtdRTWfWQmoH1taj2axGVzFqSb8C9xaxKymcFzXBDptWmT7FwuEzG3ryjH4ktypQSAewRiNMjANTtp"
     "gP4mLTj34bhnZX7UiM"},
    {0, "m/0'/1/2'/2",
     "xpub6FHa3pjLCk84BayeJxFW2SP4XRrFd1JYnxeLeU8EqN3vDfZmbqBqaGJAyiLjTAwm6ZLRQUMv1ZACTj37sR62cfN7f"
     "e5JnJ7dh8zL4fiyLHV",
     "xprvA2JDeKCSNNZky6uBCviVfJSKyQ1mDYahRjijr5idH2WwLsEd4Hsb2Tyh8RfQMuPh7f7RtyzTtdrbdqqsunu5Mm3wD"
     "vUAKRHSC34sJ7in334"},
    {0, "m/0'/1/2'/2/1000000000",
     "xpub6H1LXWLaKsWFhvm6RVpEL9P4KfRZSW7abD2ttkWP3SSQvnyA8FSVqNTEcYFgJS2UaFcxupHiYkro49S8yGasTvXEY"
     "BVPamhGW6cFJodrTHy",
     "xprvA41z7zogVVwxVSgdKUHDy1SKmdb533PjDz7J6N6mV6uS3ze1ai8FHa8kmHScGpWmj4WggLyQjgPie1rFSruoUihUZ"
     "REPSL39UNdE3BBDu76"},
    {1, "m",
     "xpub661MyMwAqRbcFW31YEwpkMuc5THy2PSt5bDMsktWQcFF8syAmRUapSCGu8ED9W6oDMSgv6Zz8idoc4a6mr8BDzTJY"
     "47LJhkJ8UB7WEGuduB",
     "xprv9s21ZrQH143K31xYSDQpPDxsXRTUcvj2iNHm5NUtrGiGG5e2DtALGdso3pGz6ssrdK4PFmM8NSpSBHNqPqm55Qn3L"
     "qFtT2emdEXVYsCzC2U"},
    {1, "m/0",
     "xpub69H7F5d8KSRgmmdJg2KhpAK8SR3DjMwAdkxj3ZuxV27CprR9LgpeyGmXUbC6wb7ERfvrnKZjXoUmmDznezpbZb7ap"
     "6r1D3tgFxHmwMkQTPH",
     "xprv9vHkqa6EV4sPZHYqZznhT2NPtPCjKuDKGY38FBWLvgaDx45zo9WQRUT3dKYnjwih2yJD9mkrocEZXo1ex8G81dwSM"
     "1fwqWpWkeS3v86pgKt"},
    {1, "m/0/2147483647'",
     "xpub6ASAVgeehLbnwdqV6UKMHVzgqAG8Gr6riv3Fxxpj8ksbH9ebxaEyBLZ85ySDhKiLDBrQSARLq1uNRts8RuJiHjaDM"
     "BU4Zn9h8LZNnBC5y4a",
     "xprv9wSp6B7kry3Vj9m1zSnLvN3xH8RdsPP1Mh7fAaR7aRLcQMKTR2vidYEeEg2mUCTAwCd6vnxVrcjfy2kRgVsFawNzm"
     "juHc2YmYRmagcEPdU9"},
    {1, "m/0/2147483647'/1",
     "xpub6DF8uhdarytz3FWdA8TvFSvvAh8dP3283MY7p2V4SeE2wyWmG5mg5EwVvmdMVCQcoNJxGoWaU9DCWh89LojfZ537w"
     "TfunKau47EL2dhHKon",
     "xprv9zFnWC6h2cLgpmSA46vutJzBcfJ8yaJGg8cX1e5StJh45BBciYTRXSd25UEPVuesF9yog62tGAQtHjXajPPdbRCHu"
     "WS6T8XA2ECKADdw4Ef"},
    {1, "m/0/2147483647'/1/2147483646'",
     "xpub6ERApfZwUNrhLCkDtcHTcxd75RbzS1ed54G1LkBUHQVHQKqhMkhgbmJbZRkrgZw4koxb5JaHWkY4ALHY2grBGRjaD"
     "MzQLcgJvLJuZZvRcEL",
     "xprvA1RpRA33e1JQ7ifknakTFpgNXPmW2YvmhqLQYMmrj4xJXXWYpDPS3xz7iAxn8L39njGVyuoseXzU6rcxFLJ8HFsTj"
     "SyQbLYnMpCqE2VbFWc"},
    {1, "m/0/2147483647'/1/2147483646'/2",
     "xpub6FnCn6nSzZAw5Tw7cgR9bi15UV96gLZhjDstkXXxvCLsUXBGXPdSnLFbdpq8p9HmGsApME5hQTZ3emM2rnY5agb9r"
     "XpVGyy3bdW6EEgAtqt",
     "xprvA2nrNbFZABcdryreWet9Ea4LvTJcGsqrMzxHx98MMrotbir7yrKCEXw7nadnHM8Dq38EGfSh6dqA9QWTyefMLEcBY"
     "JUuekgW4BYPJcr9E7j"},
    {2, "m",
     "xpub661MyMwAqRbcEZVB4dScxMAdx6d4nFc9nvyvH3v4gJL378CSRZiYmhRoP7mBy6gSPSCYk6SzXPTf3ND1cZAceL7Sf"
     "J1Z3GC8vBgp2epUt13",
     "xprv9s21ZrQH143K25QhxbucbDDuQ4naNntJRi4KUfWT7xo4EKsHt2QJDu7KXp1A3u7Bi1j8ph3EGsZ9Xvz9dGuVrtHHs"
     "7pXeTzjuxBrCmmhgC6"},
    {2, "m/0'",
     "xpub68NZiKmJWnxxS6aaHmn81bvJeTESw724CRDs6HbuccFQN9Ku14VQrADWgqbhhTHBaohPX4CjNLf9fq9MYo6oDaPPL"
     "PxSb7gwQN3ih19Zm4Y",
     "xprv9uPDJpEQgRQfDcW7BkF7eTya6RPxXeJCqCJGHuCJ4GiRVLzkTXBAJMu2qaMWPrS7AANYqdq6vcBcBUdJCVVFceUvJ"
     "FjaPdGZ2y9WACViL4L"},
    {3, "m",
     "xpub661MyMwAqRbcGczjuMoRm6dXaLDEhW1u34gKenbeYqAix21mdUKJyuyu5F1rzYGVxyL6tmgBUAEPrEz92mBXjByMR"
     "iJdba9wpnN37RLLAXa",
     "xprv9s21ZrQH143K48vGoLGRPxgo2JNkJ3J3fqkirQC2zVdk5Dgd5w14S7fRDyHH4dWNHUgkvsvNDCkvAwcSHNAQwhwgN"
     "MgZhLtQC63zxwhQmRv"},
    {3, "m/0'",
     "xpub69AUMk3qDBi3uW1sXgjCmVjJ2G6WQoYSnNHyzkmdCHEhSZ4tBok37xfFEqHd2AddP56Tqp4o56AePAgCjYdvpW2PU"
     "2jbUPFKsav5ut6Ch1m",
     "xprv9vB7xEWwNp9kh1wQRfCCQMnZUEG21LpbR9NPCNN1dwhiZkjjeGRnaALmPXCX7SgjFTiCTT6bXes17boXtjq3xLpcD"
     "jzEuGLQBM5ohqkao9G"},
    {3, "m/0'/1'",
     "xpub6BJA1jSqiukeaesWfxe6sNK9CCGaujFFSJLomWHprUL9DePQ4JDkM5d88n49sMGJxrhpjazuXYWdMf17C9T5Xnxko"
     "paeS7jGk1GyyVziaMt",
     "xprv9xJocDuwtYCMNAo3Zw76WENQeAS6WGXQ55RCy7tDJ8oALr4FWkuVoHJeHVAcAqiZLE7Je3vZJHxspZdFHfnBEjHqU"
     "5hG1Jaj32dVoS6XLT1"},
};

TEST(HdKey, DerivesThePublishedExtendedKeys) {
    for (const auto& c : kPathCases) {
        // The first 8 hex characters tell the seeds apart, and with the path they name the failing
        // row.
        SCOPED_TRACE(std::string(kSeeds[c.seed]).substr(0, 8) + " " + c.path);
        auto seed = fromHex(kSeeds[c.seed]);
        ASSERT_TRUE(seed);
        auto master = masterKey(BytesView(seed->data(), seed->size()));
        ASSERT_TRUE(master) << master.error().text();
        // The whole path is derived from the master each time, so this also exercises
        // parseDerivationPath on every path in the table, including the bare "m".
        auto k = derivePath(*master, c.path);
        ASSERT_TRUE(k) << k.error().text();
        EXPECT_EQ(encodeExtendedPrivate(*k), c.xprv);
        // The public form is a Result because it first computes the public key from the private
        // one, which the private encoding does not need.
        auto pub = encodeExtendedPublic(*k);
        ASSERT_TRUE(pub);
        EXPECT_EQ(*pub, c.xpub);
    }
}

TEST(HdKey, ParsesPathsAndRefusesMalformedOnes) {
    struct Case {
        const char* path;
        std::vector<uint32_t> want;  // empty with ok == false: refused
        bool ok;
    };
    // A hardened number is kHardenedKey plus the written value, so 44' is 0x8000002C and 0' is
    // kHardenedKey itself. 2147483647 is kHardenedKey - 1, the largest number allowed without a
    // mark. The trailing-space case shows the parser does not trim.
    const Case cases[] = {
        {"m", {}, true},
        {"m/0", {0}, true},
        {"m/44'/60'/0'/0/7", {kHardenedKey + 44, kHardenedKey + 60, kHardenedKey, 0, 7}, true},
        {"m/1h/2H/2147483647", {kHardenedKey + 1, kHardenedKey + 2, 2147483647u}, true},
        {"", {}, false},
        {"n/0", {}, false},
        {"m/", {}, false},
        {"m//1", {}, false},
        {"m/1/", {}, false},
        {"0/1", {}, false},
        {"m/x", {}, false},
        {"m/1''", {}, false},
        {"m/-1", {}, false},
        {"m/2147483648", {}, false},  // past the normal range: must be written 0'
        {"m/99999999999999999999", {}, false},
        {"m/1 ", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = parseDerivationPath(c.path);
        ASSERT_EQ(r.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*r, c.want);
        } else {
            // Only the prefix is compared, because the rest of the message names the path and so
            // varies by case.
            EXPECT_NE(r.error().text().find("invalid derivation path"), std::string::npos);
        }
    }
}

// Lengths just outside and just inside the 16 to 64 byte range. The seeds of all 1 bytes must also
// give a usable master key, or the two EXPECT_TRUE lines would fail for the wrong reason.
TEST(HdKey, RefusesSeedsOfTheWrongLength) {
    const std::vector<uint8_t> shortSeed(15, 1), longSeed(65, 1), shortest(16, 1), longest(64, 1);
    EXPECT_FALSE(masterKey(BytesView(shortSeed.data(), shortSeed.size())));
    EXPECT_FALSE(masterKey(BytesView(longSeed.data(), longSeed.size())));
    EXPECT_TRUE(masterKey(BytesView(shortest.data(), shortest.size())));
    EXPECT_TRUE(masterKey(BytesView(longest.data(), longest.size())));
}

TEST(HdKey, KeyTweaksStayInTheGroup) {
    // Keys and tweaks travel as 32-byte big-endian scalars, so uint256 values go through the same
    // form the derivation code uses.
    auto scalar = [](const uint256& v) {
        FixedBytes<32> b;
        v.toBigEndian(b.data());
        return b;
    };
    struct Case {
        uint256 key, tweak;
        std::optional<uint256> sum;  // nullopt: refused
        const char* error;
    };
    // Sums are taken mod n. (n - 1) + 2 = n + 1 reduces to 1, while 1 + (n - 1) = n reduces to 0,
    // which is no key, so it is refused. A tweak equal to n is refused as it stands, not reduced.
    // A key of 0 or n gives "invalid private key" instead.
    const Case cases[] = {
        {1, 2, uint256(3), ""},
        {kSecp256k1N - 1, 2, uint256(1), ""},                     // wraps around the group order
        {1, kSecp256k1N - 1, std::nullopt, "invalid key tweak"},  // sums to zero
        {1, kSecp256k1N, std::nullopt, "invalid key tweak"},      // tweak not below n
        {0, 1, std::nullopt, "invalid private key"},
        {kSecp256k1N, 1, std::nullopt, "invalid private key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.toHex() + " + " + c.tweak.toHex());
        auto r = addToSecretKey(SecretKey(scalar(c.key)), scalar(c.tweak));
        ASSERT_EQ(r.ok(), c.sum.has_value());
        if (r) {
            EXPECT_EQ(FixedBytes<32>(*r), scalar(*c.sum));
        } else {
            EXPECT_EQ(r.error().text(), c.error);
        }
    }
}

// A sentence with a valid checksum: the checkMnemonic test lists it among the accepted ones.
constexpr const char* kTestMnemonic = "test test test test test test test test test test test junk";

// The address is the public key's address in lowercase hex with 0x, matching the expected strings
// below. publicKeyOf is not checked here because every key tested comes from a successful
// derivation.
std::string addressOf(const SecretKey& k) {
    return toAddress(*publicKeyOf(k)).hex();
}

// Ten keys, kEthereumAccountPath/0 to /9, are derived. Indices 0, 1 and 2 and the last, 9, are
// spot-checked both as private keys and as the addresses they control.
TEST(HdKey, TheTestMnemonicGivesTheWellKnownDevelopmentAccounts) {
    auto keys = mnemonicAccountKeys(kTestMnemonic, 10);
    ASSERT_TRUE(keys) << keys.error().text();
    ASSERT_EQ(keys->size(), 10u);
    struct Known {
        size_t index;
        const char* key;
        const char* address;
    };
    const Known known[] = {
        {0, "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80",
         "0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266"},
        {1, "0x59c6995e998f97a5a0044966f0945389dc9e86dae88c7a8412f4603b6b78690d",
         "0x70997970c51812dc3a010c7d01b50e0d17dc79c8"},
        {2, "0x5de4111afa1a4b94908f83103eb1f1706367c2e68ca870fc3fb9a804cdab365a",
         "0x3c44cdddb6a900fa2b585dd299e03d12fa4293bc"},
        {9, "0x2a871d0798f97d79848a013d4936a73bf4cc922c825d33c1cf7073dff6d409c6",
         "0xa0ee7a142d267c1f36714e4a8f75612f20a79720"},
    };
    for (const auto& k : known) {
        SCOPED_TRACE(k.index);
        EXPECT_EQ((*keys)[k.index].hex(), k.key);
        EXPECT_EQ(addressOf((*keys)[k.index]), k.address);
    }
}

TEST(HdKey, MnemonicWordsAndPassphrase) {
    // On failure the helper records the error and returns an empty string, so later comparisons
    // fail instead of dereferencing an empty Result.
    auto seedHex = [](std::string_view words, std::string_view pass = "") {
        auto s = mnemonicSeed(words, pass);
        EXPECT_TRUE(s) << words;
        return s ? toHex(s->view(), false) : std::string();
    };
    const std::string canonical = seedHex(kTestMnemonic);
    // 64 seed bytes give 128 hex characters, which also shows that toHex with false adds no
    // prefix.
    EXPECT_EQ(canonical.size(), 128u);
    // Whitespace between and around the words does not change the seed; a passphrase or another
    // word does.
    EXPECT_EQ(seedHex("  test test\ttest test test test test test test\ntest test  junk \n"),
              canonical);
    // The passphrase becomes part of the PBKDF2 salt ("mnemonic" + passphrase), so any passphrase
    // changes the seed.
    EXPECT_NE(seedHex(kTestMnemonic, "TREZOR"), canonical);
    // Twelve "test" words fail checkMnemonic's checksum, yet mnemonicSeed still accepts them,
    // since it does not check the checksum.
    EXPECT_NE(seedHex("test test test test test test test test test test test test"), canonical);

    // Whitespace-only input leaves no words after splitting, so it gives the same error as the
    // empty string.
    for (const char* bad : {"", "  \t\n"}) {
        auto r = mnemonicSeed(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "empty mnemonic");
    }
    // \xc3\xa9 is the UTF-8 form of é. Any byte above 0x7f is refused rather than normalised.
    auto accented = mnemonicSeed("caf\xc3\xa9 test");
    ASSERT_FALSE(accented);
    EXPECT_EQ(accented.error().text(), "mnemonic is not ASCII");
    // The passphrase is held to the same ASCII rule as the words.
    EXPECT_FALSE(mnemonicSeed(kTestMnemonic, "p\xc3\xa4ss"));
}

TEST(HdKey, ChecksMnemonicsAgainstTheWordListAndChecksum) {
    // Builds n copies of w, each followed by a space, then last. So repeat("test", 10, "tset
    // junk") has 12 words and repeat("test", 12, "junk") has 13.
    auto repeat = [](const std::string& w, int n, const std::string& last) {
        std::string out;
        for (int i = 0; i < n; ++i) out += w + " ";
        return out + last;
    };
    struct Case {
        std::string words;
        std::string error;  // empty: valid
    };
    // The same repeated word with a different last word flips between valid and invalid, because
    // the last word carries the checksum bits. The "Test" case shows the word lookup is
    // case-sensitive. Unlike mnemonicSeed, an empty sentence is reported as a word count of 0.
    const Case cases[] = {
        {kTestMnemonic, ""},
        {repeat("abandon", 11, "about"), ""},  // all-zero entropy
        {repeat("zoo", 11, "wrong"), ""},      // all-ones entropy
        {repeat("abandon", 23, "art"), ""},    // 24 words
        {"\t" + repeat("abandon", 11, "about") + "\n", ""},
        {repeat("abandon", 11, "abandon"), "invalid mnemonic checksum"},
        {repeat("test", 11, "test"), "invalid mnemonic checksum"},
        {repeat("zoo", 11, "zoo"), "invalid mnemonic checksum"},
        {repeat("abandon", 23, "about"), "invalid mnemonic checksum"},
        {repeat("test", 10, "tset junk"), "unknown mnemonic word \"tset\""},
        {repeat("test", 10, "Test junk"), "unknown mnemonic word \"Test\""},
        {"test junk", "mnemonic has 2 words, want 12, 15, 18, 21 or 24"},
        {repeat("test", 12, "junk"), "mnemonic has 13 words, want 12, 15, 18, 21 or 24"},
        {repeat("test", 26, "junk"), "mnemonic has 27 words, want 12, 15, 18, 21 or 24"},
        {"", "mnemonic has 0 words, want 12, 15, 18, 21 or 24"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        Status s = checkMnemonic(c.words);
        if (c.error.empty()) {
            EXPECT_TRUE(s) << s.error().text();
        } else {
            ASSERT_FALSE(s);
            EXPECT_EQ(s.error().text(), c.error);
        }
    }
}

}  // namespace
}  // namespace ethlib::crypto
