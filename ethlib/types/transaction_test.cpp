#include "ethlib/types/transaction.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ethlib/base/hex.hpp"
#include "ethlib/types/signer.hpp"

namespace ethlib::types {
namespace {

Bytes hex(std::string_view s) {
    return *fromHex(s);
}
Address addr(std::string_view s) {
    return *Address::fromHex(s);
}
crypto::SecretKey key(std::string_view s) {
    return *crypto::SecretKey::fromHex(s);
}

// The worked example of EIP-155.
const char* kEip155Key = "4646464646464646464646464646464646464646464646464646464646464646";
const char* kEip155Tx =
    "f86c098504a817c800825208943535353535353535353535353535353535353535880de0b6b3a76400008025a0"
    "28ef61340bd939bc2195fe537567866003e1a15d3c71ff63e1590620aa636276a067cbe9d8997f761aecb70330"
    "4b3800ccf555c9f3dc64214b297fb1966a3b6d83";

TxFields eip155Fields() {
    TxFields f;
    f.nonce = 9;
    f.gasPrice = uint256(20000000000ull);
    f.gas = 21000;
    f.to = addr("3535353535353535353535353535353535353535");
    f.value = uint256(1000000000000000000ull);
    return f;
}

TEST(Transaction, Eip155WorkedExample) {
    Signer signer = Signer::eip155(1);
    EXPECT_EQ(signer.signingHash(eip155Fields()).hex(),
              "0xdaf5a779ae972f972197303d7b574746c7ef83eadac0f2791ad23db92e4c8e53");
    auto tx = signer.sign(eip155Fields(), key(kEip155Key));
    ASSERT_TRUE(tx);
    EXPECT_EQ(toHex(tx->encoded(), false), kEip155Tx);
    EXPECT_EQ(tx->v(), 37);
    EXPECT_TRUE(tx->isProtected());
    EXPECT_EQ(tx->chainId(), 1);

    auto decoded = Transaction::decodeExact(hex(kEip155Tx));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->fields(), eip155Fields());
    auto from = signer.sender(*decoded);
    ASSERT_TRUE(from);
    EXPECT_EQ(*from, crypto::toAddress(*crypto::publicKeyOf(key(kEip155Key))));
    // The signing hash taken from the kept encoding is the one built from the fields.
    EXPECT_EQ(decoded->signingHash(uint256(1)), signer.signingHash(eip155Fields()));
}

TEST(Transaction, DecodeIgnoresTrailingBytesDecodeExactRejectsThem) {
    Bytes in = hex(kEip155Tx);
    in.push_back(0xc0);
    in.push_back(0x01);
    auto front = Transaction::decode(in);
    ASSERT_TRUE(front);
    EXPECT_EQ(toHex(front->encoded(), false), kEip155Tx);
    EXPECT_FALSE(Transaction::decodeExact(in));
}

TEST(Transaction, MalformedEncodingsAreErrors) {
    struct Case {
        const char* name;
        const char* hex;
    };
    // The all-empty transaction is well formed; each case below breaks it in one way.
    ASSERT_TRUE(Transaction::decodeExact(hex("c9808080808080808080")));
    const Case cases[] = {
        {"empty input", ""},
        {"byte string instead of list", "8180"},
        {"too few fields", "c88080808080808080"},
        {"too many fields", "ca80808080808080808080"},
        {"recipient of 19 bytes", "dc80808093000000000000000000000000000000000000008080808080"},
        {"recipient given as list", "c9808080c08080808080"},
        {"data given as list", "c98080808080c0808080"},
        {"nonce with leading zero", "cb8200018080808080808080"},
        {"value of 33 bytes",
         "ea80808080a101000000000000000000000000000000000000000000000000000000000000000080808080"},
        {"list header longer than input", "ca808080808080808080"},
    };
    for (const auto& c : cases) {
        Bytes in = hex(c.hex);
        EXPECT_FALSE(Transaction::decode(in)) << c.name;
    }
}

TEST(Transaction, SignRecoverUnderEachSigner) {
    auto k = crypto::generateSecretKey();
    ASSERT_TRUE(k);
    Address want = crypto::toAddress(*crypto::publicKeyOf(*k));
    TxFields f = eip155Fields();
    f.data = hex("00ff0001");
    struct Case {
        const char* name;
        Signer signer;
        uint64_t vBase;  // v is vBase or vBase + 1
    };
    const Case cases[] = {
        {"frontier", Signer::frontier(), 27},
        {"homestead", Signer::homestead(), 27},
        {"eip155 chain 1", Signer::eip155(1), 37},
        {"eip155 chain 0", Signer::eip155(0), 35},
        {"eip155 chain 1337", Signer::eip155(1337), 1337 * 2 + 35},
    };
    for (const auto& c : cases) {
        auto tx = c.signer.sign(f, *k);
        ASSERT_TRUE(tx) << c.name;
        EXPECT_TRUE(tx->v() == c.vBase || tx->v() == c.vBase + 1) << c.name;
        // Through the wire and back: the recovered sender is the signer's address.
        auto decoded = Transaction::decodeExact(tx->encoded());
        ASSERT_TRUE(decoded) << c.name;
        auto from = c.signer.sender(*decoded);
        ASSERT_TRUE(from) << c.name << ": " << from.error().text();
        EXPECT_EQ(*from, want) << c.name;
        EXPECT_EQ(decoded->hash(), tx->hash()) << c.name;
    }
}

TEST(Transaction, SignerAcceptance) {
    auto k = crypto::generateSecretKey();
    ASSERT_TRUE(k);
    TxFields f = eip155Fields();
    Transaction plain = *Signer::homestead().sign(f, *k);
    Transaction chain1 = *Signer::eip155(1).sign(f, *k);
    // The same signature in its high-s form (valid before Homestead only).
    Transaction high =
        Transaction::make(f, plain.v() == 27 ? 28 : 27, plain.r(), crypto::kSecp256k1N - plain.s());
    struct Case {
        const char* name;
        const Transaction* tx;
        Signer signer;
        bool ok;
    };
    const Case cases[] = {
        {"frontier takes unprotected", &plain, Signer::frontier(), true},
        {"eip155 takes unprotected", &plain, Signer::eip155(1), true},
        {"frontier refuses protected", &chain1, Signer::frontier(), false},
        {"homestead refuses protected", &chain1, Signer::homestead(), false},
        {"eip155 of another chain refuses", &chain1, Signer::eip155(2), false},
        {"eip155 of its chain takes", &chain1, Signer::eip155(1), true},
        {"frontier takes high s", &high, Signer::frontier(), true},
        {"homestead refuses high s", &high, Signer::homestead(), false},
        {"eip155 refuses high s", &high, Signer::eip155(1), false},
    };
    for (const auto& c : cases) {
        auto from = c.signer.sender(*c.tx);
        EXPECT_EQ(from.ok(), c.ok) << c.name;
    }
    // Both forms of the signature belong to the same sender.
    EXPECT_EQ(*Signer::frontier().sender(high), *Signer::frontier().sender(plain));
}

TEST(Transaction, KeptSenderDoesNotBypassStricterRules) {
    auto k = crypto::generateSecretKey();
    ASSERT_TRUE(k);
    Transaction plain = *Signer::frontier().sign(eip155Fields(), *k);
    Transaction high = Transaction::make(eip155Fields(), plain.v() == 27 ? 28 : 27, plain.r(),
                                         crypto::kSecp256k1N - plain.s());
    ASSERT_TRUE(Signer::frontier().sender(high));
    ASSERT_NE(high.cachedSender(), nullptr);
    EXPECT_FALSE(Signer::homestead().sender(high));
    // Copies carry the kept sender.
    Transaction copy = high;
    ASSERT_NE(copy.cachedSender(), nullptr);
    EXPECT_EQ(*copy.cachedSender(), *high.cachedSender());
}

TEST(Transaction, SignatureValuesOutOfRange) {
    TxFields f = eip155Fields();
    const uint256 n = crypto::kSecp256k1N;
    struct Case {
        const char* name;
        uint256 v, r, s;
    };
    const Case cases[] = {
        {"v 26", 26, 1, 1},
        {"v 29", 29, 1, 1},
        {"v 36 is chain 0", 36, 1, 1},
        {"v above 2^64", uint256(27) + (uint256(1) << 64), 1, 1},
        {"r zero", 27, 0, 1},
        {"s zero", 27, 1, 0},
        {"r = n", 27, n, 1},
        {"s = n", 27, 1, n},
    };
    for (const auto& c : cases) {
        Transaction tx = Transaction::make(f, c.v, c.r, c.s);
        EXPECT_FALSE(Signer::eip155(1).sender(tx)) << c.name;
    }
}

TEST(Transaction, ConcurrentSenderRecoveryAgrees) {
    Transaction tx = *Transaction::decodeExact(hex(kEip155Tx));
    Address want = crypto::toAddress(*crypto::publicKeyOf(key(kEip155Key)));
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                auto a = Signer::eip155(1).sender(tx);
                if (!a || *a != want || tx.hash() != keccak256(tx.encoded())) ++bad;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(Transaction, IntrinsicGas) {
    struct Case {
        const char* data;
        bool creation, homestead;
        uint64_t gas;
    };
    const Case cases[] = {
        {"", false, false, 21000},
        {"", true, false, 21000},
        {"", true, true, 53000},
        {"", false, true, 21000},
        {"00", false, true, 21004},
        {"01", false, true, 21068},
        {"000100ff", true, true, 53000 + 4 + 68 + 4 + 68},
    };
    for (const auto& c : cases)
        EXPECT_EQ(intrinsicGas(hex(c.data), c.creation, c.homestead), c.gas) << c.data;

    TxFields f;
    f.data = hex("0000ff");
    Transaction create = Transaction::make(f, 27, 1, 1);
    EXPECT_TRUE(create.isCreation());
    EXPECT_EQ(create.intrinsicGas(false), 21000 + 4 + 4 + 68);
    EXPECT_EQ(create.intrinsicGas(true), 53000 + 4 + 4 + 68);
}

TEST(Transaction, Cost) {
    const uint256 max = ~uint256(0);
    struct Case {
        uint256 gasPrice, gas, value;
        std::optional<uint256> cost;
    };
    const Case cases[] = {
        {10, 21000, 5, uint256(210005)},
        {0, max, max, max},
        {max, 1, 0, max},
        {max, 1, 1, std::nullopt},
        {max, 2, 0, std::nullopt},
        {uint256(1) << 128, uint256(1) << 127, 0, uint256(1) << 255},
        {uint256(1) << 128, uint256(1) << 128, 0, std::nullopt},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        TxFields f;
        f.gasPrice = c.gasPrice;
        f.gas = c.gas;
        f.value = c.value;
        EXPECT_EQ(Transaction::make(f, 27, 1, 1).cost(), c.cost) << "case " << i;
    }
}

TEST(Transaction, ChainIdOfV) {
    struct Case {
        uint256 v;
        bool isProtected;
        uint256 chainId;
    };
    const Case cases[] = {
        {27, false, 0}, {28, false, 0}, {35, true, 0},
        {36, true, 0},  {37, true, 1},  {2709, true, 1337},
    };
    for (const auto& c : cases) {
        Transaction tx = Transaction::make(TxFields{}, c.v, 1, 1);
        EXPECT_EQ(tx.isProtected(), c.isProtected) << c.v.toString();
        EXPECT_EQ(tx.chainId(), c.chainId) << c.v.toString();
    }
}

TEST(Transaction, ForBlockFollowsForks) {
    ChainConfig c;
    c.chainId = uint256(7);
    c.homesteadBlock = 10;
    c.eip155Block = 20;
    EXPECT_EQ(Signer::forBlock(c, 9), Signer::frontier());
    EXPECT_EQ(Signer::forBlock(c, 10), Signer::homestead());
    EXPECT_EQ(Signer::forBlock(c, 20), Signer::eip155(7));
}

}  // namespace
}  // namespace ethlib::types
