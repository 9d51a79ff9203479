// The genesis file decoder (what it accepts and every rejection) and the genesis set-up with its
// outcomes, including the keys block 0 leaves in the chain database.

#include "ethlib/core/genesis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

#include "ethlib/core/chain_config_json.hpp"
#include "ethlib/db/chain_db.hpp"
#include "ethlib/kv/memory_store.hpp"
#include "ethlib/state/world_state.hpp"
#include "log/root.hpp"

namespace ethlib::core {
namespace {

// An unprefixed 40-digit address. Tests use it as the alloc key and, with "0x" added, as the
// coinbase; extra digits or a missing prefix turn it into a rejection case.
constexpr const char* kAddr = "7df9a875a174b3bc565e6424a0050ebc1b2d1d82";

// A valid genesis with `extra` spliced in as further top-level members (later keys win).
std::string genesisWith(const std::string& extra = "") {
    // The base genesis has chainId 15, Homestead at 0, difficulty 0x400 (1024), gas limit
    // 0x2100000 and one account holding 300000. Extra members are appended after "alloc", so an
    // appended key overrides the base one; an appended "alloc", for example, replaces the whole
    // account map. An empty `extra` adds no trailing comma.
    return std::string(R"({"config":{"chainId":15,"homesteadBlock":0},"difficulty":"0x400",)") +
           R"("gasLimit":"0x2100000","alloc":{")" + kAddr + R"(":{"balance":"300000"}})" +
           (extra.empty() ? "" : "," + extra) + "}";
}

TEST(GenesisDecoder, Rejections) {
    struct Case {
        std::string json;
        std::string error;
    };
    // A null gasLimit counts as missing. "18446744073709551616" is 2^64, one past 64 bits, and
    // "0x1" followed by 64 zeros is 2^256, one past 256 bits. A trailing newline makes a quantity
    // invalid. Genesis quantities must be JSON strings, while configuration fork blocks must be
    // JSON integers, so the same mistake gets opposite messages in the two places.
    const Case cases[] = {
        // Missing required fields: only the first, in the order gasLimit, difficulty, alloc.
        {"{}", "missing required field 'gasLimit' for Genesis"},
        {R"({"difficulty":"1","alloc":{}})", "missing required field 'gasLimit' for Genesis"},
        {R"({"gasLimit":"1","alloc":{}})", "missing required field 'difficulty' for Genesis"},
        {R"({"gasLimit":"1","difficulty":"1"})", "missing required field 'alloc' for Genesis"},
        {R"({"gasLimit":null,"difficulty":"1","alloc":{}})",
         "missing required field 'gasLimit' for Genesis"},
        {genesisWith(R"("alloc":{"0x)" + std::string(kAddr) + R"(":{"nonce":"1"}})"),
         "missing required field 'balance' for GenesisAccount"},
        {genesisWith(R"("alloc":{")" + std::string(kAddr) + R"(":null})"),
         "missing required field 'balance' for GenesisAccount"},
        // Quantities.
        {genesisWith(R"("gasLimit":5000)"),
         "cannot unmarshal number into Genesis.gasLimit of type quantity"},
        {genesisWith(R"("gasLimit":"abc")"), R"(invalid hex or decimal integer "abc")"},
        {genesisWith(R"("gasLimit":"0x")"), R"(invalid hex or decimal integer "0x")"},
        {genesisWith(R"("gasLimit":"-1")"), R"(invalid hex or decimal integer "-1")"},
        {genesisWith(R"("gasLimit":"18446744073709551616")"),
         R"(invalid hex or decimal integer "18446744073709551616")"},
        {genesisWith(R"("nonce":"0x10000000000000000")"),
         R"(invalid hex or decimal integer "0x10000000000000000")"},
        {genesisWith(R"("difficulty":"0x1)" + std::string(64, '0') + R"(")"),
         R"(invalid hex or decimal integer "0x1)" + std::string(64, '0') + R"(")"},
        {genesisWith(R"("timestamp":"1\n")"), R"(invalid hex or decimal integer "1\n")"},
        // Hex data and fixed-size values.
        {genesisWith(R"("extraData":"1234")"), "missing 0x prefix for hex data"},
        {genesisWith(R"("extraData":"0x123")"), "hex string has odd length"},
        {genesisWith(R"("extraData":"0xzz")"), "invalid hex"},
        {genesisWith(R"("extraData":12)"), "cannot unmarshal non-string as hex data"},
        {genesisWith(R"("mixHash":"0x1234")"), "hex string has length 4, want 64 for Hash"},
        {genesisWith(R"("parentHash":"")"), "hex string has length 0, want 64 for Hash"},
        {genesisWith(R"("coinbase":"0x)" + std::string(kAddr) + R"(00")"),
         "hex string has length 42, want 40 for Address"},
        {genesisWith(R"("coinbase":")" + std::string(kAddr) + R"(")"),
         "missing 0x prefix for hex data"},
        {genesisWith(R"("alloc":{"1234":{"balance":"1"}})"),
         "hex string has length 4, want 40 for UnprefixedAddress"},
        {genesisWith(R"("alloc":{")" + std::string(39, 'a') + R"(":{"balance":"1"}})"),
         "hex string has odd length"},
        {genesisWith(R"("alloc":{")" + std::string(kAddr) +
                     R"(":{"balance":"1","storage":{"0x01":"0x02"}}})"),
         "hex string has length 2, want 64 for Hash"},
        {genesisWith(R"("alloc":{")" + std::string(kAddr) + R"(":{"balance":"1","code":"60"}})"),
         "missing 0x prefix for hex data"},
        {genesisWith(R"("alloc":[])"), "cannot unmarshal array into Genesis.alloc of type object"},
        // The configuration.
        {genesisWith(R"("config":{"homesteadBlock":"5"})"),
         "cannot unmarshal string into ChainConfig.homesteadBlock of type integer"},
        {genesisWith(R"("config":{"eip150Block":1.5})"),
         "cannot unmarshal 1.5 into ChainConfig.eip150Block: not an integer"},
        {genesisWith(R"("config":{"daoForkBlock":-1})"),
         "negative value -1 for ChainConfig.daoForkBlock"},
        {genesisWith(R"("config":{"eip158Block":18446744073709551616})"),
         "value 18446744073709551616 for ChainConfig.eip158Block exceeds 64 bits"},
        {genesisWith(R"("config":{"daoForkSupport":"yes"})"),
         "cannot unmarshal string into ChainConfig.daoForkSupport of type bool"},
        {genesisWith(R"("config":{"eip150Hash":"0x12"})"),
         "hex string has length 2, want 64 for Hash"},
        {genesisWith(R"("config":[])"),
         "cannot unmarshal array into Genesis.config of type object"},
        // Not a genesis at all.
        {"[]", "cannot unmarshal array into the genesis of type object"},
    };
    // ASSERT_FALSE stops at the first case that decodes successfully, because error() would not be
    // usable on a success. The JSON is streamed so the failing case can be identified.
    for (const auto& c : cases) {
        auto g = decodeGenesisJson(c.json);
        ASSERT_FALSE(g) << c.json;
        EXPECT_EQ(g.error().text(), c.error) << c.json;
    }
    // Text that is not JSON is an error with the parser's description.
    for (const char* text : {"", "{", "{\"gasLimit\":}", "nul"})
        EXPECT_FALSE(decodeGenesisJson(text)) << text;
}

// A "0" gas limit decodes as 0, because the default is applied only when building the block. An
// empty timestamp string decodes as 0, and "0X" with a capital X is accepted as a hex prefix.
TEST(GenesisDecoder, Accepts) {
    // Keys in any letter case, unknown keys ignored, only the first JSON value read.
    auto g = decodeGenesisJson(
        R"({"CONFIG":{"CHAINID":7,"HomesteadBlock":null,"eip155block":3,"ethash":{},"clique":{"period":15,"epoch":30000},"unknown":1},)"
        R"("GasLimit":"0","DIFFICULTY":"131072","Nonce":"0x42","timestamp":"",)"
        R"("extradata":"0X11bb","mixhash":"0x)" +
        std::string(64, 'a') + R"(","Coinbase":"0x)" + std::string(kAddr) + R"(","alloc":{"0x)" +
        std::string(kAddr) + R"(":{"balance":"0x10","code":"0x6000","nonce":"7","storage":{"0x)" +
        std::string(63, '0') + R"(1":"0x)" + std::string(63, '0') +
        R"(2"}},)"
        R"("00000000000000000000000000000000000000aa":{"balance":""}},"whatever":[1,2]}
        this is not JSON and is never read)");
    ASSERT_TRUE(g) << g.error().text();
    ASSERT_TRUE(g->config);
    EXPECT_EQ(g->config->chainId, uint256(7));
    // "HomesteadBlock":null counts as absent, so the field stays unset even though the key is
    // present.
    EXPECT_FALSE(g->config->homesteadBlock);
    EXPECT_EQ(g->config->eip155Block, 3u);
    // An empty "ethash" object is enough to set the engine.
    EXPECT_TRUE(g->config->ethash);
    EXPECT_EQ(g->config->clique, (types::CliqueConfig{15, 30000}));
    EXPECT_EQ(g->gasLimit, 0u);
    EXPECT_EQ(g->difficulty, uint256(131072));
    EXPECT_EQ(g->nonce, 0x42u);
    EXPECT_EQ(g->timestamp, 0u);
    EXPECT_EQ(g->extraData, (Bytes{0x11, 0xbb}));
    EXPECT_EQ(g->mixHash, Hash::fromHex(std::string(64, 'a')).value());
    const Address a = Address::fromHex(kAddr).value();
    EXPECT_EQ(g->coinbase, a);
    // Two accounts are expected: kAddr, and the "...aa" account whose empty balance string is
    // accepted.
    ASSERT_EQ(g->alloc.size(), 2u);
    const GenesisAccount& acc = g->alloc.at(a);
    EXPECT_EQ(acc.balance, uint256(16));
    EXPECT_EQ(acc.code, (Bytes{0x60, 0x00}));
    EXPECT_EQ(acc.nonce, 7u);
    ASSERT_EQ(acc.storage.size(), 1u);
    // The storage key ends in 1 and maps to a value ending in 2; the value is compared as a number
    // through fromHash.
    EXPECT_EQ(uint256::fromHash(acc.storage.begin()->second), uint256(2));

    // The later of two keys that match wins; an alloc key with and without 0x names one address.
    auto twice = decodeGenesisJson(genesisWith(R"("gaslimit":"0x10","alloc":{")" +
                                               std::string(kAddr) + R"(":{"balance":"1"},"0x)" +
                                               std::string(kAddr) + R"(":{"balance":"2"}})"));
    ASSERT_TRUE(twice) << twice.error().text();
    // The appended "gaslimit":"0x10" matches the base "gasLimit" regardless of letter case and,
    // coming later, wins with 16.
    EXPECT_EQ(twice->gasLimit, 16u);
    // The plain and "0x" keys parse to the same Address, so the map keeps one entry: the later
    // one, with balance 2.
    ASSERT_EQ(twice->alloc.size(), 1u);
    EXPECT_EQ(twice->alloc.begin()->second.balance, uint256(2));

    // A genesis without "config" decodes; the set-up refuses it.
    auto noConfig = decodeGenesisJson(R"({"gasLimit":"1","difficulty":"1","alloc":{}})");
    ASSERT_TRUE(noConfig);
    // The decoder accepts a missing config; the refusal comes from setupGenesisBlock, which the
    // Outcomes test checks.
    EXPECT_FALSE(noConfig->config);
}

TEST(GenesisDecoder, ZeroGasLimitMeansTheDefault) {
    auto g = decodeGenesisJson(genesisWith(R"("gasLimit":"0")"));
    ASSERT_TRUE(g);
    // A scratch in-memory state database; genesisToBlock commits the accounts here to compute the
    // state root.
    auto db = std::make_shared<state::StateDatabase>(std::make_shared<db::MemoryStore>());
    auto block = genesisToBlock(*g, db);
    ASSERT_TRUE(block);
    // A gas limit of 0 becomes kGenesisGasLimit in block 0's header.
    EXPECT_EQ(block->header().gasLimit, kGenesisGasLimit);
}

TEST(Genesis, MainNetwork) {
    // Built into the program, and the same as the shared file.
    auto db = std::make_shared<state::StateDatabase>(std::make_shared<db::MemoryStore>());
    auto block = genesisToBlock(mainnetGenesis(), db);
    ASSERT_TRUE(block);
    // The built-in genesis must hash to the known main-network block 0, which confirms that every
    // field and all 8893 accounts feed the header correctly.
    EXPECT_EQ(block->hash(), kMainnetGenesisHash);
    EXPECT_EQ(mainnetGenesis().alloc.size(), 8893u);
    EXPECT_EQ(mainnetGenesis().config->homesteadBlock, 1150000u);
    EXPECT_EQ(mainnetGenesis().config->chainId, uint256(1));

    std::ifstream file(std::string(BRIVANE_SOURCE_DIR) + "/../shared/data/mainnet-genesis.json");
    // The file is optional, so the comparison below runs only where the shared data exists;
    // otherwise the test is skipped, not failed.
    if (!file) GTEST_SKIP() << "no shared data";
    std::stringstream text;
    text << file.rdbuf();
    auto fromFile = decodeGenesisJson(text.str());
    ASSERT_TRUE(fromFile);
    // The defaulted operator== compares every field, including each account's code, storage and
    // nonce.
    EXPECT_EQ(*fromFile, mainnetGenesis());
}

// Keeps the messages logged while it is installed.
struct LogCapture : brivane::log::Handler {
    // mu guards messages so that handle and saw can run on different threads.
    std::mutex mu;
    std::vector<std::string> messages;
    void handle(const brivane::log::Record& r) override {
        std::lock_guard lock(mu);
        messages.push_back(r.message);
    }
    // Returns true only for an exact, whole-message match.
    bool saw(const std::string& m) {
        std::lock_guard lock(mu);
        return std::find(messages.begin(), messages.end(), m) != messages.end();
    }
};

// Each test gets a fresh empty store and the base genesis. The log capture is installed as the
// root handler in SetUp and removed in TearDown, so later tests' records do not land here.
struct SetupFixture : ::testing::Test {
    std::shared_ptr<LogCapture> logs = std::make_shared<LogCapture>();
    void SetUp() override { brivane::log::setRootHandler(logs); }
    void TearDown() override { brivane::log::setRootHandler(nullptr); }

    std::shared_ptr<db::MemoryStore> kv = std::make_shared<db::MemoryStore>();
    Genesis genesis = decodeGenesisJson(genesisWith()).value();

    // Pretends the chain has grown to `number` (the set-up reads only the head's number).
    void setHead(uint64_t number) {
        // No header exists for this arbitrary hash. Only the head-header marker and its number
        // mapping are written, which is all the set-up reads.
        const Hash head = keccak256(toBytes("head"));
        db::WriteBatch b;
        db::writeHeadHeaderHash(b, head);
        b.put(db::keys::number(head), db::encodeNumber(number));
        // An ASSERT inside a void helper returns only from the helper, so the calling test carries
        // on.
        ASSERT_TRUE(kv->write(b));
    }
    types::ChainConfig storedConfig(const Hash& h) {
        // Reads and decodes the configuration JSON stored under block hash h; it assumes the entry
        // is present.
        return decodeChainConfigJson(db::readChainConfigJson(*kv, h)->value()).value();
    }
};

TEST_F(SetupFixture, WritesBlockZeroAndItsKeys) {
    // The store is empty and a genesis is given, so the custom-genesis path runs.
    auto r = setupGenesisBlock(kv, &genesis);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(logs->saw("Writing custom genesis block"));
    const Hash h = r->hash;
    EXPECT_EQ(r->config, *genesis.config);

    struct Key {
        const char* name;
        Bytes key;
        std::optional<Bytes> value;  // nullopt: must be absent
    };
    // Block 0's header RLP is read by hash and number 0; it is decoded further down to reach the
    // state root.
    const auto headerRlp = db::readHeaderRlp(*kv, h, 0)->value();
    // The number key holds 8 zero bytes, block number 0. The td value 0x82 0x04 0x00 is the RLP of
    // 1024, the genesis difficulty. The body 0xc2 0xc0 0xc0 is a list of two empty lists, and the
    // receipts 0xc0 are one empty list. The version and fast-head keys must not be written.
    const Key keys[] = {
        {"LastBlock", Bytes(db::keys::headBlock().begin(), db::keys::headBlock().end()),
         Bytes(h.begin(), h.end())},
        {"LastHeader", Bytes(db::keys::headHeader().begin(), db::keys::headHeader().end()),
         Bytes(h.begin(), h.end())},
        {"canonical 0", db::keys::canonical(0), Bytes(h.begin(), h.end())},
        {"number", db::keys::number(h), Bytes(8, 0)},
        {"total difficulty (the genesis difficulty)", db::keys::td(0, h), Bytes{0x82, 0x04, 0x00}},
        {"empty body", db::keys::body(0, h), Bytes{0xc2, 0xc0, 0xc0}},
        {"empty receipts", db::keys::receipts(0, h), Bytes{0xc0}},
        {"config", db::keys::config(h), toBytes(encodeChainConfigJson(*genesis.config))},
        {"no layout version before the node's first start",
         Bytes(db::keys::version().begin(), db::keys::version().end()), std::nullopt},
        {"no fast head", Bytes(db::keys::headFast().begin(), db::keys::headFast().end()),
         std::nullopt},
    };
    // ASSERT_TRUE checks that the read itself succeeded; its optional value is then compared, with
    // nullopt meaning the key is absent.
    for (const auto& k : keys) {
        auto v = kv->get(k.key);
        ASSERT_TRUE(v) << k.name;
        EXPECT_EQ(*v, k.value) << k.name;
    }
    // The header holds the state root of the allocated accounts, whose state is stored.
    auto header = types::Header::decodeExact(headerRlp).value();
    auto state =
        state::WorldState::open(std::make_shared<state::StateDatabase>(kv), header.stateRoot);
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)->balance(Address::fromHex(kAddr).value()), uint256(300000));
}

TEST_F(SetupFixture, Outcomes) {
    // The steps below share one store and depend on their order: each call sees what the earlier
    // ones wrote.
    const Hash h = setupGenesisBlock(kv, &genesis)->hash;

    // The same genesis again: the same hash, and its configuration replaces the stored one.
    Genesis same = genesis;
    // The configuration is not part of the header, so the hash stays the same. The head is still
    // block 0, so moving EIP-150 to 10 moves no fork the chain has passed.
    same.config->eip150Block = 10;
    auto again = setupGenesisBlock(kv, &same);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(again->hash, h);
    EXPECT_EQ(storedConfig(h).eip150Block, 10u);

    // Without a genesis, a chain of its own keeps its stored configuration.
    auto stored = setupGenesisBlock(kv, nullptr);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->hash, h);
    EXPECT_EQ(stored->config.eip150Block, 10u);

    // A genesis without a configuration is refused before anything else.
    Genesis bare = genesis;
    bare.config.reset();
    // The configuration check comes before any comparison with the stored block 0.
    EXPECT_EQ(setupGenesisBlock(kv, &bare).error().text(), "genesis has no chain configuration");

    // Another block 0: both hash prefixes.
    Genesis other = genesis;
    // A different timestamp changes the header and therefore the hash of block 0.
    other.timestamp = 1;
    // The other genesis is built on a scratch store, so kv stays untouched while its hash is
    // computed.
    auto scratch = std::make_shared<state::StateDatabase>(std::make_shared<db::MemoryStore>());
    const Hash otherHash = genesisToBlock(other, scratch)->hash();
    // The message shows the first 8 bytes of each hash in hex: the stored one first, then the new
    // one.
    EXPECT_EQ(setupGenesisBlock(kv, &other).error().text(),
              "database already contains an incompatible genesis block (have " +
                  toHex(BytesView(h.data(), 8), false) + ", new " +
                  toHex(BytesView(otherHash.data(), 8), false) + ")");
}

TEST_F(SetupFixture, StoredConfigurationChecks) {
    const Hash h = setupGenesisBlock(kv, &genesis)->hash;

    // Block 0 without its configuration (an interrupted write): the genesis's is written.
    ASSERT_TRUE(kv->del(db::keys::config(h)));
    ASSERT_TRUE(setupGenesisBlock(kv, &genesis));
    EXPECT_TRUE(logs->saw("Found genesis block without chain config"));
    EXPECT_EQ(storedConfig(h), *genesis.config);

    // A fork that moves across the head is refused once the chain has grown.
    setHead(20);
    Genesis moved = genesis;
    // Homestead moves from 0 to 5, both at or below the head, so the set-up refuses. The message
    // gives rewind target 0 here; for the EIP-158 fork newly set at 10 below, it gives 9.
    moved.config->homesteadBlock = 5;
    EXPECT_EQ(setupGenesisBlock(kv, &moved).error().text(),
              "mismatching Homestead fork block in database (have 0, want 5, rewindto 0)");
    Genesis added = genesis;
    added.config->eip158Block = 10;
    EXPECT_EQ(setupGenesisBlock(kv, &added).error().text(),
              "mismatching EIP158 fork block in database (have <nil>, want 10, rewindto 9)");
    // A fork beyond the head may still move.
    Genesis later = genesis;
    // Block 30 lies beyond head 20, so the change is accepted and written.
    later.config->eip158Block = 30;
    ASSERT_TRUE(setupGenesisBlock(kv, &later));
    EXPECT_EQ(storedConfig(h).eip158Block, 30u);

    // A head whose number is gone.
    ASSERT_TRUE(kv->del(db::keys::number(keccak256(toBytes("head")))));
    EXPECT_EQ(setupGenesisBlock(kv, &genesis).error().text(),
              "missing block number for head header hash");
}

TEST_F(SetupFixture, EmptyDatabaseWithoutGenesisGetsTheMainNetwork) {
    // An empty store with a null genesis falls back to the built-in main network.
    auto r = setupGenesisBlock(kv, nullptr);
    ASSERT_TRUE(r);
    EXPECT_TRUE(logs->saw("Writing default main-net genesis block"));
    EXPECT_EQ(r->hash, kMainnetGenesisHash);
    // The stored configuration is exactly the built-in main-network one.
    EXPECT_EQ(storedConfig(r->hash), *mainnetGenesis().config);
    // Started again: the stored main network stays, and its configuration is the program's.
    auto again = setupGenesisBlock(kv, nullptr);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->hash, kMainnetGenesisHash);
    // On the second start, the main network's DAO fork block is 1920000.
    EXPECT_EQ(again->config.daoForkBlock, 1920000u);
}

}  // namespace
}  // namespace ethlib::core
