/*
 * Tests block, body and header encodings against a public fixture and hand-built inputs, and the
 * fork lookups of ChainConfig. Round trips check that decoding keeps every byte: re-encoding a
 * decoded value must give back the input exactly. The malformed cases change one field of an
 * otherwise valid encoding so that each failure comes from that field alone.
 */
#include "ethlib/types/block.hpp"

#include <gtest/gtest.h>

#include "ethlib/base/hex.hpp"
#include "ethlib/types/chain_config.hpp"
#include "ethlib/types/signer.hpp"

namespace ethlib::types {
namespace {

// Dereferences the parse result without checking it, so it is only for literals that are valid
// hex.
Bytes hex(std::string_view s) {
    return *fromHex(s);
}

// Block 1 of the public block test SimpleTx3LowS (Byzantium network): three transactions, no
// uncles.
const char* kBlock =
    "f90323f901f9a0996ce36102627cb6b08d2ea50bb1e11e323cb9c8a47d0df7a89a867c02dc2310a01dcc4de8dec75d"
    "7a"
    "ab85b567b6ccd41ad312451b948a7413f0a142fd40d49347948888f1f195afa192cfee860698584c030f4c9db1a0db"
    "8d"
    "fe34c3c0d0f02b0eb31e087f5f31877353450519b3843ca0d901f931f1c3a0657cc9dda5d5d7ce33b511f457270f98"
    "c4"
    "cfd1e1b7fcd6b9265f28500454f759a0251f2cb798e965c5d9b11c882f37c69fd2c42b314fabe64d2b4998c76eb93a"
    "e8"
    "b901000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "00"
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "00"
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "00"
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "00"
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "00"
    "000000000000000000000000000000000000008302000001832fefba82f6188459d7773780a0db1c3e09597e4c0141"
    "64"
    "d548f9d72226d66790f91eb779b4a8365cafcf3eb1038825e2e55af4a7a17cf90123f85f800a82c35094095e7baea6"
    "a6"
    "c7c4c2dfeb977efac326af552d870a801ba0f3266921c93d600c43f6fa4724b7abae079b35b9e95df592f95f9f3445"
    "e9"
    "4c88a012f977552ebdb7a492cf35f3106df16ccb4576ebad4113056ee1f52cbe4978c1f85f80018252089400000000"
    "00"
    "00000000000000000b9331677e6ebf14801ca098ff921201554726367d2be8c804a7ff89ccf285ebc57dff8ae4c44b"
    "9c"
    "19ac4aa07fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b10a0f85f030182520894b94f53"
    "74"
    "fce5edbc8e2a8697c15331677e6ebf0b1e801ca098ff921201554726367d2be8c804a7ff89ccf285ebc57dff8ae4c4"
    "4b"
    "9c19ac4aa07fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b10a0c0";

// Builds the main network's genesis header by setting only the fields that differ from a default
// Header. It then checks that the defaults already hold the empty uncle and transaction roots,
// that the hash is the known genesis hash, and that the encoding decodes back to an equal header.
TEST(Header, MainnetGenesisHash) {
    Header g;
    g.stateRoot =
        *Hash::fromHex("d7f8974fb5ac78d9ac099b9ad5018bedc2ce0a72dad1827a1709da30580f0544");
    g.difficulty = uint256(0x400000000ull);
    g.gasLimit = 5000;
    g.extra = hex("11bbe8db4e347b4e8c937c1c8370e4b5ed33adb3db69cbdb7a38e1e50b1b82fa");
    g.nonce = BlockNonce::fromUint64(0x42);
    EXPECT_EQ(g.uncleHash, kEmptyUncleHash);
    EXPECT_EQ(g.txHash, kEmptyRootHash);
    EXPECT_EQ(g.hash().hex(), "0xd4e56740f876aef8c010b86a40d5f56745a118d0906a34e69aec8c0db1cb8fa3");
    auto back = Header::decodeExact(g.encode());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, g);
}

// The uncle hash of no uncles is the Keccak-256 of an empty RLP list, and the empty root is that
// of an empty RLP string.
TEST(Header, EmptyConstantsAreTheHashesTheyName) {
    EXPECT_EQ(kEmptyUncleHash, keccak256(hex("c0")));
    EXPECT_EQ(kEmptyRootHash, keccak256(hex("80")));
}

// Decodes the fixture and checks its hash, header fields, first transaction and senders. It then
// requires re-encoding to reproduce the input byte for byte, and the body to agree whether it is
// encoded through Body or directly through encodeBody.
TEST(Block, DecodesFixtureBlock) {
    Bytes enc = hex(kBlock);
    auto block = Block::decodeExact(enc);
    ASSERT_TRUE(block) << block.error().text();
    EXPECT_EQ(block->hash().hex(),
              "0xb14e9219792fbca4c6bc3e12e0cc9e119343e7bb447c1a8763e4ff3b0cd9b6ec");
    const Header& h = block->header();
    EXPECT_EQ(h.number, 1u);
    EXPECT_EQ(h.gasLimit, 0x2fefbau);
    EXPECT_EQ(h.gasUsed, 0xf618u);
    EXPECT_EQ(h.time, 0x59d77737u);
    EXPECT_EQ(h.difficulty, 0x020000);
    EXPECT_EQ(h.coinbase.hex(), "0x8888f1f195afa192cfee860698584c030f4c9db1");
    EXPECT_EQ(h.nonce.toUint64(), 0x25e2e55af4a7a17cull);
    ASSERT_EQ(block->transactions().size(), 3u);
    EXPECT_TRUE(block->uncles().empty());
    const Transaction& tx0 = block->transactions()[0];
    EXPECT_EQ(tx0.gas(), 0xc350);
    EXPECT_EQ(tx0.gasPrice(), 10);
    EXPECT_EQ(tx0.value(), 10);
    EXPECT_EQ(tx0.to()->hex(), "0x095e7baea6a6c7c4c2dfeb977efac326af552d87");
    // Every transaction of a valid block has a sender under the block's rules.
    for (const Transaction& tx : block->transactions())
        EXPECT_TRUE(Signer::homestead().sender(tx)) << tx.hash().hex();

    // The fixture's header has no withdrawals root, so Block::encode adds no trailing list and the
    // bytes must match exactly.
    EXPECT_EQ(block->encode(), enc);
    // The body the database keeps re-encodes to the same lists.
    Bytes body = block->body().encode();
    Bytes direct;
    block->encodeBody(direct);
    EXPECT_EQ(direct, body);
    auto back = Body::decodeExact(body);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->transactions.size(), 3u);
    // Rebuilding a block from its header and a decoded body must give the original bytes again.
    EXPECT_EQ(Block(h, std::move(*back)).encode(), enc);
}

// Uncles are encoded as full headers, so two copies of an edited header must come back field for
// field.
TEST(Block, UnclesRoundTrip) {
    Header parent;
    parent.number = 7;
    parent.extra = hex("abcdef");
    Header uncle = parent;
    uncle.number = 8;
    uncle.coinbase.bytes.fill(0x12);
    Block b(parent, {}, {uncle, uncle});
    auto back = Block::decodeExact(b.encode());
    ASSERT_TRUE(back);
    ASSERT_EQ(back->uncles().size(), 2u);
    EXPECT_EQ(back->uncles()[1], uncle);
    // The block hash comes from the header alone, so adding uncles leaves it equal to
    // parent.hash().
    EXPECT_EQ(back->hash(), parent.hash());
}

// Each case sets one more group of the optional header fields in fork order, and each encoding
// must be strictly longer than the one before.
TEST(Header, LaterFieldsRoundTripInOrder) {
    Header base;
    base.number = 9;
    base.extra = hex("01");
    struct Case {
        const char* name;
        int fields;  // how many of the later fields are set, in order
    };
    const Case cases[] = {{"before London", 0}, {"London", 1}, {"Shanghai", 2}, {"Cancun", 5}};
    size_t lastSize = 0;
    for (const auto& c : cases) {
        Header h = base;
        if (c.fields >= 1) h.baseFee = uint256(1000000007);
        if (c.fields >= 2) h.withdrawalsRoot = kEmptyRootHash;
        // The Cancun case adds three fields at once, bringing the count from 2 to 5.
        if (c.fields >= 5) {
            h.blobGasUsed = 0;
            h.excessBlobGas = 0;
            h.parentBeaconRoot = Hash();
        }
        const Bytes enc = h.encode();
        EXPECT_GT(enc.size(), lastSize) << c.name;
        lastSize = enc.size();
        auto back = Header::decodeExact(enc);
        ASSERT_TRUE(back) << c.name << ": " << back.error().text();
        EXPECT_EQ(*back, h) << c.name;
        // A Shanghai block carries an (empty) withdrawals list after its uncles.
        Block b(h, {}, {});
        // Blocks whose header has a withdrawals root get an empty withdrawals list from encode,
        // and decodeExact must accept it; earlier cases carry no such list.
        auto blockBack = Block::decodeExact(b.encode());
        ASSERT_TRUE(blockBack) << c.name << ": " << blockBack.error().text();
        EXPECT_EQ(blockBack->hash(), h.hash()) << c.name;
    }
}

TEST(Block, WithdrawalsAreRefused) {
    Header h;
    h.baseFee = uint256(7);
    h.withdrawalsRoot = kEmptyRootHash;
    // [header, [], [], [withdrawal]]: this chain makes no withdrawals.
    Bytes enc;
    // Built by hand because Block::encode only ever writes an empty withdrawals list.
    size_t m = rlp::beginList(enc);
    h.encode(enc);
    // Two empty lists: no transactions and no uncles.
    rlp::appendHeader(enc, true, 0);
    rlp::appendHeader(enc, true, 0);
    size_t w = rlp::beginList(enc);
    const Bytes withdrawal = hex("c480808080");
    enc.insert(enc.end(), withdrawal.begin(), withdrawal.end());
    rlp::endList(enc, w);
    rlp::endList(enc, m);
    auto got = Block::decodeExact(enc);
    ASSERT_FALSE(got);
    // decodeLists names the withdrawals in its error, so the message must mention them.
    EXPECT_NE(got.error().text().find("withdrawals"), std::string::npos) << got.error().text();
}

TEST(Block, MalformedEncodingsAreErrors) {
    Bytes good = hex(kBlock);
    Header h = Block::decodeExact(good)->header();

    // Wraps whatever the edit appends in one outer list, giving a header encoding with the chosen
    // fields.
    auto headerWith = [&](auto&& edit) {
        Bytes out;
        size_t m = rlp::beginList(out);
        edit(out);
        rlp::endList(out, m);
        return out;
    };
    // Writes the fifteen pre-London header fields from the fixture header, with the nonce and
    // bloom sizes chosen by the caller. A number of 0 means keep the fixture's number, so only a
    // nonzero override replaces it.
    auto fields = [&](Bytes& o, size_t nonceSize, size_t bloomSize, uint256 number = uint256(0)) {
        rlp::appendBytes(o, h.parentHash.view());
        rlp::appendBytes(o, h.uncleHash.view());
        rlp::appendBytes(o, h.coinbase.view());
        rlp::appendBytes(o, h.stateRoot.view());
        rlp::appendBytes(o, h.txHash.view());
        rlp::appendBytes(o, h.receiptHash.view());
        rlp::appendBytes(o, Bytes(bloomSize, 0));
        rlp::appendUint(o, h.difficulty);
        rlp::appendUint(o, number == 0 ? uint256(h.number) : number);
        rlp::appendUint(o, h.gasLimit);
        rlp::appendUint(o, h.gasUsed);
        rlp::appendUint(o, h.time);
        rlp::appendBytes(o, h.extra);
        rlp::appendBytes(o, h.mixDigest.view());
        rlp::appendBytes(o, Bytes(nonceSize, 0));
    };
    // Control case: with the right sizes the hand-built header decodes, so every failure below
    // comes from its single changed field.
    ASSERT_TRUE(Header::decodeExact(headerWith([&](Bytes& o) { fields(o, 8, 256); })));
    struct Case {
        const char* name;
        Bytes enc;
    };
    const Case cases[] = {
        {"nonce of 7 bytes", headerWith([&](Bytes& o) { fields(o, 7, 256); })},
        {"nonce of 9 bytes", headerWith([&](Bytes& o) { fields(o, 9, 256); })},
        {"bloom of 257 bytes", headerWith([&](Bytes& o) { fields(o, 8, 257); })},
        {"a field after the parent beacon root", headerWith([&](Bytes& o) {
             fields(o, 8, 256);
             rlp::appendUint(o, uint64_t{7});     // base fee
             rlp::appendBytes(o, Hash().view());  // withdrawals root
             rlp::appendUint(o, uint64_t{0});     // blob gas used
             rlp::appendUint(o, uint64_t{0});     // excess blob gas
             rlp::appendBytes(o, Hash().view());  // parent beacon root
             // An extra value after the parent beacon root, one field more than the longest
             // header.
             rlp::appendUint(o, uint64_t{0});
         })},
        {"withdrawals root of 5 bytes", headerWith([&](Bytes& o) {
             fields(o, 8, 256);
             rlp::appendUint(o, uint64_t{7});
             rlp::appendBytes(o, Bytes(5, 1));
         })},
        {"blob gas used without excess blob gas", headerWith([&](Bytes& o) {
             fields(o, 8, 256);
             rlp::appendUint(o, uint64_t{7});
             rlp::appendBytes(o, Hash().view());
             // Blob gas used given while excess blob gas is left out.
             rlp::appendUint(o, uint64_t{0});
         })},
        {"number above 64 bits",
         headerWith([&](Bytes& o) { fields(o, 8, 256, uint256(1) << 64); })},
    };
    for (const auto& c : cases) EXPECT_FALSE(Header::decodeExact(c.enc)) << c.name;

    // Whole blocks: cut short, trailing bytes, a bad transaction inside.
    Bytes cut(good.begin(), good.end() - 1);
    EXPECT_FALSE(Block::decodeExact(cut));
    Bytes trailing = good;
    // One more byte after a complete item; decodeExact must refuse leftovers.
    trailing.push_back(0x80);
    EXPECT_FALSE(Block::decodeExact(trailing));
    Bytes badTx;
    size_t m = rlp::beginList(badTx);
    h.encode(badTx);
    size_t t = rlp::beginList(badTx);
    // Transaction::fromItem must reject this item, and the block decode must fail with it.
    rlp::appendBytes(badTx, hex("01"));  // a byte string where a transaction belongs
    rlp::endList(badTx, t);
    size_t u = rlp::beginList(badTx);
    rlp::endList(badTx, u);
    rlp::endList(badTx, m);
    auto r = Block::decodeExact(badTx);
    ASSERT_FALSE(r);
    // decodeLists prefixes the error with the failing index, here the first transaction.
    EXPECT_NE(r.error().text().find("transaction 0"), std::string::npos) << r.error().text();
}

// The fork blocks here are out of order (DAO at 7 falls between Homestead and EIP-150); each check
// depends only on its own block. Every fork is active from its block on, and metropolisBlock stays
// absent.
TEST(ChainConfig, ForksActivateFromTheirBlock) {
    ChainConfig c;
    c.homesteadBlock = 5;
    c.eip150Block = 10;
    c.eip155Block = 10;
    c.eip158Block = 10;
    c.daoForkBlock = 7;
    // metropolisBlock absent: never active.
    struct Case {
        uint64_t n;
        bool homestead, dao, eip150, eip155, eip158, metropolis;
    };
    // The largest block number checks that forks stay active up to the top of the range.
    const Case cases[] = {
        {0, false, false, false, false, false, false},
        {4, false, false, false, false, false, false},
        {5, true, false, false, false, false, false},
        {7, true, true, false, false, false, false},
        {10, true, true, true, true, true, false},
        {~0ull, true, true, true, true, true, false},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(c.isHomestead(k.n), k.homestead) << k.n;
        EXPECT_EQ(c.isDAOFork(k.n), k.dao) << k.n;
        EXPECT_EQ(c.isEIP150(k.n), k.eip150) << k.n;
        EXPECT_EQ(c.isEIP155(k.n), k.eip155) << k.n;
        EXPECT_EQ(c.isEIP158(k.n), k.eip158) << k.n;
        EXPECT_EQ(c.isMetropolis(k.n), k.metropolis) << k.n;
        Rules r = c.rules(k.n);
        EXPECT_EQ(r.homestead, k.homestead);
        EXPECT_EQ(r.eip155, k.eip155);
        EXPECT_EQ(r.metropolis, k.metropolis);
    }
    // A fork block of 0 activates at genesis, and isByzantium follows isMetropolis.
    c.metropolisBlock = 0;
    EXPECT_TRUE(c.isByzantium(0));
    // Without a chain id the rules carry 0; once one is set, rules report it.
    EXPECT_EQ(c.rules(0).chainId, 0);
    c.chainId = uint256(1);
    EXPECT_EQ(c.rules(0).chainId, 1);
}

}  // namespace
}  // namespace ethlib::types
