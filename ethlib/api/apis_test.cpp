// The Ethereum service's entry list, and its namespaces besides eth: net, txpool, admin and
// debug, through the JSON-RPC server.

#include "ethlib/api/apis.hpp"
#include "ethlib/api/debug_api.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "ethlib/api/testing/rpc_node.hpp"
#include "ethlib/base/keccak.hpp"
#include "ethlib/base/rlp.hpp"

namespace ethlib::api {
namespace {

using namespace testing;

// Flattens entries to namespace and public flag, checking along the way that each carries version
// 1.0.
std::vector<std::pair<std::string, bool>> shape(const std::vector<rpc::ApiEntry>& entries) {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& e : entries) {
        EXPECT_EQ(e.version, "1.0");
        out.emplace_back(e.ns, e.isPublic);
    }
    return out;
}

// The expected list mirrors ethereumApis entry by entry; several entries share a namespace, so
// repeats are expected and order matters.
TEST(Apis, RegistrationOrderAndPublicFlags) {
    TestNode node;
    auto ctx = ApiContext::make(node.backend);
    using V = std::vector<std::pair<std::string, bool>>;
    EXPECT_EQ(shape(ethereumApis(ctx)), (V{{"eth", true},
                                           {"eth", true},
                                           {"eth", true},
                                           {"txpool", true},
                                           {"debug", true},
                                           {"debug", false},
                                           {"eth", true},
                                           {"personal", false},
                                           {"eth", true},
                                           {"eth", true},
                                           {"eth", true},
                                           {"admin", false},
                                           {"debug", true},
                                           {"debug", false},
                                           {"net", true}}));
    // Stops the filter system before the node goes away.
    ctx->stop();
}

// Each test gets a fresh node served through an RPC endpoint; node aliases it so tests can mine
// and send directly.
struct ServiceApis : ::testing::Test {
    RpcNode rpc;
    TestNode& node = rpc.node;
};

TEST_F(ServiceApis, MiningMethodsDoNotExist) {
    // None of these exist since the library does no mining; each must fail with the server's
    // not-found code and text.
    for (const char* m : {"eth_mining", "eth_getWork", "eth_submitWork", "eth_submitHashrate",
                          "miner_start", "miner_stop", "miner_setEtherbase"}) {
        auto e = rpc.err(m, json::array());
        EXPECT_EQ(e.code, rpc::kMethodNotFound) << m;
        EXPECT_EQ(e.message, std::string("The method ") + m + " does not exist/is not available");
    }
    // rpc_modules lists each namespace once with its version, including the server's own rpc
    // namespace.
    EXPECT_EQ(rpc.ok("rpc_modules"), (json{{"admin", "1.0"},
                                           {"debug", "1.0"},
                                           {"eth", "1.0"},
                                           {"net", "1.0"},
                                           {"personal", "1.0"},
                                           {"rpc", "1.0"},
                                           {"txpool", "1.0"}}));
}

TEST_F(ServiceApis, PublicEntriesOnly) {
    // An endpoint without a module list carries the public entries.
    auto server = std::make_shared<rpc::Server>();
    // An empty module list registers only entries marked public.
    ASSERT_TRUE(server->registerApis(ethereumApis(rpc.ctx), {}));
    rpc::Client client(server);
    EXPECT_TRUE(client.call("eth_blockNumber"));
    EXPECT_TRUE(client.call("net_version"));
    EXPECT_TRUE(client.call("debug_getBlockRlp", {0}));
    // Private namespaces answer as if the method did not exist, not with a permission error.
    EXPECT_EQ(client.callRpc("personal_listAccounts").error().code, rpc::kMethodNotFound);
    EXPECT_EQ(client.callRpc("admin_exportChain", {"/tmp/x"}).error().code, rpc::kMethodNotFound);
    // debug_preimage belongs to a private debug entry, so the debug namespace is only partly
    // reachable here.
    EXPECT_EQ(client.callRpc("debug_preimage", {Hash{}.hex()}).error().code, rpc::kMethodNotFound);
    server->stop();
}

TEST_F(ServiceApis, Net) {
    EXPECT_EQ(rpc.ok("net_listening"), true);
    EXPECT_EQ(rpc.ok("net_peerCount"), "0x0");
    // The default test config gives network id 1; a second node with 1337 shows the value comes
    // from config.
    EXPECT_EQ(rpc.ok("net_version"), "1");
    ApiConfig cfg;
    cfg.networkId = 1337;
    RpcNode other(cfg);
    EXPECT_EQ(other.ok("net_version"), "1337");
}

TEST_F(ServiceApis, TxPool) {
    const Address to = node.carol.address;
    // alice's nonce 0 is executable and goes to pending; nonce 2 leaves a gap at 1, so it queues;
    // bob's creation at nonce 0 is pending too, giving pending 2 and queued 1.
    auto p0 = node.tx(node.alice, 0, to, 5, {}, 21000, 7);
    auto q2 = node.tx(node.alice, 2, to, 6);
    auto create = node.tx(node.bob, 0, std::nullopt, 0, Bytes{0x00}, 60000, 3);
    for (const auto& t : {p0, q2, create}) ASSERT_TRUE(node.backend->sendTransaction(t));

    EXPECT_EQ(rpc.ok("txpool_status"), (json{{"pending", "0x2"}, {"queued", "0x1"}}));
    const std::string alice = checksumAddress(node.alice.address);
    const std::string bob = checksumAddress(node.bob.address);
    json inspect = rpc.ok("txpool_inspect");
    // Each summary names recipient, value, gas limit and gas price; a creation shows "contract
    // creation" in place of a recipient.
    EXPECT_EQ(inspect["pending"][alice]["0"],
              checksumAddress(to) + ": 5 wei + 21000 gas \xc3\x97 7 wei");
    EXPECT_EQ(inspect["pending"][bob]["0"], "contract creation: 0 wei + 60000 gas \xc3\x97 3 wei");
    // q2 used the helper's defaults, which show here as 100000 gas at 1 wei.
    EXPECT_EQ(inspect["queued"][alice]["2"],
              checksumAddress(to) + ": 6 wei + 100000 gas \xc3\x97 1 wei");
    json content = rpc.ok("txpool_content");
    EXPECT_EQ(content["pending"][alice]["0"]["hash"], p0.hash().hex());
    EXPECT_EQ(content["queued"][alice]["2"]["nonce"], "0x2");
    // A creation has a null to field in the full content.
    EXPECT_EQ(content["pending"][bob]["0"]["to"], nullptr);
}

TEST_F(ServiceApis, ExportChain) {
    // Two mined blocks plus genesis make the three blocks expected in the file.
    node.mine({node.tx(node.alice, 0, node.bob.address, 1)});
    node.mine({});
    // The pid in the name keeps parallel runs from sharing a file.
    const std::string path = ::testing::TempDir() + "/export-" + std::to_string(getpid()) + ".rlp";
    EXPECT_EQ(rpc.ok("admin_exportChain", {path}), true);
    std::ifstream in(path, std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    BytesView rest(file);
    std::vector<Hash> hashes;
    // The file has no framing: blocks are split by decoding one RLP item at a time and advancing
    // past its encoded length.
    while (!rest.empty()) {
        auto item = rlp::decodeFirst(rest);
        ASSERT_TRUE(item);
        auto block = types::Block::decodeExact(item->encoded);
        ASSERT_TRUE(block);
        hashes.push_back(block->hash());
        rest = rest.subspan(item->encoded.size());
    }
    ASSERT_EQ(hashes.size(), 3u);
    // Block n in the file must be canonical block n, so export starts at genesis and keeps order.
    for (uint64_t n = 0; n < 3; ++n) EXPECT_EQ(hashes[n], node.chain->canonicalHash(n));

    // An unopenable path gives the "cannot open" message built from errno.
    EXPECT_NE(
        rpc.err("admin_exportChain", {"/nonexistent-dir/chain.rlp"}).message.find("cannot open"),
        std::string::npos);
    // A .gz name is rejected before any file is touched.
    EXPECT_EQ(rpc.err("admin_exportChain", {path + ".gz"}).message,
              "compressed chain files are not supported in this build");
    // The file was removed above, so importing it fails with a server error.
    EXPECT_EQ(rpc.err("admin_importChain", {path}).code, rpc::kServerError);
}

TEST_F(ServiceApis, DebugChainInspection) {
    auto b = node.mine({node.tx(node.alice, 0, kLogger, 0, Bytes(32, 1))});
    // Both a JSON number and a hex string select block 1.
    EXPECT_EQ(rpc.ok("debug_getBlockRlp", {1}), toHex(b.block.encode(), false));
    EXPECT_EQ(rpc.ok("debug_getBlockRlp", {"0x1"}), toHex(b.block.encode(), false));
    EXPECT_EQ(rpc.err("debug_getBlockRlp", {9}).message, "block #9 not found");
    const std::string printed = rpc.ok("debug_printBlock", {1});
    EXPECT_NE(printed.find(b.block.hash().hex()), std::string::npos);
    EXPECT_NE(printed.find(b.block.transactions()[0].hash().hex()), std::string::npos);
    // The zero hash below 30000, then one more keccak per step: 30000 hashes once, 60000 twice.
    EXPECT_EQ(rpc.ok("debug_seedHash", {1}), Hash{}.hex());
    // Block 30000 does not exist on this chain, so the RPC call fails even though seedHash itself
    // computes a value.
    EXPECT_EQ(rpc.err("debug_seedHash", {30000}).message, "block #30000 not found");
    EXPECT_EQ(seedHash(29999), Hash{});
    EXPECT_EQ(seedHash(30000), keccak256(Hash{}.view()));
    EXPECT_EQ(seedHash(60000), keccak256(keccak256(Hash{}.view()).view()));
}

TEST_F(ServiceApis, DebugDumpBlockAndPreimage) {
    // The word 0x77 goes to the logger contract, whose dump shows it in storage slot zero.
    Bytes data(32, 0);
    data[31] = 0x77;
    node.mine({node.tx(node.alice, 0, kLogger, 0, data)});
    json dump = rpc.ok("debug_dumpBlock", {"0x1"});
    EXPECT_EQ(dump["root"], toHex(node.chain->currentBlock().header().stateRoot.view(), false));
    json logger = dump["accounts"][toHex(kLogger.view(), false)];
    EXPECT_EQ(logger["code"], toHex(loggerCode(), false));
    EXPECT_EQ(logger["nonce"], 0);
    EXPECT_EQ(logger["storage"][std::string(64, '0')], "77");
    json bob = dump["accounts"][toHex(node.bob.address.view(), false)];
    // Bob took no part in the block, so his balance stays at 100 ether.
    EXPECT_EQ(bob["balance"], (uint256(100) * kEther).toString());
    json genesis = rpc.ok("debug_dumpBlock", {"earliest"});
    // At genesis the logger has no storage yet.
    EXPECT_EQ(genesis["accounts"][toHex(kLogger.view(), false)]["storage"], json::object());
    // The pending block's state: the head's with the pending transactions run again.
    Bytes pendingWord(32, 0);
    pendingWord[31] = 0x88;
    node.pendingTxs = {node.tx(node.alice, 1, kLogger, 0, pendingWord)};
    json pending = rpc.ok("debug_dumpBlock", {"pending"});
    EXPECT_EQ(pending["accounts"][toHex(kLogger.view(), false)]["storage"][std::string(64, '0')],
              "88");
    // Alice's nonce is 2 in the pending state: one mined transaction plus one pending.
    EXPECT_EQ(pending["accounts"][toHex(node.alice.address.view(), false)]["nonce"], 2);

    // The state trie's path preimages: the address behind its hash.
    EXPECT_EQ(rpc.ok("debug_preimage", {keccak256(node.alice.address.view()).hex()}),
              node.alice.address.hex());
    EXPECT_EQ(rpc.err("debug_preimage", {Hash{}.hex()}).message, "preimage not found");
}

TEST_F(ServiceApis, DebugStorageRangeAt) {
    Bytes five(32, 0), six(32, 0);
    five[31] = 5;
    six[31] = 6;
    auto b = node.mine(
        {node.tx(node.alice, 0, kLogger, 0, five), node.tx(node.alice, 1, kLogger, 0, six)});
    const std::string hash = b.block.hash().hex();
    size_t keysBefore = 0;
    // Counts every key in the store first, to show later that rebuilding historic states wrote
    // nothing.
    ASSERT_TRUE(node.kv->forEachWithPrefix({}, [&](BytesView, BytesView) { return ++keysBefore; }));

    const std::string slot0 = keccak256(Hash{}.view()).hex();
    // Storage as it stands before transaction index in block b: index 0 is before both writes, 1
    // after the first, 2 after the second.
    auto at = [&](uint64_t index) {
        return rpc.ok("debug_storageRangeAt", {hash, index, kLogger.hex(), "0x", 10});
    };
    // Before either transaction the logger has no storage and no next page.
    EXPECT_EQ(at(0), (json{{"storage", json::object()}, {"nextKey", nullptr}}));
    // Entries are keyed by the hashed slot and carry the raw key and the 32-byte value.
    EXPECT_EQ(at(1)["storage"][slot0],
              (json{{"key", Hash{}.hex()}, {"value", uint256(5).toHash().hex()}}));
    EXPECT_EQ(at(2)["storage"][slot0]["value"], uint256(6).toHash().hex());

    // Paging through the storer's three genesis slots, in hashed-key order.
    json first = rpc.ok("debug_storageRangeAt", {hash, 0, kStorer.hex(), "0x", 2});
    ASSERT_EQ(first["storage"].size(), 2u);
    ASSERT_TRUE(first["nextKey"].is_string());
    json rest = rpc.ok("debug_storageRangeAt", {hash, 0, kStorer.hex(), first["nextKey"], 2});
    ASSERT_EQ(rest["storage"].size(), 1u);
    EXPECT_EQ(rest["nextKey"], nullptr);
    std::set<std::string> values;
    for (const json* page : {&first, &rest})
        for (auto& [k, v] : (*page)["storage"].items()) {
            // Every entry's map key must equal the keccak of its raw key.
            EXPECT_EQ(k, keccak256(decodeHash(v["key"])->view()).hex());
            values.insert(v["value"]);
        }
    EXPECT_EQ(values, (std::set<std::string>{uint256(50).toHash().hex(), uint256(60).toHash().hex(),
                                             uint256(70).toHash().hex()}));

    // Index 2, one past the last transaction, is allowed above; 3 is out of range.
    EXPECT_EQ(rpc.err("debug_storageRangeAt", {hash, 3, kLogger.hex(), "0x", 1}).message,
              "transaction index 3 out of range");
    EXPECT_EQ(rpc.err("debug_storageRangeAt", {Hash{}.hex(), 0, kLogger.hex(), "0x", 1}).message,
              "block " + Hash{}.hex() + " not found");
    // carol has no account in that state.
    EXPECT_EQ(rpc.err("debug_storageRangeAt", {hash, 0, node.carol.address.hex(), "0x", 1}).message,
              "account " + node.carol.address.hex() + " doesn't exist");

    // The rebuilt states went into an overlay: the chain's store is as it was.
    size_t keysAfter = 0;
    ASSERT_TRUE(node.kv->forEachWithPrefix({}, [&](BytesView, BytesView) { return ++keysAfter; }));
    EXPECT_EQ(keysAfter, keysBefore);
}

// A chain of a few blocks with transfers, a contract that logs and stores, and a revert, written
// out as a chain file.
struct ChainFile : ServiceApis {
    // A per-process file name, removed by TearDown.
    std::string path = ::testing::TempDir() + "/chain-" + std::to_string(getpid()) + ".rlp";
    std::vector<types::Block> blocks;  // 1..n

    void SetUp() override {
        Bytes word(32, 0);
        word[31] = 9;
        // blocks keeps these in order, so blocks[0] is block 1.
        blocks.push_back(node.mine({node.tx(node.alice, 0, node.bob.address, 1000),
                                    node.tx(node.bob, 0, kLogger, 0, word)})
                             .block);
        blocks.push_back(node.mine({}).block);
        blocks.push_back(
            node.mine({node.tx(node.alice, 1, kReverter, 0), node.tx(node.alice, 2, kStorer, 5)})
                .block);
        // The export goes through the RPC, so the file holds genesis followed by these three
        // blocks.
        ASSERT_EQ(rpc.ok("admin_exportChain", {path}), true);
    }
    void TearDown() override { std::filesystem::remove(path); }

    // Overwrites the file with chosen blocks and no genesis, to build spoiled or gapped chain
    // files.
    void write(const std::vector<types::Block>& bs) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (const auto& b : bs) {
            const Bytes enc = b.encode();
            out.write(reinterpret_cast<const char*>(enc.data()), std::streamsize(enc.size()));
        }
    }
};

TEST_F(ChainFile, ImportOnAFreshNodeGivesTheSameHead) {
    RpcNode fresh;
    // The file's genesis is already present on a fresh node and is skipped; blocks 1 to 3 are
    // executed.
    EXPECT_EQ(fresh.ok("admin_importChain", {path}), true);
    EXPECT_EQ(fresh.node.chain->currentBlock().hash(), node.chain->currentBlock().hash());
    EXPECT_EQ(fresh.ok("eth_getBlockByNumber", {"latest", false})["hash"],
              blocks.back().hash().hex());
    // The imported blocks' transactions and receipts are readable.
    const Hash tx = blocks[0].transactions()[1].hash();
    EXPECT_EQ(fresh.ok("eth_getTransactionReceipt", {tx.hex()})["logs"].size(), 1u);
    // Importing again skips every block.
    EXPECT_EQ(fresh.ok("admin_importChain", {path}), true);
    EXPECT_EQ(fresh.node.chain->currentBlock().hash(), node.chain->currentBlock().hash());
    EXPECT_EQ(fresh.ok("debug_getBadBlocks"), json::array());
}

TEST_F(ChainFile, ImportStopsAtTheFirstBadBlock) {
    struct Case {
        const char* what;
        void (*spoil)(types::Header&);
        const char* reason;
    };
    // Each case spoils one header field of block 1 that only execution can check, which also
    // changes the block's hash.
    const Case cases[] = {
        {"state root", [](types::Header& h) { h.stateRoot = Hash{}; }, "invalid merkle root"},
        {"gas used", [](types::Header& h) { h.gasUsed += 1; }, "invalid gas used"},
        {"receipts root", [](types::Header& h) { h.receiptHash = Hash{}; }, "invalid receipt root"},
        {"bloom", [](types::Header& h) { h.bloom = types::Bloom{}; }, "invalid bloom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        types::Header h = blocks[0].header();
        c.spoil(h);
        // Only the first block is bad; import must stop there, so the later blocks are never
        // reached.
        const types::Block bad(h, blocks[0].transactions());
        write({bad, blocks[1], blocks[2]});

        // A fresh node per case keeps earlier cases' bad blocks out of debug_getBadBlocks.
        RpcNode fresh;
        const rpc::RpcError e = fresh.err("admin_importChain", {path});
        EXPECT_EQ(e.code, rpc::kServerError);
        EXPECT_TRUE(e.message.starts_with("invalid block #1 [" + bad.hash().hex() + "]: "))
            << e.message;
        EXPECT_NE(e.message.find(c.reason), std::string::npos) << e.message;
        // Nothing went in: the head stays at genesis.
        EXPECT_EQ(fresh.node.chain->currentBlock().number(), 0u);
        json badBlocks = fresh.ok("debug_getBadBlocks");
        ASSERT_EQ(badBlocks.size(), 1u);
        EXPECT_EQ(badBlocks[0]["hash"], bad.hash().hex());
        // The bad block is kept as its raw RLP, its decoded form and the reason text.
        EXPECT_EQ(badBlocks[0]["rlp"], hexData(bad.encode()));
        EXPECT_EQ(badBlocks[0]["block"]["number"], "0x1");
        EXPECT_NE(badBlocks[0]["reason"].get<std::string>().find(c.reason), std::string::npos);
    }
}

TEST_F(ChainFile, ImportRefusesWhatIsNotAChainFile) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // Plain text fails RLP decoding.
        out << "not rlp at all";
    }
    RpcNode fresh;
    EXPECT_EQ(fresh.err("admin_importChain", {path}).code, rpc::kServerError);
    // blocks[1] is block 2, whose parent, block 1, the fresh node lacks.
    write({blocks[1]});  // its parent is missing
    EXPECT_NE(fresh.err("admin_importChain", {path}).message.find("unknown ancestor"),
              std::string::npos);
    // A missing ancestor is not recorded as a bad block.
    EXPECT_EQ(fresh.ok("debug_getBadBlocks"), json::array());
    // A path that does not exist gives the open error.
    EXPECT_NE(fresh.err("admin_importChain", {path + "-missing"}).message.find("cannot open"),
              std::string::npos);
}

TEST_F(ChainFile, SetHeadRewindsAndTheChainCanGrowAgain) {
    const Hash laterTx = blocks[2].transactions()[0].hash();
    // Rewinding to block 1 drops blocks 2 and 3 with their transactions and the storer's balance.
    EXPECT_EQ(rpc.ok("debug_setHead", {"0x1"}), nullptr);
    EXPECT_EQ(rpc.ok("eth_blockNumber"), "0x1");
    EXPECT_EQ(rpc.ok("eth_getBlockByNumber", {"0x2", false}), nullptr);
    EXPECT_EQ(rpc.ok("eth_getTransactionByHash", {laterTx.hex()}), nullptr);
    EXPECT_EQ(rpc.ok("eth_getBalance", {kStorer.hex(), "latest"}), "0x0");
    // Setting the head to the current head or beyond is refused, with the message naming the head.
    EXPECT_NE(rpc.err("debug_setHead", {"0x1"}).message.find("the head is #1"), std::string::npos);
    EXPECT_NE(rpc.err("debug_setHead", {"0x5"}).message.find("the head is #1"), std::string::npos);

    // The dropped blocks can come back from the chain file.
    EXPECT_EQ(rpc.ok("admin_importChain", {path}), true);
    EXPECT_EQ(rpc.ok("eth_blockNumber"), "0x3");
    EXPECT_EQ(rpc.ok("eth_getTransactionByHash", {laterTx.hex()})["blockNumber"], "0x3");
}

TEST_F(ServiceApis, ChainDatabaseOfAnotherKind) {
    // The test node keeps its chain in memory: LevelDB's property and compaction calls are not
    // there to make.
    EXPECT_EQ(rpc.err("debug_chaindbProperty", {"leveldb.stats"}).message,
              "the chain database is not a LevelDB database");
    EXPECT_EQ(rpc.err("debug_chaindbCompact").message,
              "the chain database is not a LevelDB database");
}

}  // namespace
}  // namespace ethlib::api
