#pragma once
// A development chain for the wallet tests: a fresh data directory whose genesis (every rule set
// from block 0) funds one key with 100 ether, the node and devengine meeting on Unix sockets in
// the test's directory, and HTTP and WebSocket on ports the system gives (read from the node's
// log). Header only; the fatal assertions stop the calling test (wrap the call in
// ASSERT_NO_FATAL_FAILURE).

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ethlib/crypto/secp256k1.hpp"
#include "tests/e2e/process.hpp"
#include "tools/devengine/devchain.hpp"

namespace brivane::e2e {

struct DevChain {
    std::unique_ptr<Process> node;
    std::unique_ptr<Process> engine;
    std::string ovixSocket;
    uint16_t httpPort = 0;
    uint16_t wsPort = 0;

    // The engine first (it stops making blocks), then the node.
    void stop() {
        if (engine) {
            engine->signal(SIGTERM);
            EXPECT_EQ(engine->wait(), 0) << engine->err();
        }
        if (node) {
            node->signal(SIGINT);
            EXPECT_EQ(node->wait(), 1) << node->err();
        }
    }
};

inline void startDevChain(const std::filesystem::path& dir, const std::string& bin,
                          uint64_t chainId, const ethlib::crypto::SecretKey& devKey,
                          DevChain& chain) {
    namespace fs = std::filesystem;
    for (const char* p : {"brivane", "devengine"}) ASSERT_TRUE(fs::exists(bin + p)) << p;
    const std::string datadir = (dir / "data").string();
    const ethlib::Address dev = ethlib::crypto::toAddress(*ethlib::crypto::publicKeyOf(devKey));
    const ethlib::uint256 funds = ethlib::uint256(1000000000000000000ull) * 100;
    std::ofstream(dir / "genesis.json") << devengine::devGenesisJson(chainId, dev, funds);
    {
        Process init(
            {bin + "brivane", "--datadir", datadir, "init", (dir / "genesis.json").string()},
            (dir / "init").string());
        ASSERT_EQ(init.wait(), 0) << init.out() << init.err();
    }

    chain.ovixSocket = (dir / "ovix.sock").string();
    const std::string ovixAddr = "unix://" + chain.ovixSocket;
    const std::string engineAddr = "unix://" + (dir / "engine.sock").string();
    chain.node = std::make_unique<Process>(
        std::vector<std::string>{bin + "brivane", "--datadir", datadir, "--nousb", "--rpc",
                                 "--rpcport", "0", "--ws", "--wsport", "0", "--ovix_laddr",
                                 ovixAddr, "--ostrel_addr", engineAddr},
        (dir / "node").string());
    chain.engine = std::make_unique<Process>(
        std::vector<std::string>{bin + "devengine", "--ovix_addr", ovixAddr, "--ostrel_addr",
                                 engineAddr, "--block_interval", "200ms"},
        (dir / "engine").string());
    ASSERT_TRUE(chain.engine->waitForOutput([](const std::string& s) {
        return s.find("Serving the engine RPC endpoint") != std::string::npos;
    })) << chain.engine->err()
        << chain.node->err();
    chain.httpPort = chain.node->loggedPort("HTTP endpoint opened", "url=http://127.0.0.1:");
    chain.wsPort = chain.node->loggedPort("WebSocket endpoint opened", "url=ws://127.0.0.1:");
    ASSERT_NE(chain.httpPort, 0) << chain.node->err();
    ASSERT_NE(chain.wsPort, 0) << chain.node->err();
}

}  // namespace brivane::e2e
