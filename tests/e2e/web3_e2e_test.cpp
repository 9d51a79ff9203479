// End to end with web3.js v4 and solc (npm, installed into tests/e2e/node_modules by
// scripts/test.sh): on a development chain whose genesis has every rule set up to Cancun from block
// 0, the node with its HTTP endpoint and devengine making the blocks, web3_client.mjs compiles a
// contract for solc's default EVM version, deploys it and calls it with the library's default
// transactions (type 2), and checks the receipts and a read.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "ethlib/base/hex.hpp"
#include "ethlib/crypto/secp256k1.hpp"
#include "tests/e2e/process.hpp"
#include "tools/devengine/devchain.hpp"

namespace brivane::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kBin = std::string(BRIVANE_BINARY_DIR) + "/bin/";
const std::string kScripts = std::string(BRIVANE_SOURCE_DIR) + "/tests/e2e/";
const uint64_t kChainId = 1337;

bool listening(uint16_t port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

TEST(Web3EndToEnd, ASolcContractWithTheLibrarysDefaultTransactions) {
    for (const char* pkg : {"web3", "solc"})
        ASSERT_TRUE(fs::exists(kScripts + "node_modules/" + pkg + "/package.json"))
            << pkg << " is not installed: run `npm ci` in tests/e2e (scripts/test.sh does)";
    for (const char* p : {"brivane", "devengine"}) ASSERT_TRUE(fs::exists(kBin + p)) << p;

    const fs::path dir = fs::temp_directory_path() / ("brivane-web3-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string datadir = (dir / "data").string();

    // The development genesis (every rule set from block 0), funding the dev key with 100 ether.
    ethlib::crypto::SecretKey devKey;
    devKey[0] = 0x3b;
    devKey[31] = 0x02;
    const ethlib::Address dev = ethlib::crypto::toAddress(*ethlib::crypto::publicKeyOf(devKey));
    const ethlib::uint256 funds = ethlib::uint256(1000000000000000000ull) * 100;
    std::ofstream(dir / "genesis.json") << devengine::devGenesisJson(kChainId, dev, funds);
    {
        Process init(
            {kBin + "brivane", "--datadir", datadir, "init", (dir / "genesis.json").string()},
            (dir / "init").string());
        ASSERT_EQ(init.wait(), 0) << init.out() << init.err();
    }

    const uint16_t ovixPort = freePort(), enginePort = freePort(), httpPort = freePort();
    const std::string ovixAddr = "tcp://127.0.0.1:" + std::to_string(ovixPort);
    const std::string engineAddr = "tcp://127.0.0.1:" + std::to_string(enginePort);
    Process node({kBin + "brivane", "--datadir", datadir, "--nousb", "--rpc", "--rpcport",
                  std::to_string(httpPort), "--ovix_laddr", ovixAddr, "--ostrel_addr", engineAddr},
                 (dir / "node").string());
    Process engine({kBin + "devengine", "--ovix_addr", ovixAddr, "--ostrel_addr", engineAddr,
                    "--block_interval", "200ms"},
                   (dir / "engine").string());
    ASSERT_TRUE(engine.waitForOutput([](const std::string& s) {
        return s.find("Serving the engine RPC endpoint") != std::string::npos;
    })) << engine.err()
        << node.err();
    for (int i = 0; i < 500 && !listening(httpPort); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(listening(httpPort)) << node.err();

    {
        Process client({"/usr/bin/env", "node", kScripts + "web3_client.mjs"},
                       (dir / "client").string(),
                       {{"BRIVANE_HTTP", "http://127.0.0.1:" + std::to_string(httpPort)},
                        {"BRIVANE_KEY", ethlib::toHex(devKey.view(), true)}});
        auto status = client.wait(180s);
        EXPECT_EQ(status, 0) << client.out() << client.err() << "\n--- node\n"
                             << node.err() << "\n--- engine\n"
                             << engine.err();
        EXPECT_NE(client.out().find(" passed, 0 failed"), std::string::npos) << client.out();
        std::cout << client.out();
    }

    engine.signal(SIGTERM);
    EXPECT_EQ(engine.wait(), 0) << engine.err();
    node.signal(SIGINT);
    EXPECT_EQ(node.wait(), 1) << node.err();
    if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}

}  // namespace
}  // namespace brivane::e2e
