/*
 * Checks the node assembly: the settings the program imposes on the library defaults, how each
 * node and Ethereum option changes them, the comma-list splitter, and that makeConfigNode yields a
 * node that is made but not started. The fixture fixes HOME, so every default path comes from
 * /home/tester. context() turns name, value pairs into an option Context, with an empty value
 * standing for a switch set to "true". nodeConfig() applies such pairs to defaultNodeConfig()
 * through setNodeConfig and fails the test on an error status. The last test works in a temporary
 * directory named per process and removes it before and after.
 */
#include "cmd/utils/full_node.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

namespace brivane::utils {
namespace {

using Strings = std::vector<std::string>;

class FullNodeTest : public ::testing::Test {
  protected:
    // The third argument 1 overwrites any HOME already set for the whole process, so every path
    // derived from it below starts with /home/tester.
    void SetUp() override { setenv("HOME", "/home/tester", 1); }

    // A context with `args` as name, value pairs ("" for a switch).
    Context context(const std::vector<std::pair<std::string, std::string>>& args) {
        Context ctx(table);
        for (const auto& [name, value] : args)
            EXPECT_TRUE(ctx.set(name, value.empty() ? "true" : value)) << name;
        return ctx;
    }
    ethlib::node::Config nodeConfig(const std::vector<std::pair<std::string, std::string>>& args) {
        ethlib::node::Config cfg = defaultNodeConfig();
        auto s = setNodeConfig(context(args), cfg);
        EXPECT_TRUE(s) << s.error().text();
        return cfg;
    }

    OptionTable table;  // defaults computed with HOME as set above
};

// The defaults before any option. The IPC endpoint is the data directory joined with ipcPath. The
// HTTP and WebSocket hosts stay empty, and the next test's first case shows that an empty host
// gives an empty endpoint.
TEST_F(FullNodeTest, ImposedNodeSettings) {
    ethlib::node::Config cfg = defaultNodeConfig();
    EXPECT_EQ(cfg.name, "brivane");
    EXPECT_EQ(cfg.dataDir, "/home/tester/.ethereum");
    EXPECT_EQ(cfg.ipcPath, "geth.ipc");
    EXPECT_EQ(cfg.ipcEndpoint(), "/home/tester/.ethereum/geth.ipc");
    EXPECT_EQ(cfg.httpModules, (Strings{"net", "web3", "eth"}));
    EXPECT_EQ(cfg.wsModules, (Strings{"net", "web3", "eth"}));
    EXPECT_EQ(cfg.httpHost, "");
    EXPECT_EQ(cfg.wsHost, "");
    EXPECT_EQ(cfg.httpPort, 8545);
    EXPECT_EQ(cfg.wsPort, 8546);
    EXPECT_EQ(cfg.keyStoreDir, "");
    EXPECT_FALSE(cfg.noUSB);
    EXPECT_EQ(cfg.userIdent, "");
    EXPECT_EQ(cfg.version, "");
}

TEST_F(FullNodeTest, NodeOptionRules) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> args;
        std::string httpHost, httpEndpoint, wsEndpoint, ipc;
        Strings httpModules, wsModules;
    };
    const Strings dflt{"net", "web3", "eth"};
    const Case cases[] = {
        {"no options", {}, "", "", "", "/home/tester/.ethereum/geth.ipc", dflt, dflt},
        {"--rpc alone", {{"rpc", ""}}, "127.0.0.1", "127.0.0.1:8545", "", "", dflt, dflt},
        {"--rpc --rpcaddr",
         {{"rpc", ""}, {"rpcaddr", "0.0.0.0"}},
         "0.0.0.0",
         "0.0.0.0:8545",
         "",
         "",
         dflt,
         dflt},
        {"--rpcaddr without --rpc", {{"rpcaddr", "0.0.0.0"}}, "", "", "", "", dflt, dflt},
        {"--rpc --rpcapi",
         {{"rpc", ""}, {"rpcapi", "eth, personal"}},
         "127.0.0.1",
         "127.0.0.1:8545",
         "",
         "",
         Strings{"eth", "personal"},
         dflt},
        {"--rpcport",
         {{"rpc", ""}, {"rpcport", "9545"}},
         "127.0.0.1",
         "127.0.0.1:9545",
         "",
         "",
         dflt,
         dflt},
        {"--ws", {{"ws", ""}}, "", "", "127.0.0.1:8546", "", dflt, dflt},
        {"--ws --wsaddr --wsport --wsapi",
         {{"ws", ""}, {"wsaddr", "::1"}, {"wsport", "9"}, {"wsapi", " web3 ,eth"}},
         "",
         "",
         "[::1]:9",
         "",
         dflt,
         Strings{"web3", "eth"}},
        {"--wsaddr without --ws", {{"wsaddr", "0.0.0.0"}}, "", "", "", "", dflt, dflt},
        {"--ipcdisable", {{"ipcdisable", ""}}, "", "", "", "", dflt, dflt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cfg = nodeConfig(c.args);
        EXPECT_EQ(cfg.httpHost, c.httpHost);
        EXPECT_EQ(cfg.httpEndpoint(), c.httpEndpoint);
        EXPECT_EQ(cfg.wsEndpoint(), c.wsEndpoint);
        // An empty ipc field means the case does not check the IPC endpoint; the --ipcdisable case
        // is checked on the next line instead.
        if (!c.ipc.empty()) EXPECT_EQ(cfg.ipcEndpoint(), c.ipc);
        // Disabling IPC empties the endpoint even though the defaults set ipcPath to "geth.ipc".
        if (std::string(c.name) == "--ipcdisable") EXPECT_EQ(cfg.ipcEndpoint(), "");
        EXPECT_EQ(cfg.httpModules, c.httpModules);
        EXPECT_EQ(cfg.wsModules, c.wsModules);
    }
}

// A leading "~/" in --datadir is expanded against HOME, and --rpccorsdomain is split at commas
// with white space trimmed. A port out of range fails with a message that names the option and the
// raw value, both above 65535 and below 0.
TEST_F(FullNodeTest, DirectoriesListsAndSwitches) {
    auto cfg = nodeConfig({{"datadir", "~/chain"},
                           {"keystore", "/keys"},
                           {"nousb", ""},
                           {"rpccorsdomain", "http://a.example, http://b.example"},
                           {"wsorigins", "*"}});
    EXPECT_EQ(cfg.dataDir, "/home/tester/chain");
    EXPECT_EQ(cfg.keyStoreDir, "/keys");
    EXPECT_TRUE(cfg.noUSB);
    EXPECT_EQ(cfg.httpCors, (Strings{"http://a.example", "http://b.example"}));
    EXPECT_EQ(cfg.wsOrigins, (Strings{"*"}));

    // A separate config for the failing calls; only the error text is checked, not what is left in
    // bad.
    ethlib::node::Config bad = defaultNodeConfig();
    EXPECT_EQ(setNodeConfig(context({{"rpcport", "70000"}}), bad).error().text(),
              "invalid --rpcport 70000");
    EXPECT_EQ(setNodeConfig(context({{"wsport", "-1"}}), bad).error().text(),
              "invalid --wsport -1");
}

// Even with no options, setEthConfig sets databaseHandles to 1024 and leaves the other library
// defaults alone. --gasprice takes hex, and 0x3b9aca00 is expected as 1000000000. --vmdebug turns
// on preimage recording. --trie-cache-gens 0 must be accepted, but nothing it sets is checked.
TEST_F(FullNodeTest, EthOptionRules) {
    ethereum::EthConfig dflt = ethereum::DefaultEthConfig();
    setEthConfig(context({}), dflt);
    EXPECT_EQ(dflt.databaseCache, 128);
    EXPECT_EQ(dflt.databaseHandles, 1024);
    EXPECT_EQ(dflt.gasPrice, ethlib::uint256(18000000000ull));
    EXPECT_EQ(dflt.gpo.blocks, 10);
    EXPECT_EQ(dflt.gpo.percentile, 50);
    EXPECT_FALSE(dflt.enablePreimageRecording);
    EXPECT_EQ(dflt.networkId, 1u);
    EXPECT_EQ(dflt.etherbase, ethlib::Address());
    // Without --targetgaslimit the Eth setting equals GenesisGasLimit; with it, the value is
    // copied as given.
    EXPECT_EQ(dflt.targetGasLimit, GenesisGasLimit);

    ethereum::EthConfig set = ethereum::DefaultEthConfig();
    setEthConfig(context({{"cache", "512"},
                          {"gasprice", "0x3b9aca00"},
                          {"vmdebug", ""},
                          {"gpoblocks", "20"},
                          {"gpopercentile", "60"},
                          {"trie-cache-gens", "0"},
                          {"targetgaslimit", "4712388"}}),
                 set);
    EXPECT_EQ(set.databaseCache, 512);
    EXPECT_EQ(set.gasPrice, ethlib::uint256(1000000000));
    EXPECT_TRUE(set.enablePreimageRecording);
    EXPECT_EQ(set.gpo.blocks, 20);
    EXPECT_EQ(set.gpo.percentile, 60);
    EXPECT_EQ(set.targetGasLimit, 4712388u);
}

// Empty elements are kept: " a ,,b," gives four elements, the second and last empty, and an empty
// input gives one empty element, not none.
TEST_F(FullNodeTest, SplitAndTrim) {
    EXPECT_EQ(splitAndTrim("eth, personal"), (Strings{"eth", "personal"}));
    EXPECT_EQ(splitAndTrim(" a ,,b,"), (Strings{"a", "", "b", ""}));
    EXPECT_EQ(splitAndTrim(""), (Strings{""}));
}

// The process id in the directory name keeps parallel test processes apart, and the first
// remove_all clears any leftover before makeConfigNode runs.
TEST_F(FullNodeTest, MakeConfigNodeImposesNoPeersAndFakePow) {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("brivane-fullnode-" + std::to_string(getpid()));
    fs::remove_all(dir);
    auto [node, cfg] = makeConfigNode(context({{"datadir", dir.string()}, {"nousb", ""}}));
    ASSERT_TRUE(node);
    // No peers, no discovery and fake proof of work are set by makeConfigNode itself, not by any
    // option, in both the node part and the Eth part.
    EXPECT_EQ(cfg->Node.p2p.maxPeers, 0);
    EXPECT_TRUE(cfg->Node.p2p.noDiscovery);
    EXPECT_EQ(cfg->Eth.maxPeers, 0);
    EXPECT_TRUE(cfg->Eth.powFake);
    EXPECT_EQ(cfg->Eth.databaseHandles, 1024);
    EXPECT_EQ(cfg->Ethstats.URL, "");
    EXPECT_EQ(node->config().p2p.maxPeers, 0);
    // Making the node creates the keystore under the data directory, so the test checks both the
    // path and that the directory exists on disk.
    EXPECT_EQ(node->keyStoreDir(), (dir / "keystore").string());
    EXPECT_TRUE(fs::is_directory(dir / "keystore"));
    EXPECT_FALSE(node->running());
    // The node is released before its directory is removed.
    node.reset();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace brivane::utils
