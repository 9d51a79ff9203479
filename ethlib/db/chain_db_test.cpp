// The chain database layout: the exact bytes of every key, values that read back as written, the
// log-bloom ranges, the layout version check, and damaged values reported as errors.

#include "ethlib/db/chain_db.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "ethlib/base/hex.hpp"
#include "ethlib/base/keccak.hpp"
#include "ethlib/base/rlp.hpp"
#include "ethlib/kv/memory_store.hpp"

namespace ethlib::db {
namespace {

// Copies the characters of the text as raw bytes, with no terminator, to build expected keys and
// values.
Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}
// The input must be valid hex, because the parsed result is dereferenced without a check; the
// tests pass only literals they wrote.
Bytes hex(std::string_view s) {
    return *fromHex(s);
}
// Each label gives its own fixed 32-byte hash, so the tests can name their hashes by words.
Hash hashOf(std::string_view s) {
    return keccak256(text(s));
}

// Keys are compared as hex strings so that a failing case prints both keys readably, tagged with
// its name.
TEST(ChainDbKeys, Layout) {
    const Hash h = hashOf("block");
    const Bytes hb(h.begin(), h.end());
    // num8 of block 5 is eight big-endian bytes: seven zeros, then 05.
    const Bytes num5 = hex("0000000000000005");
    struct Case {
        const char* name;
        Bytes key;
        Bytes want;
    };
    // The bloom cases work out as follows. 123456 at level 1000 falls in the range that starts at
    // 123000, written 01e078. At level 1000000 it falls in the range that starts at 0, which adds
    // no bytes after the level. 50000 at level 50000 starts its own range, written c350. The last
    // case uses eight distinct bytes to check that the most significant byte comes first.
    const Case cases[] = {
        {"head header", Bytes(keys::headHeader().begin(), keys::headHeader().end()),
         text("LastHeader")},
        {"head block", Bytes(keys::headBlock().begin(), keys::headBlock().end()),
         text("LastBlock")},
        {"head fast", Bytes(keys::headFast().begin(), keys::headFast().end()), text("LastFast")},
        {"version", Bytes(keys::version().begin(), keys::version().end()),
         text("BlockchainVersion")},
        {"header", keys::header(5, h), concat(text("h"), num5, hb)},
        {"td", keys::td(5, h), concat(text("h"), num5, hb, text("t"))},
        {"canonical", keys::canonical(5), concat(text("h"), num5, text("n"))},
        {"number", keys::number(h), concat(text("H"), hb)},
        {"body", keys::body(5, h), concat(text("b"), num5, hb)},
        {"receipts", keys::receipts(5, h), concat(text("r"), num5, hb)},
        {"tx lookup", keys::txLookup(h), concat(hb, hex("01"))},
        {"receipt", keys::receipt(h), concat(text("receipts-"), hb)},
        {"preimage", keys::preimage(h), concat(text("secure-key-"), hb)},
        {"config", keys::config(h), concat(text("ethereum-config-"), hb)},
        // level 8 bytes big-endian, then the range start as the shortest big-endian string
        {"bloom 1000 of 123456", keys::bloom(1000, 123456),
         concat(text("mipmap-log-bloom-"), hex("00000000000003e8"), hex("01e078"))},
        {"bloom 1000000 of 123456", keys::bloom(1000000, 123456),
         concat(text("mipmap-log-bloom-"), hex("00000000000f4240"))},
        {"bloom 50000 of 50000", keys::bloom(50000, 50000),
         concat(text("mipmap-log-bloom-"), hex("000000000000c350"), hex("c350"))},
        {"canonical of a large number", keys::canonical(0x0102030405060708ull),
         concat(text("h"), hex("0102030405060708"), text("n"))},
    };
    for (const auto& c : cases) EXPECT_EQ(toHex(c.key), toHex(c.want)) << c.name;
}

// Only the nonce changes between calls, so the three transactions of makeBlock differ from each
// other.
types::Transaction makeTx(uint64_t nonce) {
    types::TxFields f;
    f.nonce = uint256(nonce);
    f.gasPrice = uint256(1);
    f.gas = uint256(21000);
    // The first 20 bytes of a hash give a fixed recipient address.
    f.to = Address::fromView(hashOf("to").view().subspan(0, 20));
    f.value = uint256(7);
    return types::Transaction::make(f, uint256(27), uint256(1), uint256(2));
}

// Each receipt carries one log under the given topic, so different topics give blooms that can be
// told apart.
types::Receipt makeReceipt(const types::Transaction& tx, uint64_t cumulative,
                           std::string_view topic) {
    types::Receipt r;
    r.status = true;
    r.cumulativeGasUsed = cumulative;
    r.txHash = tx.hash();
    r.gasUsed = 21000;
    types::Log l;
    l.address = Address::fromView(hashOf("emitter").view().subspan(0, 20));
    l.topics = {hashOf(topic)};
    l.data = text("data");
    l.blockNumber = 5;
    l.txHash = tx.hash();
    r.logs = {l};
    // The bloom is derived from the logs, so the mipmap test can rebuild the expected value with
    // logsBloom.
    r.bloom = types::logsBloom(r.logs);
    return r;
}

// Block 5 with three transactions.
types::Block makeBlock() {
    // The tests address every record of this block by number 5 and the hash of this header.
    types::Header h;
    h.number = 5;
    h.parentHash = hashOf("parent");
    h.difficulty = uint256(131072);
    h.gasLimit = 3141592;
    h.time = 1500000000;
    return types::Block(h, {makeTx(0), makeTx(1), makeTx(2)});
}

// One batch writes every kind of record for the block, then each reader is checked against what
// was written.
TEST(ChainDb, ValuesReadBackAsWritten) {
    MemoryStore kv;
    const types::Block block = makeBlock();
    const Hash hash = block.hash();
    std::vector<types::Receipt> receipts;
    // Each transaction uses 21000 gas, so the cumulative totals are 21000, 42000 and 63000.
    for (size_t i = 0; i < 3; ++i)
        receipts.push_back(makeReceipt(block.transactions()[i], 21000 * (i + 1), "t"));

    WriteBatch b;
    writeBlock(b, block);
    writeTd(b, hash, 5, uint256(999999));
    writeReceipts(b, hash, 5, receipts);
    writeReceiptEntries(b, receipts);
    writeTxLookupEntries(b, block);
    writeCanonicalHash(b, 5, hash);
    writeHeadHeaderHash(b, hash);
    writeHeadBlockHash(b, hash);
    writeHeadFastBlockHash(b, hash);
    // The config is keyed by the block's hash; any hash works as the genesis key for the round
    // trip.
    writeChainConfigJson(b, hash, "{\"chainId\":1}");
    writePreimages(b, {{hashOf("k"), text("preimage")}});
    // None of these records is in the store until the batch is applied here.
    ASSERT_TRUE(kv.write(b));

    EXPECT_EQ(readHeadHeaderHash(kv)->value(), hash);
    EXPECT_EQ(readHeadBlockHash(kv)->value(), hash);
    EXPECT_EQ(readHeadFastBlockHash(kv)->value(), hash);
    EXPECT_EQ(readCanonicalHash(kv, 5)->value(), hash);
    // Number 6 has no canonical entry, so the read gives an empty optional, not an error.
    EXPECT_FALSE(readCanonicalHash(kv, 6)->has_value());
    // "H" + hash holds num8(5)
    EXPECT_EQ(toHex(kv.get(keys::number(hash))->value()), "0x0000000000000005");
    EXPECT_EQ(readHeaderNumber(kv, hash)->value(), 5u);
    EXPECT_EQ(readHeader(kv, hash, 5)->value(), block.header());
    // readBlock needs both the header and the body, and writeBlock wrote both.
    auto stored = readBlock(kv, hash, 5);
    ASSERT_TRUE(stored && stored->has_value());
    EXPECT_EQ((*stored)->hash(), hash);
    ASSERT_EQ((*stored)->transactions().size(), 3u);
    EXPECT_EQ((*stored)->transactions()[2].hash(), block.transactions()[2].hash());
    EXPECT_EQ(readTd(kv, hash, 5)->value(), uint256(999999));
    EXPECT_EQ(readReceipts(kv, hash, 5)->value(), receipts);
    EXPECT_EQ(readReceipt(kv, block.transactions()[1].hash())->value(), receipts[1]);
    EXPECT_EQ(readChainConfigJson(kv, hash)->value(), "{\"chainId\":1}");
    EXPECT_EQ(readPreimage(kv, hashOf("k"))->value(), text("preimage"));

    // The transaction at index 2 of block 5: its bytes under its hash, and hash + 01 holding the
    // RLP list [block hash, 5, 2].
    const types::Transaction& tx = block.transactions()[2];
    EXPECT_EQ(kv.get(tx.hash().view())->value(), tx.encoded());
    Bytes want;
    size_t mark = rlp::beginList(want);
    rlp::appendBytes(want, hash.view());
    rlp::appendUint(want, uint64_t{5});
    rlp::appendUint(want, uint64_t{2});
    rlp::endList(want, mark);
    EXPECT_EQ(kv.get(keys::txLookup(tx.hash()))->value(), want);
    // The decoded entry matches the raw RLP list checked just above.
    EXPECT_EQ(readTxLookupEntry(kv, tx.hash())->value(), (TxLookupEntry{hash, 5, 2}));
    EXPECT_EQ(readTransaction(kv, tx.hash())->value().hash(), tx.hash());

    // Nothing stored reads as absent, not as an error.
    const Hash other = hashOf("other");
    EXPECT_FALSE(readHeader(kv, other, 5)->has_value());
    EXPECT_FALSE(readBlock(kv, other, 5)->has_value());
    EXPECT_FALSE(readTd(kv, other, 5)->has_value());
    EXPECT_FALSE(readTxLookupEntry(kv, other)->has_value());
    EXPECT_FALSE(readChainConfigJson(kv, other)->has_value());

    // Deletes also go through a batch and take effect only when it is written.
    WriteBatch d;
    deleteTxLookupEntries(d, tx.hash());
    deleteReceiptEntry(d, tx.hash());
    deleteCanonicalHash(d, 5);
    ASSERT_TRUE(kv.write(d));
    // deleteTxLookupEntries removes both the hash + 01 entry and the transaction under its bare
    // hash, as this read and the next one show.
    EXPECT_FALSE(readTxLookupEntry(kv, tx.hash())->has_value());
    EXPECT_FALSE(readTransaction(kv, tx.hash())->has_value());
    EXPECT_FALSE(readReceipt(kv, tx.hash())->has_value());
    EXPECT_FALSE(readCanonicalHash(kv, 5)->has_value());
}

// Checks that blocks falling in the same range merge their blooms, both across batches and within
// one batch.
TEST(ChainDb, MipmapBloomsMergeBlocksOfOneRange) {
    MemoryStore kv;
    const types::Block block = makeBlock();
    const auto r1 = makeReceipt(block.transactions()[0], 21000, "one");
    const auto r2 = makeReceipt(block.transactions()[1], 21000, "two");

    WriteBatch b;
    // The first block's batch is applied before the second batch is built, so the later calls read
    // its ranges from the store.
    ASSERT_TRUE(writeMipmapBlooms(kv, b, 1500, std::vector{r1}));
    ASSERT_TRUE(kv.write(b));
    // Two blocks in one batch: the second merges with the first's pending ranges.
    WriteBatch b2;
    // b2 is not applied between the two calls below, so pending carries the ranges merged for
    // block 1999 into the call for block 2000.
    std::map<Bytes, types::Bloom> pending;
    ASSERT_TRUE(writeMipmapBlooms(kv, b2, 1999, std::vector{r2}, &pending));
    ASSERT_TRUE(writeMipmapBlooms(kv, b2, 2000, std::vector{r2}, &pending));
    ASSERT_TRUE(kv.write(b2));

    const types::Bloom one = types::logsBloom(r1.logs), two = types::logsBloom(r2.logs);
    types::Bloom both = one;
    both |= two;
    // Blocks 1500 and 1999 share [1000, 2000) at level 1000 and [0, ...) at the larger levels;
    // block 2000 opens [2000, 3000).
    EXPECT_EQ(readMipmapBloom(kv, 1000, 1500)->value(), both);
    EXPECT_EQ(readMipmapBloom(kv, 1000, 2000)->value(), two);
    // At each of these levels, blocks 1500, 1999 and 2000 all lie in the range that starts at 0.
    for (uint64_t level : {50000ull, 100000ull, 500000ull, 1000000ull})
        EXPECT_EQ(readMipmapBloom(kv, level, 0)->value(), both) << level;
    // No block was written in [5000, 6000), so that range is absent rather than empty.
    EXPECT_FALSE(readMipmapBloom(kv, 1000, 5000)->has_value());
}

// Each case gets a fresh store, so a version written for one case cannot reach the next.
TEST(ChainDb, VersionCheck) {
    struct Case {
        const char* name;
        std::optional<uint64_t> stored;
        bool ok;
    };
    const Case cases[] = {{"absent counts as 0", std::nullopt, true},
                          {"current", 3, true},
                          {"older", 2, false},
                          {"newer", 4, false}};
    for (const auto& c : cases) {
        MemoryStore kv;
        if (c.stored) {
            WriteBatch b;
            writeDatabaseVersion(b, *c.stored);
            ASSERT_TRUE(kv.write(b));
        }
        Status st = checkDatabaseVersion(kv);
        EXPECT_EQ(st.ok(), c.ok) << c.name;
        if (c.ok) {
            // RLP of 3 under "BlockchainVersion".
            EXPECT_EQ(toHex(kv.get(keys::version())->value()), "0x03") << c.name;
        } else {
            const std::string& m = st.error().text();
            // For the older case the message must contain "2" before its first "3", the current
            // version; the newer case checks "4" the same way.
            const auto have = m.find(std::to_string(*c.stored));
            EXPECT_NE(have, std::string::npos) << m;
            EXPECT_LT(have, m.find('3')) << "stored version first: " << m;
            // The refused database is left as it was.
            EXPECT_EQ(readDatabaseVersion(kv)->value(), *c.stored);
        }
    }
}

// Every value below is stored as raw bytes with the wrong shape, and each reader must report an
// error instead of absence.
TEST(ChainDb, DamagedValuesAreErrors) {
    MemoryStore kv;
    const Hash h = hashOf("x");
    // Two bytes, where a 32-byte hash is expected.
    ASSERT_TRUE(kv.put(keys::headBlock(), hex("0102")));
    // Four bytes, where num8 needs eight.
    ASSERT_TRUE(kv.put(keys::number(h), hex("00000005")));
    // An empty RLP list, where a header list is expected.
    ASSERT_TRUE(kv.put(keys::header(5, h), hex("c0")));
    // An RLP list, where an RLP integer is expected.
    ASSERT_TRUE(kv.put(keys::td(5, h), hex("c0")));
    // A list of three empty lists, where a body is the two-item list [transactions, uncles].
    ASSERT_TRUE(kv.put(keys::body(5, h), hex("c3c0c0c0")));
    // A list holding one empty list, which does not decode as a receipt.
    ASSERT_TRUE(kv.put(keys::receipts(5, h), hex("c1c0")));
    // A list of three small integers, where the first item should be a 32-byte block hash.
    ASSERT_TRUE(kv.put(keys::txLookup(h), hex("c3010203")));
    // One byte, where a whole bloom is expected.
    ASSERT_TRUE(kv.put(keys::bloom(1000, 0), hex("00")));
    ASSERT_TRUE(kv.put(keys::version(), hex("c0")));

    EXPECT_FALSE(readHeadBlockHash(kv));
    EXPECT_FALSE(readHeaderNumber(kv, h));
    EXPECT_FALSE(readHeader(kv, h, 5));
    EXPECT_FALSE(readTd(kv, h, 5));
    EXPECT_FALSE(readBody(kv, h, 5));
    EXPECT_FALSE(readReceipts(kv, h, 5));
    EXPECT_FALSE(readTxLookupEntry(kv, h));
    EXPECT_FALSE(readMipmapBloom(kv, 1000, 0));
    // A version that does not decode fails the check, instead of counting as absent and passing as
    // 0.
    EXPECT_FALSE(checkDatabaseVersion(kv));
}

// A cache of 0 is raised to 16 MB, which gives 8 MB of block cache and a 4 MB write buffer; 0
// handles are raised to kMinHandles. With 1024 MB the block cache is 512 MB, and 500 handles stay
// as given.
TEST(ChainDb, OpenCreatesTheDirectoryWithMinimumSettings) {
    const LevelDbOptions small = chainDatabaseOptions(0, 0);
    EXPECT_EQ(small.blockCacheBytes, 8u << 20);
    EXPECT_EQ(small.writeBufferBytes, 4u << 20);
    EXPECT_EQ(small.maxOpenFiles, kMinHandles);
    const LevelDbOptions big = chainDatabaseOptions(1024, 500);
    EXPECT_EQ(big.blockCacheBytes, 512u << 20);
    EXPECT_EQ(big.maxOpenFiles, 500);

    // mkdtemp replaces XXXXXX in place with a unique name and creates that directory.
    std::string tmpl = (std::filesystem::temp_directory_path() / "chaindb-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    // The two directories below the temporary one do not exist yet, so the open must create them.
    const std::string path = tmpl + "/brivane/chaindata";
    {
        // The store closes at the end of this block, which lets the next block reopen the
        // database.
        auto store = openChainDatabase(path, 0, 0);
        ASSERT_TRUE(store) << store.error().text();
        // Written straight to the store, not through a batch, so the reopened store must find it
        // on disk.
        ASSERT_TRUE((*store)->put(keys::headBlock(), hashOf("h").view()));
    }
    {
        auto store = openChainDatabase(path, 0, 0);
        ASSERT_TRUE(store);
        EXPECT_EQ(readHeadBlockHash(**store)->value(), hashOf("h"));
        // A second opener of the same database is refused while it is open.
        auto again = openChainDatabase(path, 0, 0);
        EXPECT_FALSE(again);
    }
    // Removes the temporary directory and everything the database created in it.
    std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace ethlib::db
