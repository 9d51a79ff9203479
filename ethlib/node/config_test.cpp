/*
 * Checks Config's derived endpoints and paths over a table of variants of one base config, the
 * defaults built under a controlled $HOME, and the layout of the client version text. Each table
 * row lists the expected IPC, HTTP, WebSocket, instance and key store values, and SCOPED_TRACE
 * names the row when a check fails.
 */
#include "ethlib/node/config.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace ethlib::node {
namespace {

TEST(Config, EndpointsAndPaths) {
    struct Case {
        const char* name;
        Config config;
        std::string ipc, http, ws, instance, keystore;
    };
    Config plain;
    plain.name = "brivane";
    plain.dataDir = "/data";
    plain.ipcPath = kDefaultIPCName;

    // Each variant copies plain and changes only a few fields, so the rows differ just where their
    // expectations do.
    Config noData = plain;
    noData.dataDir.clear();

    Config custom = plain;
    custom.ipcPath = "/run/node.ipc";
    custom.keyStoreDir = "/keys";
    custom.httpHost = "127.0.0.1";
    custom.wsHost = "::1";
    custom.wsPort = 9000;

    Config ipcOff = plain;
    ipcOff.ipcPath.clear();

    const Case cases[] = {
        {"plain", plain, "/data/geth.ipc", "", "", "/data/brivane", "/data/keystore"},
        {"no data directory", noData, "", "", "", "", ""},
        {"custom", custom, "/run/node.ipc", "127.0.0.1:8545", "[::1]:9000", "/data/brivane",
         "/keys"},
        {"ipc off", ipcOff, "", "", "", "/data/brivane", "/data/keystore"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary directory depends on the machine, so this row checks only the file name
        // and that the bare name was placed under some directory.
        if (std::string(c.name) == "no data directory") {
            // A bare IPC name without a data directory lives in the temporary directory.
            EXPECT_EQ(c.config.ipcEndpoint().substr(c.config.ipcEndpoint().rfind('/')),
                      "/geth.ipc");
            EXPECT_NE(c.config.ipcEndpoint(), "geth.ipc");
        } else {
            EXPECT_EQ(c.config.ipcEndpoint(), c.ipc);
        }
        EXPECT_EQ(c.config.httpEndpoint(), c.http);
        EXPECT_EQ(c.config.wsEndpoint(), c.ws);
        EXPECT_EQ(c.config.instanceDir(), c.instance);
        EXPECT_EQ(c.config.keyStorePath(), c.keystore);
    }
    EXPECT_EQ(plain.resolvePath("chaindata"), "/data/brivane/chaindata");
    EXPECT_EQ(plain.resolvePath("/elsewhere/db"), "/elsewhere/db");
    EXPECT_EQ(noData.resolvePath("chaindata"), "");
}

TEST(Config, Defaults) {
    // HOME is overwritten for defaultConfig and afterwards restored, or unset if it was absent, so
    // later tests see the original environment.
    const char* saved = std::getenv("HOME");
    std::string keep = saved ? saved : "";
    ::setenv("HOME", "/home/someone", 1);
    Config c = defaultConfig();
    EXPECT_EQ(c.dataDir, "/home/someone/.ethereum");
    EXPECT_EQ(c.ipcPath, "");
    EXPECT_EQ(c.httpHost, "");
    EXPECT_EQ(c.httpPort, 8545);
    EXPECT_EQ(c.wsHost, "");
    EXPECT_EQ(c.wsPort, 8546);
    EXPECT_EQ(c.httpModules, (std::vector<std::string>{"net", "web3"}));
    EXPECT_EQ(c.wsModules, (std::vector<std::string>{"net", "web3"}));
    EXPECT_EQ(c.p2p.maxPeers, 25);
    EXPECT_FALSE(c.p2p.noDiscovery);
    EXPECT_EQ(c.p2p.listenAddr, ":30303");
    if (saved)
        ::setenv("HOME", keep.c_str(), 1);
    else
        ::unsetenv("HOME");
}

TEST(Config, ClientVersion) {
    Config c;
    c.name = "brivane";
    // rfind at position 0 tests for a prefix. The platform and compiler tail is left unchecked
    // because it differs between builds; these prefixes assume a Linux build, and the last one
    // assumes the test binary's name.
    EXPECT_EQ(c.clientVersion().rfind("brivane/linux-", 0), 0u) << c.clientVersion();
    c.userIdent = "box";
    c.version = "0.3.0";
    EXPECT_EQ(c.clientVersion().rfind("brivane/box/v0.3.0/linux-", 0), 0u) << c.clientVersion();
    c.name.clear();  // the executable's name
    EXPECT_EQ(c.clientVersion().rfind("ethlib_node_test/", 0), 0u) << c.clientVersion();
}

}  // namespace
}  // namespace ethlib::node
