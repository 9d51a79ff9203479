#pragma once
// The settings of a node container: who it is, where it keeps its files and which JSON-RPC
// endpoints it opens.
//
// Files under the data directory <dataDir>:
//   <dataDir>/keystore         the account key files (unless keyStoreDir names another place)
//   <dataDir>/<name>           the instance directory: the node's databases (chaindata), its
//                              node key and the lock that keeps a second node out
//   <dataDir>/<ipcPath>        the IPC endpoint, a Unix socket file
// An empty dataDir means a node without persistent storage: databases live in memory, key files
// in a temporary directory and the IPC endpoint in the system's temporary directory.
//
// A plain value; the node copies it when it is made.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ethlib::node {

// The file name of the IPC endpoint that Ethereum client tools look for in a data directory.
inline constexpr const char* kDefaultIPCName = "geth.ipc";

inline constexpr uint16_t kDefaultHTTPPort = 8545;
inline constexpr uint16_t kDefaultWSPort = 8546;

// Peer-to-peer settings. This node runs no peer-to-peer protocol; the values are kept and shown
// by admin_nodeInfo.
struct P2PConfig {
    int maxPeers = 25;
    bool noDiscovery = false;
    std::string listenAddr = ":30303";
    std::string nat = "any";  // automatic NAT traversal
};

struct Config {
    // The node's name: its instance directory and the first part of web3_clientVersion. Empty:
    // the executable's name.
    std::string name;
    std::string userIdent;  // an optional part of the client version
    std::string version;    // the client's version, shown in web3_clientVersion when set

    std::string dataDir;
    P2PConfig p2p;

    std::string keyStoreDir;  // empty: <dataDir>/keystore
    // Key files made with the light scrypt cost instead of the standard one (for tests).
    bool useLightweightKDF = false;
    bool noUSB = false;  // no monitoring of USB hardware wallets

    // The IPC endpoint: a bare file name lives in the data directory, a path is used as it is;
    // empty: no IPC endpoint.
    std::string ipcPath;

    // The HTTP endpoint, off while httpHost is empty. Port 0 picks a free one.
    std::string httpHost;
    uint16_t httpPort = kDefaultHTTPPort;
    std::vector<std::string> httpCors;
    std::vector<std::string> httpModules = {"net", "web3"};

    // The WebSocket endpoint, off while wsHost is empty.
    std::string wsHost;
    uint16_t wsPort = kDefaultWSPort;
    std::vector<std::string> wsOrigins;
    std::vector<std::string> wsModules = {"net", "web3"};

    // The effective node name (name, or the executable's).
    std::string nodeName() const;
    // The client version text: name[/userIdent][/v<version>]/<os>-<arch>/<compiler>.
    std::string clientVersion() const;

    // Where the IPC endpoint's socket file lies; empty when there is none.
    std::string ipcEndpoint() const;
    // host:port of the HTTP / WebSocket endpoint; empty when it is off.
    std::string httpEndpoint() const;
    std::string wsEndpoint() const;

    // <dataDir>/<nodeName()>; empty without a data directory.
    std::string instanceDir() const;
    // A path of the node's own: absolute paths stay, relative ones go into the instance
    // directory; empty without a data directory.
    std::string resolvePath(std::string_view path) const;
    // The key store directory: keyStoreDir, else <dataDir>/keystore; empty when neither is set
    // (the node then uses a temporary one).
    std::string keyStorePath() const;
};

// The user's home directory: $HOME when set and not empty, else the account's home directory;
// empty when neither is known.
std::string homeDir();
// The default data directory: <home>/.ethereum; empty without a home directory.
std::string defaultDataDir();

// The library's default node settings: the default data directory, the IPC endpoint off, HTTP and
// WebSocket off on their default ports with the modules net and web3, 25 peers with discovery.
Config defaultConfig();

// "host:port", with brackets around an IPv6 host.
std::string joinHostPort(std::string_view host, uint16_t port);

}  // namespace ethlib::node
