// The blockchain: the keys a block leaves in the chain database, the header rules on insertion, the
// replaceable validator, the recent transactions read without the database, whole-block import
// with a switch to a heavier branch, and a restart that reads back the head and its state.

#include "ethlib/core/blockchain.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "ethlib/base/hex.hpp"
#include "ethlib/base/rlp.hpp"
#include "ethlib/core/genesis.hpp"
#include "ethlib/core/testing/chain_maker.hpp"
#include "ethlib/db/chain_db.hpp"
#include "ethlib/kv/leveldb_store.hpp"
#include "ethlib/kv/memory_store.hpp"

namespace ethlib::core {
namespace {

using testing::ChainMaker;
using testing::TestAccount;

const uint256 kEther = uint256(1000000000000000000ull);

types::ChainConfig testConfig() {
    types::ChainConfig c;
    c.chainId = uint256(1337);
    c.homesteadBlock = 0;
    c.eip150Block = 0;
    c.eip155Block = 0;
    c.eip158Block = 0;
    return c;
}

struct ChainFixture : ::testing::Test {
    const TestAccount alice = TestAccount::fromSeed(1);
    const TestAccount bob = TestAccount::fromSeed(2);
    const types::Signer signer = types::Signer::eip155(uint256(1337));
    Genesis genesis;

    ChainFixture() {
        genesis.config = testConfig();
        genesis.gasLimit = 8000000;
        genesis.difficulty = uint256(131072);
        genesis.timestamp = 1000;
        genesis.alloc[alice.address].balance = uint256(100) * kEther;
        genesis.alloc[bob.address].balance = uint256(100) * kEther;
    }

    // A chain over `kv` with the fixture's genesis.
    std::unique_ptr<Blockchain> openChain(std::shared_ptr<db::KeyValueStore> kv) {
        auto setup = setupGenesisBlock(kv, &genesis);
        EXPECT_TRUE(setup) << setup.error().text();
        auto chain = Blockchain::open(kv, setup->config);
        EXPECT_TRUE(chain) << chain.error().text();
        return std::move(*chain);
    }

    types::Transaction pay(const TestAccount& from, uint64_t nonce, const Address& to,
                           uint64_t wei) {
        return from.transfer(signer, nonce, to, uint256(wei));
    }
};

// Accepts every block: the validator of a node whose blocks are ordered elsewhere.
struct AcceptAll : BlockValidator {
    Status validateBody(const types::Block&) override { return {}; }
    Status validateState(const types::Block&, const types::Header&, state::WorldState&,
                         std::span<const types::Receipt>, uint64_t) override {
        return {};
    }
};

TEST_F(ChainFixture, KeysOfAnInsertedBlock) {
    auto kv = std::make_shared<db::MemoryStore>();
    auto chain = openChain(kv);
    ChainMaker maker(*chain);
    maker.coinbase.bytes[19] = 0xcb;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(maker.add({}));
    const Address carol = TestAccount::fromSeed(3).address;
    auto built =
        maker.add({pay(alice, 0, carol, 1), pay(alice, 1, carol, 2), pay(bob, 0, carol, 3)});
    ASSERT_TRUE(built) << built.error().text();
    const types::Block& block = built->block;
    const Hash h = block.hash();
    ASSERT_EQ(block.number(), 5u);
    ASSERT_EQ(block.transactions().size(), 3u);

    const auto hashBytes = [](const Hash& x) { return Bytes(x.begin(), x.end()); };
    auto lookup = [&](uint64_t index) {
        Bytes v;
        size_t mark = rlp::beginList(v);
        rlp::appendBytes(v, h.view());
        rlp::appendUint(v, uint64_t{5});
        rlp::appendUint(v, index);
        rlp::endList(v, mark);
        return v;
    };
    const uint256 td =
        uint256(131072) + uint256(131072) * uint256(5);  // every block at the minimum
    const types::Transaction& third = block.transactions()[2];
    struct Key {
        const char* name;
        Bytes key;
        Bytes value;
    };
    const Key keys[] = {
        {"LastBlock", Bytes(db::keys::headBlock().begin(), db::keys::headBlock().end()),
         hashBytes(h)},
        {"LastHeader", Bytes(db::keys::headHeader().begin(), db::keys::headHeader().end()),
         hashBytes(h)},
        {"LastFast", Bytes(db::keys::headFast().begin(), db::keys::headFast().end()), hashBytes(h)},
        {"canonical 5", db::keys::canonical(5), hashBytes(h)},
        {"number of the hash", db::keys::number(h), Bytes{0, 0, 0, 0, 0, 0, 0, 5}},
        {"header", db::keys::header(5, h), block.header().encode()},
        {"body", db::keys::body(5, h),
         [&] {
             Bytes b;
             block.encodeBody(b);
             return b;
         }()},
        {"total difficulty", db::keys::td(5, h), rlp::encodeUint(td)},
        {"receipts", db::keys::receipts(5, h), types::encodeReceiptsForStorage(built->receipts)},
        {"transaction at index 2", hashBytes(third.hash()), third.encoded()},
        {"its position: [block hash, 5, 2]", db::keys::txLookup(third.hash()), lookup(2)},
        {"its receipt", db::keys::receipt(third.hash()), built->receipts[2].encodeStorage()},
    };
    for (const auto& k : keys) {
        auto v = kv->get(k.key);
        ASSERT_TRUE(v && v->has_value()) << k.name;
        EXPECT_EQ(toHex(**v), toHex(k.value)) << k.name;
    }
    // Every log-bloom level has the range of block 5; the state root is in the database.
    for (uint64_t level : db::kBloomLevels)
        EXPECT_TRUE(db::readMipmapBloom(*kv, level, 5)->has_value()) << level;
    EXPECT_TRUE(chain->stateAt(block.header().stateRoot));
    // The receipts carry what the storage form keeps.
    EXPECT_EQ(built->receipts[2].txHash, third.hash());
    EXPECT_EQ(built->receipts[2].cumulativeGasUsed, 3 * types::kTxGas);

    // The head and its state.
    EXPECT_EQ(chain->currentBlock().hash(), h);
    EXPECT_EQ(chain->currentTd(), td);
    auto s = chain->state();
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)->balance(carol), uint256(6));
    EXPECT_EQ((*s)->balance(maker.coinbase), uint256(5) * uint256(5) * kEther + uint256(3 * 21000));
    EXPECT_EQ(chain->blockByNumber(5)->hash(), h);
    EXPECT_EQ(chain->headerByNumber(3)->number, 3u);
    EXPECT_EQ(chain->blockByHash(h)->transactions().size(), 3u);
    EXPECT_FALSE(chain->blockByNumber(6));
}

TEST_F(ChainFixture, RecentTransactionsReadAsTheDatabaseHasThem) {
    // A contract that logs one word under one topic, so receipts carry logs.
    const Address logger = TestAccount::fromSeed(9).address;
    genesis.alloc[logger].balance = uint256(0);
    genesis.alloc[logger].code = *fromHex("602a60005260aa60206000a100");
    auto kv = std::make_shared<db::MemoryStore>();
    auto chain = openChain(kv);
    ChainMaker maker(*chain);
    types::TxFields call;
    call.nonce = uint256(1);
    call.gasPrice = uint256(1);
    call.gas = uint256(100000);
    call.to = logger;
    const types::Transaction logs = signer.sign(call, alice.key).value();
    ASSERT_TRUE(maker.add({pay(alice, 0, bob.address, 1)}));
    ASSERT_TRUE(maker.add({logs, pay(bob, 0, alice.address, 2)}));

    size_t withLogs = 0;
    for (uint64_t n = 1; n <= 2; ++n) {
        const types::Block block = *chain->blockByNumber(n);
        for (const auto& tx : block.transactions()) {
            SCOPED_TRACE(tx.hash().hex());
            auto recent = chain->recentTransaction(tx.hash());
            ASSERT_TRUE(recent);
            auto entry = db::readTxLookupEntry(*kv, tx.hash())->value();
            auto stored = db::readReceipt(*kv, tx.hash())->value();
            EXPECT_EQ(recent->block->hash(), entry.blockHash);
            EXPECT_EQ(recent->index, entry.index);
            EXPECT_EQ(toHex(recent->tx().encoded()), toHex(tx.encoded()));
            EXPECT_EQ(recent->receipt(), stored);
            withLogs += stored.logs.size();
        }
    }
    EXPECT_EQ(withLogs, 1u);
    EXPECT_FALSE(chain->recentTransaction(keccak256(toBytes("never sent"))));

    // A restarted node has none until blocks arrive: lookups go to the database.
    auto reopened = openChain(kv);
    EXPECT_FALSE(reopened->recentTransaction(logs.hash()));
}

TEST_F(ChainFixture, HeaderRulesOnInsertion) {
    auto kv = std::make_shared<db::MemoryStore>();
    auto chain = openChain(kv);
    ChainMaker maker(*chain);
    ASSERT_TRUE(maker.add({}, 1010));

    // A second block in the same second is refused, and nothing of it is stored.
    auto same = maker.add({pay(alice, 0, bob.address, 1)}, 1010);
    ASSERT_FALSE(same);
    EXPECT_EQ(same.error().text(), "timestamp equals parent's");
    EXPECT_EQ(chain->currentBlock().number(), 1u);
    EXPECT_FALSE(db::readCanonicalHash(*kv, 2)->has_value());
    EXPECT_FALSE(db::readTxLookupEntry(*kv, pay(alice, 0, bob.address, 1).hash())->has_value());

    // A block whose parent the chain does not know.
    auto built = maker.build(maker.nextHeader(), {});
    ASSERT_TRUE(built);
    types::Header orphan = built->first.block.header();
    orphan.parentHash = keccak256(toBytes("nobody"));
    auto& state = *built->second;
    EXPECT_EQ(chain->insertBlock(types::Block(orphan, types::Body{}), {}, state, 0).error().text(),
              "unknown ancestor");
    // A wrong gas limit.
    types::Header greedy = built->first.block.header();
    greedy.gasLimit *= 2;
    EXPECT_EQ(chain->insertBlock(types::Block(greedy, types::Body{}), {}, state, 0)
                  .error()
                  .text()
                  .rfind("invalid gas limit", 0),
              0u);
    // The built block itself goes in, once; inserting it again changes nothing.
    ASSERT_TRUE(chain->insertBlock(built->first.block, {}, state, 0));
    ASSERT_TRUE(chain->insertBlock(built->first.block, {}, state, 0));
    EXPECT_EQ(chain->currentBlock().hash(), built->first.block.hash());
}

TEST_F(ChainFixture, ValidatorCanBeReplaced) {
    auto kv = std::make_shared<db::MemoryStore>();
    auto chain = openChain(kv);
    ChainMaker maker(*chain);
    auto built = maker.build(maker.nextHeader(), {pay(alice, 0, bob.address, 5)});
    ASSERT_TRUE(built);
    auto& [good, state] = *built;
    // The same block with a receipts root that does not match its receipts.
    types::Header bad = good.block.header();
    bad.receiptHash = types::kEmptyRootHash;
    const types::Block tampered(bad, good.block.transactions());

    Status st = chain->insertBlock(tampered, good.receipts, *state, bad.gasUsed);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text().rfind("invalid receipt root hash", 0), 0u) << st.error().text();

    chain->setValidator(std::make_shared<AcceptAll>());
    ASSERT_TRUE(chain->insertBlock(tampered, good.receipts, *state, bad.gasUsed));
    EXPECT_EQ(chain->currentBlock().hash(), tampered.hash());
    // The header rules still hold with any validator.
    auto next = maker.build(maker.nextHeader(tampered.header().time), {});
    ASSERT_TRUE(next);
    EXPECT_EQ(chain->insertBlock(next->first.block, {}, *next->second, 0).error().text(),
              "timestamp equals parent's");
}

TEST_F(ChainFixture, ImportSwitchesToTheHeavierBranch) {
    // Source chains: `a` builds blocks 1..3, `c` shares block 1 and builds a longer branch.
    auto a = openChain(std::make_shared<db::MemoryStore>());
    auto c = openChain(std::make_shared<db::MemoryStore>());
    ChainMaker makeA(*a), makeC(*c);
    makeC.coinbase.bytes[0] = 0xcc;
    std::vector<types::Block> mainBranch, sideBranch;
    const types::Transaction onlyInMain = pay(alice, 0, bob.address, 7);
    const types::Transaction inBoth = pay(bob, 0, alice.address, 9);
    mainBranch.push_back(makeA.add({inBoth})->block);
    mainBranch.push_back(makeA.add({onlyInMain})->block);
    mainBranch.push_back(makeA.add({})->block);
    ASSERT_TRUE(c->importBlock(mainBranch[0]));
    const types::Transaction onlyInSide = pay(alice, 0, bob.address, 8);
    // 15 s after block 1: a block of its own with the same difficulty as the main branch's.
    sideBranch.push_back(makeC.add({onlyInSide}, mainBranch[0].header().time + 15)->block);
    for (int i = 0; i < 3; ++i) sideBranch.push_back(makeC.add({})->block);

    auto kv = std::make_shared<db::MemoryStore>();
    auto b = openChain(kv);
    for (const auto& blk : mainBranch) ASSERT_TRUE(b->importBlock(blk));
    EXPECT_EQ(b->currentBlock().hash(), mainBranch.back().hash());
    EXPECT_EQ(b->currentBlock().header().stateRoot, a->currentBlock().header().stateRoot);
    EXPECT_TRUE(db::readTxLookupEntry(*kv, onlyInMain.hash())->has_value());
    ASSERT_TRUE(b->recentTransaction(onlyInMain.hash()));
    EXPECT_EQ(b->recentTransaction(onlyInMain.hash())->block->hash(), mainBranch[1].hash());

    // The side branch: lighter while shorter, then heavier.
    ASSERT_TRUE(b->importBlock(sideBranch[0]));
    ASSERT_TRUE(b->importBlock(sideBranch[1]));
    EXPECT_EQ(b->currentBlock().hash(), mainBranch.back().hash()) << "equal weight keeps the head";
    // While the side branch is not canonical, BLOCKHASH on it follows its own parents.
    auto hashes = b->ancestorHashes(sideBranch[1].header());
    EXPECT_EQ(hashes(3), sideBranch[1].hash());
    EXPECT_EQ(hashes(2), sideBranch[0].hash());
    EXPECT_EQ(hashes(1), mainBranch[0].hash());
    EXPECT_EQ(hashes(4), Hash{});

    ASSERT_TRUE(b->importBlock(sideBranch[2]));
    EXPECT_EQ(b->currentBlock().hash(), sideBranch[2].hash());
    EXPECT_EQ(db::readCanonicalHash(*kv, 2)->value(), sideBranch[0].hash());
    EXPECT_EQ(db::readCanonicalHash(*kv, 3)->value(), sideBranch[1].hash());
    EXPECT_EQ(db::readHeadBlockHash(*kv)->value(), sideBranch[2].hash());
    // Transaction entries follow the canonical chain.
    EXPECT_FALSE(db::readTxLookupEntry(*kv, onlyInMain.hash())->has_value());
    EXPECT_FALSE(db::readReceipt(*kv, onlyInMain.hash())->has_value());
    EXPECT_FALSE(b->recentTransaction(onlyInMain.hash())) << "left the canonical chain";
    EXPECT_EQ(db::readTxLookupEntry(*kv, onlyInSide.hash())->value().blockHash,
              sideBranch[0].hash());
    EXPECT_EQ(db::readTxLookupEntry(*kv, inBoth.hash())->value().blockNumber, 1u);
    // Lookups by number follow the switch (the blocks just read are the recent ones); by hash
    // the replaced blocks are still there.
    EXPECT_EQ(b->headerByNumber(2)->hash(), sideBranch[0].hash());
    EXPECT_EQ(b->blockByNumber(3)->hash(), sideBranch[1].hash());
    EXPECT_EQ(b->blockByHash(mainBranch[1].hash())->transactions().size(), 1u);
    EXPECT_EQ(b->headerByHash(mainBranch[2].hash())->number, 3u);
    ASSERT_TRUE(b->importBlock(sideBranch[3]));
    EXPECT_EQ(b->currentBlock().header().stateRoot, c->currentBlock().header().stateRoot);

    // A block that does not run as its header says is refused.
    types::Header wrongRoot = makeA.nextHeader();
    auto built = makeA.build(wrongRoot, {});
    ASSERT_TRUE(built);
    types::Header h = built->first.block.header();
    h.stateRoot = keccak256(toBytes("elsewhere"));
    Status st = a->importBlock(types::Block(h, types::Body{}));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text().rfind("invalid merkle root", 0), 0u) << st.error().text();
}

TEST_F(ChainFixture, RewindingDropsTheBlocksAboveFromEveryLookup) {
    auto kv = std::make_shared<db::MemoryStore>();
    auto c = openChain(kv);
    ChainMaker make(*c);
    std::vector<types::Block> blocks;
    for (uint64_t i = 0; i < 3; ++i)
        blocks.push_back(make.add({pay(alice, i, bob.address, 1)})->block);
    // Read them all once, as clients do right after a block arrives.
    for (const auto& b : blocks) {
        ASSERT_TRUE(c->blockByHash(b.hash()));
        ASSERT_TRUE(c->recentTransaction(b.transactions()[0].hash()));
    }

    ASSERT_TRUE(c->setHead(1));
    EXPECT_EQ(c->headBlock()->hash(), blocks[0].hash());
    EXPECT_EQ(c->headNumber(), 1u);
    EXPECT_EQ(c->currentBlock().hash(), blocks[0].hash());
    for (size_t i = 1; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        const Hash h = blocks[i].hash();
        EXPECT_FALSE(c->headerByHash(h));
        EXPECT_FALSE(c->blockByHash(h));
        EXPECT_FALSE(c->headerByNumber(i + 1));
        EXPECT_FALSE(c->blockByNumber(i + 1));
        EXPECT_FALSE(c->recentTransaction(blocks[i].transactions()[0].hash()));
    }
    EXPECT_EQ(c->headerByNumber(1)->hash(), blocks[0].hash());

    // The dropped blocks can come back.
    ASSERT_TRUE(c->importBlock(blocks[1]));
    EXPECT_EQ(c->headBlock()->hash(), blocks[1].hash());
    EXPECT_EQ(c->headNumber(), 2u);
    EXPECT_EQ(c->blockByNumber(2)->hash(), blocks[1].hash());
}

TEST_F(ChainFixture, RestartReadsBackHeadAndState) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "chain-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const std::string path = tmpl + "/chaindata";
    Hash head;
    uint256 td;
    const Address carol = TestAccount::fromSeed(3).address;
    {
        std::shared_ptr<db::KeyValueStore> kv = db::openChainDatabase(path, 0, 0).value();
        auto chain = openChain(kv);
        ChainMaker maker(*chain);
        for (uint64_t n = 0; n < 3; ++n) ASSERT_TRUE(maker.add({pay(alice, n, carol, 100)}));
        head = chain->currentBlock().hash();
        td = chain->currentTd();
    }
    {
        std::shared_ptr<db::KeyValueStore> kv = db::openChainDatabase(path, 0, 0).value();
        // The node's start: the stored genesis and configuration are kept.
        auto setup = setupGenesisBlock(kv, nullptr);
        ASSERT_TRUE(setup);
        EXPECT_EQ(setup->config, testConfig());
        auto chain = Blockchain::open(kv, setup->config);
        ASSERT_TRUE(chain);
        EXPECT_EQ((*chain)->currentBlock().hash(), head);
        EXPECT_EQ((*chain)->currentBlock().number(), 3u);
        EXPECT_EQ((*chain)->currentTd(), td);
        auto s = (*chain)->state();
        ASSERT_TRUE(s);
        EXPECT_EQ((*s)->balance(carol), uint256(300));
        EXPECT_EQ((*s)->nonce(alice.address), 3u);
        // And it goes on from there.
        ChainMaker maker(**chain);
        ASSERT_TRUE(maker.add({pay(alice, 3, carol, 100)}));
        EXPECT_EQ((*chain)->currentBlock().number(), 4u);
    }
    std::filesystem::remove_all(tmpl);
}

TEST(NodeChain, StartOnTheChainDatabase) {
    // An empty database: the main network's genesis, and the layout version stored.
    auto empty = std::make_shared<db::MemoryStore>();
    auto mainnet = openNodeChain(empty);
    ASSERT_TRUE(mainnet) << mainnet.error().text();
    EXPECT_EQ((*mainnet)->currentBlock().hash(), kMainnetGenesisHash);
    EXPECT_EQ((*mainnet)->config().homesteadBlock, 1150000u);
    EXPECT_EQ(db::readDatabaseVersion(*empty)->value(), db::kBlockchainVersion);

    // After init with a genesis of its own: that chain and its configuration.
    auto kv = std::make_shared<db::MemoryStore>();
    Genesis g;
    g.config = testConfig();
    g.difficulty = uint256(131072);
    ASSERT_TRUE(setupGenesisBlock(kv, &g));
    auto own = openNodeChain(kv);
    ASSERT_TRUE(own);
    EXPECT_EQ((*own)->config(), testConfig());
    EXPECT_NE((*own)->currentBlock().hash(), kMainnetGenesisHash);

    // A database of another layout version is refused, naming both versions.
    auto old = std::make_shared<db::MemoryStore>();
    db::WriteBatch b;
    db::writeDatabaseVersion(b, 2);
    ASSERT_TRUE(old->write(b));
    auto refused = openNodeChain(old);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("(2 / 3)"), std::string::npos) << refused.error().text();
    EXPECT_FALSE(db::readCanonicalHash(*old, 0)->has_value());
}

}  // namespace
}  // namespace ethlib::core
