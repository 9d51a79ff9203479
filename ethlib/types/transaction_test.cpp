/*
 * Exercises Transaction and Signer together. The tests sign fields under each signer, encode them,
 * decode them back and recover the sender. They check that malformed legacy and typed encodings
 * are refused. They check which signatures each signer accepts by fork, chain and signature form,
 * and how the kept sender and hash behave when copied or used from several threads. They also
 * check the arithmetic of intrinsic gas, cost, chain id from v, fork selection and effective gas
 * price. Most tests run a table of cases and stream each case's name on failure. Keys are either
 * the fixed EIP-155 example key or freshly generated; for fresh keys, only properties that hold
 * for any key are asserted.
 */
#include "ethlib/types/transaction.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ethlib/base/hex.hpp"
#include "ethlib/types/signer.hpp"

namespace ethlib::types {
namespace {

// These helpers dereference the parse result without checking it, so they are meant for
// well-formed literals only.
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

// Legacy fields with empty data, no access list and the default type, matching the worked
// example's transaction; other tests start from them and change single fields.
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
    // Chain 1 makes v 37 (1 * 2 + 35 with recovery id 0), as checked below.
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
    // Equality of the whole TxFields shows that decoding recovers every field, including the
    // recipient, and leaves the typed-only fields at their defaults.
    EXPECT_EQ(decoded->fields(), eip155Fields());
    auto from = signer.sender(*decoded);
    ASSERT_TRUE(from);
    EXPECT_EQ(*from, crypto::toAddress(*crypto::publicKeyOf(key(kEip155Key))));
    // The signing hash taken from the kept encoding is the one built from the fields.
    EXPECT_EQ(decoded->signingHash(uint256(1)), signer.signingHash(eip155Fields()));
}

TEST(Transaction, DecodeIgnoresTrailingBytesDecodeExactRejectsThem) {
    Bytes in = hex(kEip155Tx);
    // Two bytes are added after the transaction: decode reads only the first item, while
    // decodeExact must fail on the leftover bytes.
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
    // decode is the lenient form, so each of these failures comes from the list header or its
    // contents, not from trailing input.
    for (const auto& c : cases) {
        Bytes in = hex(c.hex);
        EXPECT_FALSE(Transaction::decode(in)) << c.name;
    }
}

TEST(Transaction, SignRecoverUnderEachSigner) {
    // A fresh key each run, so only the v range and the round trip are asserted, never exact
    // bytes.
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
    // Chain 1337 gives vBase 1337 * 2 + 35 = 2709; chain 0 gives 35, the lowest protected v.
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
        // Equal hashes show that the decoded encoding is byte-identical to the signed one.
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
    // Homestead and Frontier refuse protected signatures because only an EIP-155 signer accepts a
    // legacy v other than 27 or 28. An EIP-155 signer still takes unprotected ones under the
    // Homestead rules.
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
    // Frontier fills the cache, yet Homestead must still refuse, because sender checks the values
    // before it reads the cache.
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
    // v 36 carries chain 0, not 1. Above 2^64 the low 64 bits equal 27, but v itself does not, so
    // it counts as protected and its chain does not match. Zero, and r or s equal to n, break the
    // range from 1 to n - 1.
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
        // These transactions are built with make, which encodes the given v, r and s as they are,
        // so each value reaches the signer's checks.
        EXPECT_FALSE(Signer::eip155(1).sender(tx)) << c.name;
    }
}

TEST(Transaction, ConcurrentSenderRecoveryAgrees) {
    Transaction tx = *Transaction::decodeExact(hex(kEip155Tx));
    Address want = crypto::toAddress(*crypto::publicKeyOf(key(kEip155Key)));
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    // Four threads make 200 calls on one object and fill its hash and sender caches concurrently;
    // any failed or differing result increments bad.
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
    // Before Homestead a creation costs 21000 like a call; data 000100ff as a Homestead creation
    // costs 53000 + 4 + 68 + 4 + 68.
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
    // Default fields have no recipient, so this transaction is a creation whose data has two zero
    // bytes and one non-zero byte.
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
    // max times 1 fits exactly, while adding a value of 1 wraps and fails. 2^128 times 2^127 is
    // 2^255, which still fits, and 2^128 squared overflows.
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
    // v 2709 is 1337 * 2 + 35; 35 and 36 are protected, yet they carry chain 0.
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
    // The time argument of forBlock defaults to 0 and this config sets only block-numbered forks,
    // so the block number alone decides.
    EXPECT_EQ(Signer::forBlock(c, 9), Signer::frontier());
    EXPECT_EQ(Signer::forBlock(c, 10), Signer::homestead());
    EXPECT_EQ(Signer::forBlock(c, 20), Signer::eip155(7));
}

TEST(Transaction, ForBlockTypedFromBerlinLondonCancun) {
    ChainConfig c;
    c.chainId = uint256(7);
    c.homesteadBlock = c.eip155Block = 0;
    c.berlinBlock = 10;
    c.londonBlock = 20;
    c.cancunTime = 1000;
    // Cancun is switched by time and the other forks by number. At block 19, Berlin alone is on,
    // even past cancunTime.
    EXPECT_EQ(Signer::forBlock(c, 9).maxType(), 0);
    EXPECT_EQ(Signer::forBlock(c, 10).maxType(), kAccessListTxType);
    EXPECT_EQ(Signer::forBlock(c, 20, 999).maxType(), kDynamicFeeTxType);
    EXPECT_EQ(Signer::forBlock(c, 20, 1000).maxType(), kBlobTxType);
    // A time-based fork needs London by number.
    EXPECT_EQ(Signer::forBlock(c, 19, 5000).maxType(), kAccessListTxType);
}

TxFields typedFields(uint8_t type) {
    TxFields f = eip155Fields();
    f.type = type;
    f.chainId = 1;
    f.data = hex("60006000f3");
    f.accessList = {
        {addr("1111111111111111111111111111111111111111"),
         {Hash::fromView(hex("00000000000000000000000000000000000000000000000000000000000000"
                             "07")),
          Hash()}},
        {addr("2222222222222222222222222222222222222222"), {}},
    };
    // gasPrice is set to 0 because fields() reports 0 for types 2 and 3; otherwise the round trip
    // below would not compare equal.
    if (type >= kDynamicFeeTxType) {
        f.gasPrice = 0;
        f.maxPriorityFeePerGas = 2;
        f.maxFeePerGas = 100;
    }
    if (type == kBlobTxType) {
        f.maxFeePerBlobGas = 3;
        f.blobHashes = {
            Hash::fromView(hex("01000000000000000000000000000000000000000000000000000"
                               "00000000009"))};
    }
    return f;
}

TEST(Transaction, TypedSignDecodeRecover) {
    const crypto::SecretKey k = key(kEip155Key);
    const Address want = crypto::toAddress(*crypto::publicKeyOf(k));
    // A single signer whose highest type is 3 accepts all three typed forms.
    const Signer signer = Signer::typed(1, kBlobTxType);
    for (uint8_t type : {kAccessListTxType, kDynamicFeeTxType, kBlobTxType}) {
        SCOPED_TRACE(int(type));
        const TxFields f = typedFields(type);
        auto tx = signer.sign(f, k);
        ASSERT_TRUE(tx) << tx.error().text();
        // The bare encoding starts with the type byte and hashes as a whole.
        ASSERT_EQ(tx->encoded()[0], type);
        EXPECT_EQ(tx->hash(), keccak256(tx->encoded()));
        // For a typed transaction, v is the y parity itself.
        EXPECT_TRUE(tx->v() == 0 || tx->v() == 1);

        auto decoded = Transaction::decodeExact(tx->encoded());
        ASSERT_TRUE(decoded) << decoded.error().text();
        EXPECT_EQ(decoded->type(), type);
        EXPECT_EQ(decoded->fields(), f);
        EXPECT_EQ(decoded->chainId(), 1);
        EXPECT_TRUE(decoded->isProtected());
        // The typed signing hash ignores its chain id argument, so passing nothing matches the
        // signer's hash of the fields.
        EXPECT_EQ(decoded->signingHash(std::nullopt), signer.signingHash(f));
        auto from = signer.sender(*decoded);
        ASSERT_TRUE(from) << from.error().text();
        EXPECT_EQ(*from, want);

        // In a block body the transaction is a byte string around the same bytes.
        Bytes body;
        size_t m = rlp::beginList(body);
        // encodeTo wraps a typed encoding in an RLP byte string, and fromItem unwraps it back to
        // the same bare bytes.
        decoded->encodeTo(body);
        rlp::endList(body, m);
        auto list = rlp::decodeExact(body);
        ASSERT_TRUE(list);
        auto item = rlp::ListReader(*list).next();
        ASSERT_TRUE(item);
        EXPECT_FALSE(item->isList);
        auto fromBody = Transaction::fromItem(*item);
        ASSERT_TRUE(fromBody) << fromBody.error().text();
        EXPECT_EQ(fromBody->encoded(), tx->encoded());
    }
}

TEST(Transaction, TypedSignerRules) {
    const crypto::SecretKey k = key(kEip155Key);
    auto t1 = Signer::typed(1, kAccessListTxType).sign(typedFields(kAccessListTxType), k);
    auto t2 = Signer::typed(1, kDynamicFeeTxType).sign(typedFields(kDynamicFeeTxType), k);
    ASSERT_TRUE(t1 && t2);
    struct Case {
        const char* name;
        Signer signer;
        const Transaction& tx;
        bool ok;
    };
    const Case cases[] = {
        {"type 1 before Berlin", Signer::eip155(1), *t1, false},
        {"type 1 under Berlin", Signer::typed(1, kAccessListTxType), *t1, true},
        {"type 2 under Berlin", Signer::typed(1, kAccessListTxType), *t2, false},
        {"type 2 under London", Signer::typed(1, kDynamicFeeTxType), *t2, true},
        {"type 2 of another chain", Signer::typed(5, kDynamicFeeTxType), *t2, false},
    };
    for (const auto& c : cases) {
        // A fresh decode each time: a sender kept by an earlier case must not decide this one.
        auto tx = Transaction::decodeExact(c.tx.encoded());
        ASSERT_TRUE(tx);
        EXPECT_EQ(bool(c.signer.sender(*tx)), c.ok) << c.name;
    }
    // eip155(1) has max type 0. The typed(2, ...) signer's chain id differs from the chain id 1
    // carried in the fields.
    EXPECT_FALSE(Signer::eip155(1).sign(typedFields(kAccessListTxType), k));
    EXPECT_FALSE(Signer::typed(2, kDynamicFeeTxType).sign(typedFields(kDynamicFeeTxType), k));
}

TEST(Transaction, MalformedTypedEncodingsAreErrors) {
    // A well-formed unsigned type 1 transaction of empty fields; each case breaks it.
    ASSERT_TRUE(Transaction::decodeExact(hex("01cb80808080808080c0808080")));
    const struct {
        const char* name;
        const char* hex;
    } cases[] = {
        {"unknown type 4", "04cb80808080808080c0808080"},
        {"type 0 byte", "00cb80808080808080c0808080"},
        {"type byte alone", "01"},
        {"y parity 2", "01cb80808080808080c0028080"},
        {"access list as byte string", "01cb808080808080808080808080"},
        {"access entry address of 19 bytes",
         "01e080808080808080d4d3930000000000000000000000000000000000000000808080"},
        {"access entry without keys",
         "01e080808080808080d5d494000000000000000000000000000000000000000080808080"},
        {"too few fields", "01ca80808080808080c08080"},
        {"trailing bytes", "01cb80808080808080c080808000"},
        {"type 1 wrapped in a byte string", "8d01cb80808080808080c0808080"},
        {"blob transaction creating a contract", "03cf8080808080808080c080c0808080"},
    };
    // decodeExact is used so that trailing bytes count as an error. The 0x8d first byte makes the
    // wrapped case an RLP string, which parseFields refuses because it is not a list.
    for (const auto& c : cases) EXPECT_FALSE(Transaction::decodeExact(hex(c.hex))) << c.name;
}

TEST(Transaction, IntrinsicGasLaterRules) {
    const Bytes data = hex("000100ff");  // 2 zero, 2 non-zero bytes
    Bytes code(33, 0x01);                // 33 non-zero bytes, two words
    struct Case {
        const char* name;
        const Bytes& data;
        bool creation;
        IntrinsicRules rules;
        size_t addresses, keys;
        uint64_t gas;
    };
    // Istanbul charges 2 * 4 + 2 * 16 = 40 for the data; the access list adds 2 * 2400 + 3 * 1900.
    // A Shanghai creation of 33 bytes adds 2 words * 2 = 4, and a call pays no word charge.
    const Case cases[] = {
        {"call, Istanbul", data, false, {true, true, false}, 0, 0, 21000 + 8 + 32},
        {"call, before Istanbul", data, false, {true, false, false}, 0, 0, 21000 + 8 + 136},
        {"access list", data, false, {true, true, false}, 2, 3, 21040 + 4800 + 5700},
        {"creation, Shanghai", code, true, {true, true, true}, 0, 0, 53000 + 33 * 16 + 4},
        {"creation, before Shanghai", code, true, {true, true, false}, 0, 0, 53000 + 33 * 16},
        {"call, Shanghai", code, false, {true, true, true}, 0, 0, 21000 + 33 * 16},
    };
    for (const auto& c : cases)
        EXPECT_EQ(intrinsicGas(c.data, c.creation, c.rules, c.addresses, c.keys), c.gas) << c.name;

    Transaction tx = Transaction::make(typedFields(kAccessListTxType), 0, 1, 1);
    // The access list of typedFields has 2 addresses and 2 storage keys in all.
    EXPECT_EQ(tx.intrinsicGas(IntrinsicRules{true, true, false}),
              21000 + 2 * 4 + 3 * 16 + 2 * 2400 + 2 * 1900);  // data 60 00 60 00 f3
}

TEST(Transaction, EffectiveGasPrice) {
    struct Case {
        uint64_t tip, cap, baseFee;
        std::optional<uint64_t> price;
    };
    // A zero cap with a zero base fee yields 0, a price rather than nothing, since the cap is not
    // below the base fee.
    const Case cases[] = {
        {2, 100, 10, 12},  // base fee + tip
        {2, 11, 10, 11},   // capped by the fee cap
        {2, 10, 10, 10},   // nothing left for the tip
        {2, 9, 10, std::nullopt}, {0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        TxFields f = typedFields(kDynamicFeeTxType);
        f.maxPriorityFeePerGas = c.tip;
        f.maxFeePerGas = c.cap;
        // v 0 is a valid typed parity, so make's own decode succeeds.
        auto got = Transaction::make(f, 0, 1, 1).effectiveGasPrice(c.baseFee);
        EXPECT_EQ(got.has_value(), c.price.has_value()) << c.cap << " " << c.baseFee;
        if (got && c.price) EXPECT_EQ(*got, *c.price);
    }
    // A legacy transaction pays its gas price whatever the base fee leaves.
    TxFields legacy = eip155Fields();
    legacy.gasPrice = 50;
    EXPECT_EQ(Transaction::make(legacy, 27, 1, 1).effectiveGasPrice(20), uint256(50));
}

}  // namespace
}  // namespace ethlib::types
