// End to end with a real wallet library: `brivane init`, the node with its HTTP and WebSocket
// endpoints, devengine making the blocks, and ethers (npm, installed into tests/e2e/node_modules
// by scripts/test.sh) sending a transfer and a contract creation through eth_sendRawTransaction
// (ethers_client.mjs). Beside it, the engine's side: an OVIX Query for eth_blockNumber.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

// The messages first: the test client uses them without including them.
#include "types/types.pb.h"

#include "ethlib/base/hex.hpp"
#include "ethlib/crypto/secp256k1.hpp"
#include "ovix/server/server_test_support.hpp"
#include "tests/e2e/dev_chain.hpp"
#include "tests/e2e/process.hpp"
#include "tools/devengine/devchain.hpp"

namespace brivane::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kBin = std::string(BRIVANE_BINARY_DIR) + "/bin/";
const std::string kScripts = std::string(BRIVANE_SOURCE_DIR) + "/tests/e2e/";
const uint64_t kChainId = 1337;

// One OVIX Query; the answer.
::types::ResponseQuery query(ovix::testing::Client& c, const std::string& data) {
    ::types::Request r;
    r.mutable_query()->set_data(data);
    c.sendAll(r, ovix::testing::flushRequest());
    ::types::Response res = c.receive();
    EXPECT_TRUE(c.receive().has_flush());
    return res.query();
}

TEST(EthersEndToEnd, AWalletUsesTheNodeWhileTheEngineMakesBlocks) {
    ASSERT_TRUE(fs::exists(kScripts + "node_modules/ethers/package.json"))
        << "ethers is not installed: run `npm ci` in tests/e2e (scripts/test.sh does)";
    const fs::path dir = fs::temp_directory_path() / ("brivane-ethers-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    ethlib::crypto::SecretKey devKey;
    devKey[0] = 0x7e;
    devKey[31] = 0x01;
    const ethlib::Address dev = ethlib::crypto::toAddress(*ethlib::crypto::publicKeyOf(devKey));
    DevChain chain;
    ASSERT_NO_FATAL_FAILURE(startDevChain(dir, kBin, kChainId, devKey, chain));
    Process& node = *chain.node;
    Process& engine = *chain.engine;
    const uint16_t httpPort = chain.httpPort, wsPort = chain.wsPort;

    // The wallet's side.
    {
        Process client({"/usr/bin/env", "node", kScripts + "ethers_client.mjs"},
                       (dir / "client").string(),
                       {{"BRIVANE_HTTP", "http://127.0.0.1:" + std::to_string(httpPort)},
                        {"BRIVANE_WS", "ws://127.0.0.1:" + std::to_string(wsPort)},
                        {"BRIVANE_KEY", ethlib::toHex(devKey.view(), true)},
                        {"BRIVANE_CHAIN_ID", std::to_string(kChainId)}});
        auto status = client.wait(120s);
        EXPECT_EQ(status, 0) << client.out() << client.err() << "\n--- node\n"
                             << node.err() << "\n--- engine\n"
                             << engine.err();
        EXPECT_NE(client.out().find(" passed, 0 failed"), std::string::npos) << client.out();
        std::cout << client.out();
    }

    // The engine's side: the head through Query, as the Ethereum JSON-RPC API writes it.
    ovix::testing::Client ovix(chain.ovixSocket, true);
    ASSERT_TRUE(ovix.connected());
    auto q = query(ovix, R"({"method":"eth_blockNumber"})");
    EXPECT_EQ(q.code(), ::types::OK) << q.log();
    EXPECT_EQ(q.log(), "");
    EXPECT_TRUE(std::regex_match(q.value(), std::regex(R"("0x[0-9a-f]+")"))) << q.value();
    const uint64_t head = std::stoull(q.value().substr(3, q.value().size() - 4), nullptr, 16);
    EXPECT_GE(head, 3u);  // the transfer and the contract came in blocks of their own
    q = query(ovix, R"({"method":"eth_getBalance","params":[")" + dev.hex() + R"(","latest"]})");
    EXPECT_EQ(q.code(), ::types::OK) << q.log();
    EXPECT_TRUE(std::regex_match(q.value(), std::regex(R"("0x[0-9a-f]+")"))) << q.value();
    // Only reads pass: the query port neither signs nor sends with the node's accounts.
    for (std::string method : {"eth_getWork", "eth_sendTransaction", "personal_unlockAccount"}) {
        q = query(ovix, R"({"method":")" + method + R"(","params":[]})");
        EXPECT_EQ(q.code(), ::types::Unauthorized) << method;
        EXPECT_EQ(q.log(), "the method " + method + " is not served through the query port");
    }

    chain.stop();
    EXPECT_NE(node.out().find("captured interrupt, exiting..."), std::string::npos) << node.out();
    if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}

}  // namespace
}  // namespace brivane::e2e
