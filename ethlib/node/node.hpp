#pragma once
// Node: the container that holds an Ethereum node's services and opens its JSON-RPC endpoints.
//
//   auto node = Node::New(config);                 // directories, account manager with key store
//   (*node)->Register(constructor);                // one per service
//   (*node)->Start();                              // services made and started, endpoints open
//   auto backend = (*node)->Service<MyService>();  // a running service by its type
//   auto client = (*node)->Attach();               // in-process client of the whole API
//   (*node)->Stop();
//
// Start, in order: takes the instance directory (<dataDir>/<name>, locked against a second
// node), reads or makes the node key, runs every constructor (each sees the services made before
// it), starts the services in registration order (a failure stops those already started), and
// opens the endpoints with the node's own API entries (admin, debug, web3) followed by every
// service's:
//   - in-process: every entry, public or not (Attach());
//   - IPC (config.ipcPath, unless empty): every entry;
//   - HTTP (when config.httpHost is set): the entries of config.httpModules (public ones when
//     that list is empty), CORS domains from config.httpCors;
//   - WebSocket (when config.wsHost is set): config.wsModules, origins from config.wsOrigins.
// A failure on the way undoes everything done so far. Stop closes the endpoints, stops the
// services in reverse order and releases the instance directory; the node can then be started
// again (with services made anew).
//
// The node runs no peer-to-peer networking: the settings in config.p2p are kept for nodeInfo,
// no port is opened and no peer is ever connected.
//
// Errors: "node already running" (Start, Register), "node not started" (Stop, Attach, Service),
// "unknown service", "duplicate service: <type>", "datadir already used by another process".
//
// Thread safety: every member may be called from any thread. Start and Stop are serialised by
// lifeMu_; mu_ guards the running state and the endpoints and is never held while waiting for a
// service or a transport, so JSON-RPC handlers (admin_startRPC ...) may take it while Stop runs.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include "common/result.hpp"
#include "ethlib/accounts/manager.hpp"
#include "ethlib/node/config.hpp"
#include "ethlib/node/service.hpp"
#include "ethlib/rpc/client.hpp"
#include "ethlib/rpc/http_server.hpp"
#include "ethlib/rpc/io_pool.hpp"
#include "ethlib/rpc/ipc_server.hpp"
#include "ethlib/rpc/server.hpp"
#include "ethlib/rpc/ws_server.hpp"

namespace ethlib::node {

inline constexpr std::string_view kErrNodeRunning = "node already running";
inline constexpr std::string_view kErrNodeStopped = "node not started";
inline constexpr std::string_view kErrServiceUnknown = "unknown service";
inline constexpr std::string_view kErrDatadirUsed = "datadir already used by another process";

// Settings of an HTTP endpoint opened at start or by admin_startRPC.
struct HTTPEndpointSettings {
    std::string host;
    uint16_t port = kDefaultHTTPPort;
    std::vector<std::string> cors;
    std::vector<std::string> modules;
};

// Settings of a WebSocket endpoint opened at start or by admin_startWS.
struct WSEndpointSettings {
    std::string host;
    uint16_t port = kDefaultWSPort;
    std::vector<std::string> origins;
    std::vector<std::string> modules;
};

class Node : public std::enable_shared_from_this<Node> {
  public:
    // Makes the node: the data directory made absolute and created, the name checked (no path
    // separators, not "keystore", not ending in ".ipc"), and the account manager over the key
    // store (<dataDir>/keystore, config.keyStoreDir, or a temporary directory without either).
    static Result<std::shared_ptr<Node>> New(Config config);
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // Adds a service constructor, run at every Start. Refused while running.
    Status Register(ServiceConstructor constructor);

    Status Start();
    Status Stop();
    bool running() const;
    // Blocks until the node is stopped (returns at once when it is not running).
    void Wait();

    // The running service of type T.
    template <class T>
    Result<std::shared_ptr<T>> Service() const {
        std::lock_guard lock(mu_);
        if (!running_) return Error(std::string(kErrNodeStopped));
        for (const auto& s : run_.services)
            if (auto t = std::dynamic_pointer_cast<T>(s)) return t;
        return Error(std::string(kErrServiceUnknown));
    }

    // An in-process client of every API entry of the running node.
    Result<std::shared_ptr<rpc::Client>> Attach();

    const Config& config() const { return config_; }
    const std::shared_ptr<accounts::Manager>& AccountManager() const { return accountManager_; }
    // The key store directory in use (the temporary one when the node has no other).
    const std::string& keyStoreDir() const { return keyStoreDir_; }
    std::string DataDir() const { return config_.dataDir; }
    std::string InstanceDir() const { return config_.instanceDir(); }

    // Where the endpoints are: the socket file of the IPC endpoint, host:port of the HTTP and
    // WebSocket endpoints as they listen (a configured port 0 resolved), empty when off.
    std::string IPCEndpoint() const;
    std::string HTTPEndpoint() const;
    std::string WSEndpoint() const;
    // The namespaces each endpoint serves (rpc_modules); empty when the endpoint is off.
    std::map<std::string, std::string> HTTPModules() const;
    std::map<std::string, std::string> WSModules() const;

    // Opens / closes the HTTP and WebSocket endpoints of the running node (admin_startRPC,
    // admin_stopRPC, admin_startWS, admin_stopWS). Errors: "HTTP RPC already running on
    // <endpoint>", "HTTP RPC not running", and the WebSocket counterparts.
    Status startHTTP(const HTTPEndpointSettings& settings);
    Status stopHTTP();
    Status startWS(const WSEndpointSettings& settings);
    Status stopWS();

    // The node's identity while it runs: the node key's public key as hexadecimal digits.
    std::string nodeId() const;

  private:
    Node(Config config, accounts::AccountManagerSetup accounts);

    struct HttpEndpoint {
        std::shared_ptr<rpc::Server> handler;
        std::unique_ptr<rpc::HttpServer> server;
    };
    struct WsEndpoint {
        std::shared_ptr<rpc::Server> handler;
        std::unique_ptr<rpc::WsServer> server;
    };
    // What a running node holds; moved out under mu_ by Stop and torn down outside it.
    struct Running {
        std::vector<std::shared_ptr<node::Service>> services;
        std::vector<rpc::ApiEntry> apis;
        std::shared_ptr<rpc::Server> inproc;  // also the IPC endpoint's handler
        std::unique_ptr<rpc::IpcServer> ipc;
        std::unique_ptr<HttpEndpoint> http;
        std::unique_ptr<WsEndpoint> ws;
        std::unique_ptr<rpc::IoPool> pool;
        std::shared_ptr<rpc::WorkerPool> workers;  // slow calls of every endpoint
        int lockFd = -1;
    };

    Status openInstanceDir(Running& r);
    Status openEndpoints(Running& r);
    Result<std::unique_ptr<HttpEndpoint>> openHTTP(rpc::IoPool& pool,
                                                   std::shared_ptr<rpc::WorkerPool> workers,
                                                   const std::vector<rpc::ApiEntry>& apis,
                                                   const HTTPEndpointSettings& settings);
    Result<std::unique_ptr<WsEndpoint>> openWS(rpc::IoPool& pool,
                                               std::shared_ptr<rpc::WorkerPool> workers,
                                               const std::vector<rpc::ApiEntry>& apis,
                                               const WSEndpointSettings& settings);
    // Closes everything `r` holds and stops its services; the first failure of a service's Stop.
    static Status tearDown(Running& r, size_t startedServices);

    const Config config_;
    const std::shared_ptr<accounts::Manager> accountManager_;
    const std::string keyStoreDir_;
    const bool ephemeralKeyStore_;

    std::mutex lifeMu_;  // serialises Start and Stop

    mutable std::mutex mu_;
    std::condition_variable stopped_;               // signalled when running_ turns false
    std::vector<ServiceConstructor> constructors_;  // guarded by mu_
    bool running_ = false;                          // guarded by mu_
    Running run_;                                   // guarded by mu_
    std::string nodeId_;                            // guarded by mu_
};

}  // namespace ethlib::node
