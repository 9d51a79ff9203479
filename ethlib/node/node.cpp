/*
 * Runs a node's life: New checks and normalizes the config and builds the account manager,
 * Register queues service constructors, Start builds and starts the services and opens the RPC
 * endpoints, and Stop tears them down in reverse. Everything a running node owns lives in one
 * Running value: the lock file, services, APIs, pools, in-process server and endpoints. Start
 * fills it locally and moves it into run_ only on success; Stop moves it back out before tearDown.
 * lifeMu_ serializes Start and Stop, while mu_ guards running_, run_ and nodeId_ for the
 * accessors' short reads.
 */
#include "ethlib/node/node.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <typeinfo>

#include "ethlib/base/hex.hpp"
#include "ethlib/crypto/secp256k1.hpp"
#include "ethlib/db/chain_db.hpp"
#include "ethlib/db/memory_store.hpp"
#include "ethlib/node/node_apis.hpp"
#include "log/root.hpp"

namespace ethlib::node {
namespace log = brivane::log;
namespace fs = std::filesystem;

namespace {

std::string errnoText(int e) {
    return std::strerror(e);
}

// Creates `dir` and its missing parents with mode 0700.
Status makeDirs(const std::string& dir) {
    std::error_code ec;
    // create_directories reports no error when the directory already exists, so repeated starts
    // pass.
    fs::create_directories(dir, ec);
    if (ec) return Error("cannot create directory " + dir + ": " + ec.message());
    return {};
}

// The node key in the instance directory: read when present, else made and stored (mode 0600).
Result<crypto::SecretKey> loadNodeKey(const std::string& instanceDir) {
    // Without an instance directory the key is new on each Start and is never stored.
    if (instanceDir.empty()) return crypto::generateSecretKey();
    const std::string path = (fs::path(instanceDir) / "nodekey").string();
    // Only the first whitespace-separated token is read. A key that fails to parse or isn't a
    // valid secret key is logged and replaced by a new one.
    if (std::ifstream in(path); in) {
        std::string text;
        in >> text;
        auto key = crypto::SecretKey::fromHex(text);
        if (key && crypto::isValidSecretKey(*key)) return key;
        log::warn("Ignoring a damaged node key", "path", path);
    }
    auto key = crypto::generateSecretKey();
    if (!key) return key.error();
    // The key goes to a .tmp file that is then renamed over the final path, so the nodekey path
    // never holds a partly written key.
    const std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return Error("cannot write node key " + path + ": " + errnoText(errno));
    const std::string text = toHex(key->view(), false);
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close runs even when write failed, and a failed close also counts as failure.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return Error("cannot write node key " + path + ": " + errnoText(errno));
    }
    return key;
}

// A typeid name whose form the compiler decides, used only in error texts.
std::string serviceTypeName(const Service& s) {
    return typeid(s).name();
}

}  // namespace

Result<std::shared_ptr<db::KeyValueStore>> ServiceContext::openDatabase(const std::string& name,
                                                                        int cacheMb,
                                                                        int handles) const {
    // Without a data directory each call gets a new empty in-memory store.
    if (config_.dataDir.empty())
        return std::shared_ptr<db::KeyValueStore>(std::make_shared<db::MemoryStore>());
    auto store = db::openChainDatabase(resolvePath(name), cacheMb, handles);
    if (!store) return store.error();
    return std::shared_ptr<db::KeyValueStore>(std::move(*store));
}

// Only the data directory is touched before the checks. It is made absolute, normalized and
// created. Example: "./data/" with working directory /home/u becomes "/home/u/data".
Result<std::shared_ptr<Node>> Node::New(Config config) {
    if (!config.dataDir.empty()) {
        std::error_code ec;
        fs::path abs = fs::absolute(config.dataDir, ec);
        if (ec)
            return Error("cannot resolve data directory " + config.dataDir + ": " + ec.message());
        config.dataDir = abs.lexically_normal().string();
        // lexically_normal keeps a trailing separator, so it is dropped here, but a root "/" is
        // left alone.
        if (config.dataDir.size() > 1 && config.dataDir.back() == '/') config.dataDir.pop_back();
        if (auto s = makeDirs(config.dataDir); !s) return s.error();
    }
    // The name becomes a directory under dataDir, so it must not hold separators or collide with
    // the keystore directory or an IPC file name there.
    if (config.name.find_first_of("/\\") != std::string::npos)
        return Error("the node name must not contain '/' or '\\'");
    if (config.name == "keystore") return Error("the node name cannot be \"keystore\"");
    if (config.name.size() >= 4 && config.name.ends_with(".ipc"))
        return Error("the node name cannot end in \".ipc\"");

    accounts::AccountManagerConfig amc;
    amc.keyStoreDir = config.keyStorePath();
    if (!amc.keyStoreDir.empty()) {
        std::error_code ec;
        amc.keyStoreDir = fs::absolute(amc.keyStoreDir, ec).lexically_normal().string();
    }
    amc.noUSB = config.noUSB;
    if (config.useLightweightKDF) amc.keyStore.scrypt = accounts::kLightScrypt;
    auto accounts = accounts::makeAccountManager(amc);
    if (!accounts) return accounts.error();
    // Shared ownership is required because Start hands weak_from_this to the node's own APIs.
    return std::shared_ptr<Node>(new Node(std::move(config), std::move(*accounts)));
}

Node::Node(Config config, accounts::AccountManagerSetup accounts)
    : config_(std::move(config)),
      accountManager_(std::move(accounts.manager)),
      keyStoreDir_(std::move(accounts.keyStoreDir)),
      ephemeralKeyStore_(accounts.ephemeral) {}

// Stop's error, as when the node never started, is ignored. A key store the account manager marked
// as temporary is deleted after the services are down.
Node::~Node() {
    (void)Stop();
    if (ephemeralKeyStore_) {
        std::error_code ec;
        fs::remove_all(keyStoreDir_, ec);
    }
}

// Constructors can be added only while stopped. Start copies the list, so a registration applies
// from the next Start.
Status Node::Register(ServiceConstructor constructor) {
    std::lock_guard lock(mu_);
    if (running_) return Error(std::string(kErrNodeRunning));
    constructors_.push_back(std::move(constructor));
    return {};
}

bool Node::running() const {
    std::lock_guard lock(mu_);
    return running_;
}

// Blocks until Stop clears running_ and notifies; it returns at once if the node isn't running.
void Node::Wait() {
    std::unique_lock lock(mu_);
    stopped_.wait(lock, [&] { return !running_; });
}

// An exclusive non-blocking flock on LOCK stays held while the node runs, so a second node on the
// same instance directory gets kErrDatadirUsed. The fd is kept in r so that tearDown releases it.
Status Node::openInstanceDir(Running& r) {
    const std::string dir = config_.instanceDir();
    if (dir.empty()) return {};
    if (auto s = makeDirs(dir); !s) return s;
    const std::string lockPath = (fs::path(dir) / "LOCK").string();
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return Error("cannot open " + lockPath + ": " + errnoText(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) return Error(std::string(kErrDatadirUsed));
        return Error("cannot lock " + lockPath + ": " + errnoText(e));
    }
    r.lockFd = fd;
    return {};
}

// Every failure path calls tearDown with the count of services already started, which stops only
// those and releases the lock; run_ is untouched until all steps succeed.
Status Node::Start() {
    std::lock_guard life(lifeMu_);
    std::vector<ServiceConstructor> constructors;
    {
        std::lock_guard lock(mu_);
        if (running_) return Error(std::string(kErrNodeRunning));
        // Copied under mu_ so the constructors can run without holding the lock.
        constructors = constructors_;
    }

    Running r;
    if (auto s = openInstanceDir(r); !s) return s;
    auto key = loadNodeKey(config_.instanceDir());
    if (!key) {
        (void)tearDown(r, 0);
        return key.error();
    }
    auto pub = crypto::publicKeyOf(*key);
    if (!pub) {
        (void)tearDown(r, 0);
        return pub.error();
    }
    P2PServer p2p;
    p2p.config = config_.p2p;
    p2p.nodeId = toHex(pub->view(), false);

    // Each constructor sees the services made before it.
    for (auto& construct : constructors) {
        ServiceContext ctx(config_, accountManager_, r.services);
        auto made = construct(ctx);
        if (!made) {
            (void)tearDown(r, 0);
            return made.error();
        }
        if (!*made) {
            (void)tearDown(r, 0);
            return Error("service constructor returned no service");
        }
        // Services are told apart by dynamic type, so two constructors yielding the same class,
        // such as one registered twice, make Start fail.
        const auto& type = typeid(**made);
        for (const auto& s : r.services)
            if (typeid(*s) == type) {
                (void)tearDown(r, 0);
                return Error("duplicate service: " + serviceTypeName(**made));
            }
        // All protocols are gathered before any service starts, so every service's Start receives
        // the full list.
        for (auto& proto : (*made)->Protocols()) p2p.protocols.push_back(proto);
        r.services.push_back(std::move(*made));
    }

    // started counts successes, so a failure stops services 0 to started-1 but not the one that
    // failed.
    size_t started = 0;
    for (auto& s : r.services) {
        if (auto st = s->Start(p2p); !st) {
            (void)tearDown(r, started);
            return st;
        }
        ++started;
    }

    {
        std::lock_guard lock(mu_);
        // Stop never clears nodeId_, so nodeId() keeps returning the last ID.
        nodeId_ = p2p.nodeId;
    }
    // The node's own entries first, then every service's in registration order.
    r.apis = nodeApis(weak_from_this(), config_);
    for (auto& s : r.services)
        for (auto& api : s->APIs()) r.apis.push_back(std::move(api));

    // On failure r holds whichever endpoints opened so far; tearDown null-checks each, so it
    // closes exactly those.
    if (auto st = openEndpoints(r); !st) {
        (void)tearDown(r, started);
        return st;
    }

    std::lock_guard lock(mu_);
    run_ = std::move(r);
    running_ = true;
    return {};
}

// The in-process server registers every API with no module list and is what Attach clients use.
// HTTP and WebSocket each get their own server built from the API list and their configured
// modules. All of them share one IO pool and one worker pool.
Status Node::openEndpoints(Running& r) {
    r.pool = std::make_unique<rpc::IoPool>();
    r.pool->start();
    r.workers = std::make_shared<rpc::WorkerPool>();

    r.inproc = std::make_shared<rpc::Server>();
    r.inproc->setWorkers(r.workers);
    for (const auto& api : r.apis)
        if (auto s = r.inproc->registerApi(api); !s) return s;

    if (const std::string path = config_.ipcEndpoint(); !path.empty()) {
        rpc::IpcConfig ic;
        ic.path = path;
        auto ipc = std::make_unique<rpc::IpcServer>(r.pool->context(), r.inproc, ic);
        if (auto s = ipc->start(); !s) return s;
        log::info("IPC endpoint opened", "url", path);
        r.ipc = std::move(ipc);
    }
    if (!config_.httpHost.empty()) {
        auto http =
            openHTTP(*r.pool, r.workers, r.apis,
                     {config_.httpHost, config_.httpPort, config_.httpCors, config_.httpModules});
        if (!http) return http.error();
        r.http = std::move(*http);
    }
    if (!config_.wsHost.empty()) {
        auto ws = openWS(*r.pool, r.workers, r.apis,
                         {config_.wsHost, config_.wsPort, config_.wsOrigins, config_.wsModules});
        if (!ws) return ws.error();
        r.ws = std::move(*ws);
    }
    return {};
}

// Shared by Start and startHTTP; an API registration failure returns before any HTTP server is
// made.
Result<std::unique_ptr<Node::HttpEndpoint>> Node::openHTTP(rpc::IoPool& pool,
                                                           std::shared_ptr<rpc::WorkerPool> workers,
                                                           const std::vector<rpc::ApiEntry>& apis,
                                                           const HTTPEndpointSettings& settings) {
    auto ep = std::make_unique<HttpEndpoint>();
    ep->handler = std::make_shared<rpc::Server>();
    ep->handler->setWorkers(workers);
    if (auto s = ep->handler->registerApis(apis, settings.modules); !s) return s.error();
    rpc::HttpConfig hc;
    hc.host = settings.host;
    hc.port = settings.port;
    hc.corsDomains = settings.cors;
    ep->server = std::make_unique<rpc::HttpServer>(pool, ep->handler, hc);
    if (auto s = ep->server->start(); !s) return s.error();
    log::info("HTTP endpoint opened", "url", "http://" + ep->server->endpoint(), "cors",
              joinList(settings.cors), "modules", joinList(settings.modules));
    return ep;
}

Result<std::unique_ptr<Node::WsEndpoint>> Node::openWS(rpc::IoPool& pool,
                                                       std::shared_ptr<rpc::WorkerPool> workers,
                                                       const std::vector<rpc::ApiEntry>& apis,
                                                       const WSEndpointSettings& settings) {
    auto ep = std::make_unique<WsEndpoint>();
    ep->handler = std::make_shared<rpc::Server>();
    ep->handler->setWorkers(workers);
    if (auto s = ep->handler->registerApis(apis, settings.modules); !s) return s.error();
    rpc::WsConfig wc;
    wc.host = settings.host;
    wc.port = settings.port;
    wc.origins = settings.origins;
    ep->server = std::make_unique<rpc::WsServer>(pool, ep->handler, wc);
    if (auto s = ep->server->start(); !s) return s.error();
    log::info("WebSocket endpoint opened", "url", "ws://" + ep->server->endpoint(), "origins",
              joinList(settings.origins), "modules", joinList(settings.modules));
    return ep;
}

Status Node::tearDown(Running& r, size_t startedServices) {
    // Endpoints first: no new calls reach the services while they stop.
    if (r.ws) {
        r.ws->handler->stop();
        r.ws->server->stop();
        log::info("WebSocket endpoint closed", "url", "ws://" + r.ws->server->endpoint());
    }
    if (r.http) {
        r.http->handler->stop();
        r.http->server->stop();
        log::info("HTTP endpoint closed", "url", "http://" + r.http->server->endpoint());
    }
    if (r.inproc) r.inproc->stop();
    if (r.ipc) {
        r.ipc->stop();
        log::info("IPC endpoint closed", "endpoint", r.ipc->path());
    }
    // The transports' handlers finish on the pools before the services go.
    if (r.workers) r.workers->stop();
    if (r.pool) r.pool->stop();
    r.ws.reset();
    r.http.reset();
    r.ipc.reset();

    Status first;
    // Services stop in reverse start order, from startedServices-1 down to 0, and i-- > 0 handles
    // a count of 0 without wrapping. Each one is stopped even after a failure, and only the first
    // failure is returned.
    for (size_t i = startedServices; i-- > 0;) {
        auto s = r.services[i]->Stop();
        if (!s && first)
            first = Error("service " + serviceTypeName(*r.services[i]) +
                          " failed to stop: " + s.error().text());
    }
    r.services.clear();
    r.apis.clear();
    r.inproc.reset();
    r.pool.reset();
    // The directory lock is released last, so another node can take the directory only after
    // everything here is down.
    if (r.lockFd >= 0) {
        ::flock(r.lockFd, LOCK_UN);
        ::close(r.lockFd);
        r.lockFd = -1;
    }
    return first;
}

// run_ is swapped out under mu_, so accessors see a stopped node at once, and tearDown runs with
// mu_ free.
Status Node::Stop() {
    std::lock_guard life(lifeMu_);
    Running r;
    {
        std::lock_guard lock(mu_);
        if (!running_) return Error(std::string(kErrNodeStopped));
        r = std::move(run_);
        run_ = Running{};
        running_ = false;
    }
    Status s = tearDown(r, r.services.size());
    // Wait callers wake only after the teardown has finished.
    stopped_.notify_all();
    return s;
}

Result<std::shared_ptr<rpc::Client>> Node::Attach() {
    std::lock_guard lock(mu_);
    if (!running_) return Error(std::string(kErrNodeStopped));
    // The client goes through the in-process server, which holds every API whatever the HTTP and
    // WebSocket module lists say.
    return std::make_shared<rpc::Client>(run_.inproc);
}

std::string Node::IPCEndpoint() const {
    return config_.ipcEndpoint();
}

// With HTTP open this is the running server's endpoint; otherwise it is the configured host:port,
// which is empty when HTTP is off.
std::string Node::HTTPEndpoint() const {
    std::lock_guard lock(mu_);
    if (run_.http) return run_.http->server->endpoint();
    return config_.httpEndpoint();
}

std::string Node::WSEndpoint() const {
    std::lock_guard lock(mu_);
    if (run_.ws) return run_.ws->server->endpoint();
    return config_.wsEndpoint();
}

std::map<std::string, std::string> Node::HTTPModules() const {
    std::lock_guard lock(mu_);
    return run_.http ? run_.http->handler->modules() : std::map<std::string, std::string>{};
}

std::map<std::string, std::string> Node::WSModules() const {
    std::lock_guard lock(mu_);
    return run_.ws ? run_.ws->handler->modules() : std::map<std::string, std::string>{};
}

std::string Node::nodeId() const {
    std::lock_guard lock(mu_);
    return nodeId_;
}

// The endpoint opens while mu_ is held, so accessors wait until it is up. The call fails when the
// node is stopped or HTTP is already open.
Status Node::startHTTP(const HTTPEndpointSettings& settings) {
    std::lock_guard lock(mu_);
    if (!running_) return Error(std::string(kErrNodeStopped));
    if (run_.http) return Error("HTTP RPC already running on " + run_.http->server->endpoint());
    auto ep = openHTTP(*run_.pool, run_.workers, run_.apis, settings);
    if (!ep) return ep.error();
    run_.http = std::move(*ep);
    return {};
}

// The endpoint is taken out under mu_ and closed after the lock is released; a second call gets
// "HTTP RPC not running".
Status Node::stopHTTP() {
    std::unique_ptr<HttpEndpoint> ep;
    {
        std::lock_guard lock(mu_);
        if (!running_ || !run_.http) return Error("HTTP RPC not running");
        ep = std::move(run_.http);
    }
    ep->handler->stop();
    ep->server->stop();
    log::info("HTTP endpoint closed", "url", "http://" + ep->server->endpoint());
    return {};
}

Status Node::startWS(const WSEndpointSettings& settings) {
    std::lock_guard lock(mu_);
    if (!running_) return Error(std::string(kErrNodeStopped));
    if (run_.ws) return Error("WebSocket RPC already running on " + run_.ws->server->endpoint());
    auto ep = openWS(*run_.pool, run_.workers, run_.apis, settings);
    if (!ep) return ep.error();
    run_.ws = std::move(*ep);
    return {};
}

// Same sequence as stopHTTP, for the WebSocket endpoint.
Status Node::stopWS() {
    std::unique_ptr<WsEndpoint> ep;
    {
        std::lock_guard lock(mu_);
        if (!running_ || !run_.ws) return Error("WebSocket RPC not running");
        ep = std::move(run_.ws);
    }
    ep->handler->stop();
    ep->server->stop();
    log::info("WebSocket endpoint closed", "url", "ws://" + ep->server->endpoint());
    return {};
}

}  // namespace ethlib::node
