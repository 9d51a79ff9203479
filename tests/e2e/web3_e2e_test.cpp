// End to end with web3.js v4 and solc (npm, installed into tests/e2e/node_modules by
// scripts/test.sh): on a development chain whose genesis has every rule set up to Cancun from block
// 0, the node with its HTTP endpoint and devengine making the blocks, web3_client.mjs compiles a
// contract for solc's default EVM version, deploys it and calls it with the library's default
// transactions (type 2), and checks the receipts and a read.
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include <gtest/gtest.h>

#include "ethlib/base/hex.hpp"
#include "ethlib/crypto/secp256k1.hpp"
#include "tests/e2e/dev_chain.hpp"
#include "tests/e2e/process.hpp"

namespace brivane::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kBin = std::string(BRIVANE_BINARY_DIR) + "/bin/";
const std::string kScripts = std::string(BRIVANE_SOURCE_DIR) + "/tests/e2e/";
const uint64_t kChainId = 1337;

TEST(Web3EndToEnd, ASolcContractWithTheLibrarysDefaultTransactions) {
    for (const char* pkg : {"web3", "solc"})
        ASSERT_TRUE(fs::exists(kScripts + "node_modules/" + pkg + "/package.json"))
            << pkg << " is not installed: run `npm ci` in tests/e2e (scripts/test.sh does)";
    const fs::path dir = fs::temp_directory_path() / ("brivane-web3-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    ethlib::crypto::SecretKey devKey;
    devKey[0] = 0x3b;
    devKey[31] = 0x02;
    DevChain chain;
    ASSERT_NO_FATAL_FAILURE(startDevChain(dir, kBin, kChainId, devKey, chain));
    const Process& node = *chain.node;
    const Process& engine = *chain.engine;
    const uint16_t httpPort = chain.httpPort;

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

    chain.stop();
    if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}

}  // namespace
}  // namespace brivane::e2e
