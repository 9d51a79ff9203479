/*
 * Drives Node end to end through gtest: directory and name checks in New, start and stop ordering,
 * rollback of a failed start, what constructors see, the one-node-per-directory lock, a node
 * without a data directory, endpoint module filtering, admin endpoint control and the node's own
 * methods. TestService<N> records make, start and stop events in a shared Journal, so tests
 * compare exact orders with take(). Each test works in a temporary directory named after the
 * process id and test name, removed before and after. Endpoints are reached through the in-process
 * client and through test IPC, HTTP and WebSocket clients on ports the node resolved.
 */
#include "ethlib/node/node.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "ethlib/db/memory_store.hpp"
#include "ethlib/node/node_apis.hpp"
#include "ethlib/rpc/test_clients.hpp"

namespace ethlib::node {
namespace {

namespace fs = std::filesystem;
using rpc::json;

// Records the life-cycle calls of the test services, in order.
struct Journal {
    std::mutex mu;
    std::vector<std::string> events;
    void add(std::string e) {
        std::lock_guard lock(mu);
        events.push_back(std::move(e));
    }
    // Returns and clears under one lock, so each check sees only the events since the previous
    // take.
    std::vector<std::string> take() {
        std::lock_guard lock(mu);
        return std::exchange(events, {});
    }
};

// A service of its own type per N: public namespace "svcN" (method "tag") and private "privN".
template <int N>
class TestService : public Service {
  public:
    // A distinct type per N lets Service<T> and ctx.service<T> pick one instance by dynamic cast;
    // registering the same N twice is what produces the duplicate-service error.
    TestService(std::shared_ptr<Journal> j, bool failStart) : j_(std::move(j)), fail_(failStart) {}
    std::vector<Protocol> Protocols() const override { return {}; }
    // The public tag answers N and the private secret answers "s", so tests can tell which
    // endpoints serve private entries.
    std::vector<rpc::ApiEntry> APIs() override {
        auto pub = std::make_shared<rpc::Service>();
        pub->method("tag", rpc::Arity::exactly(0),
                    [](const rpc::Params&) -> rpc::RpcResult<json> { return N; });
        auto priv = std::make_shared<rpc::Service>();
        priv->method("secret", rpc::Arity::exactly(0),
                     [](const rpc::Params&) -> rpc::RpcResult<json> { return "s"; });
        return {{"svc" + std::to_string(N), "1.0", pub, true},
                {"priv" + std::to_string(N), "1.0", priv, false}};
    }
    // The event is journalled before the failure is returned, so a failing service still shows
    // "startN". The node passes its id here, and the tests compare it with Node::nodeId.
    Status Start(P2PServer& server) override {
        j_->add("start" + std::to_string(N));
        nodeId = server.nodeId;
        if (fail_) return Error("service " + std::to_string(N) + " cannot start");
        return {};
    }
    Status Stop() override {
        j_->add("stop" + std::to_string(N));
        return {};
    }
    std::string nodeId;

  private:
    std::shared_ptr<Journal> j_;
    bool fail_;
};

template <int N>
ServiceConstructor make(std::shared_ptr<Journal> j, bool failStart = false) {
    // The constructor journals "makeN" on each run, which shows that a restart makes the services
    // anew.
    return [j, failStart](ServiceContext&) -> Result<std::shared_ptr<Service>> {
        j->add("make" + std::to_string(N));
        return std::shared_ptr<Service>(std::make_shared<TestService<N>>(j, failStart));
    };
}

class NodeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id plus test name keeps parallel runs and separate tests apart; leftovers from
        // an aborted run are removed first.
        dir = fs::temp_directory_path() /
              ("ethlib-node-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    Config config() const {
        Config c;
        c.name = "brivane";
        c.dataDir = (dir / "data").string();
        // A bare socket name, which ends up inside the data directory, where the tests look for
        // it.
        c.ipcPath = kDefaultIPCName;
        c.useLightweightKDF = true;
        c.noUSB = true;
        return c;
    }
    std::shared_ptr<Node> newNode(const Config& c) {
        auto n = Node::New(c);
        // Uses EXPECT so the error text is reported, then returns null for the caller's ASSERT to
        // stop on.
        EXPECT_TRUE(n) << n.error().text();
        return n ? *n : nullptr;
    }

    fs::path dir;
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
};

json rpcCall(rpc::Client& c, const std::string& method, json params = json::array()) {
    auto r = c.call(method, params);
    // Records a failure and returns a null JSON value, so the comparison that follows also fails
    // instead of crashing.
    EXPECT_TRUE(r) << method << ": " << r.error().text();
    return r ? *r : json();
}

TEST_F(NodeTest, NewMakesTheDirectoriesAndChecksTheName) {
    auto node = newNode(config());
    ASSERT_TRUE(node);
    EXPECT_TRUE(fs::is_directory(dir / "data"));
    EXPECT_TRUE(fs::is_directory(dir / "data" / "keystore"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "data" / "keystore").c_str(), &st), 0);
    // The key store is made private to the owner.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(node->keyStoreDir(), (dir / "data" / "keystore").string());
    // The instance directory appears at start.
    EXPECT_FALSE(fs::exists(dir / "data" / "brivane"));

    // One name for each forbidden form: either path separator, the key store's name, and the IPC
    // suffix.
    for (const char* bad : {"a/b", "a\\b", "keystore", "node.ipc"}) {
        Config c = config();
        c.name = bad;
        auto n = Node::New(c);
        EXPECT_FALSE(n) << bad;
    }
    // A data directory that cannot be made.
    std::ofstream(dir / "file") << "x";
    Config c = config();
    // A path under a regular file cannot be created, so New fails.
    c.dataDir = (dir / "file" / "sub").string();
    EXPECT_FALSE(Node::New(c));
}

TEST_F(NodeTest, LifeCycle) {
    auto node = newNode(config());
    ASSERT_TRUE(node);
    ASSERT_TRUE(node->Register(make<1>(journal)));
    ASSERT_TRUE(node->Register(make<2>(journal)));
    EXPECT_EQ(node->Stop().error().text(), "node not started");
    EXPECT_EQ(node->Attach().error().text(), "node not started");
    EXPECT_EQ(node->Service<TestService<1>>().error().text(), "node not started");

    ASSERT_TRUE(node->Start());
    EXPECT_TRUE(node->running());
    // Every constructor runs before any service starts.
    EXPECT_EQ(journal->take(), (std::vector<std::string>{"make1", "make2", "start1", "start2"}));
    EXPECT_TRUE(fs::is_directory(dir / "data" / "brivane"));
    EXPECT_EQ(node->Start().error().text(), "node already running");
    EXPECT_EQ(node->Register(make<3>(journal)).error().text(), "node already running");

    auto one = node->Service<TestService<1>>();
    ASSERT_TRUE(one);
    EXPECT_EQ((*one)->nodeId, node->nodeId());
    EXPECT_EQ(node->nodeId().size(), 128u);
    EXPECT_EQ(node->Service<TestService<3>>().error().text(), "unknown service");

    ASSERT_TRUE(node->Stop());
    EXPECT_FALSE(node->running());
    node->Wait();  // returns at once on a stopped node
    // Services stop in reverse registration order.
    EXPECT_EQ(journal->take(), (std::vector<std::string>{"stop2", "stop1"}));
    EXPECT_EQ(node->Stop().error().text(), "node not started");

    // Started again: services are made anew, the node key stays.
    const std::string id = (*one)->nodeId;
    ASSERT_TRUE(node->Start());
    auto again = node->Service<TestService<1>>();
    ASSERT_TRUE(again);
    // A different instance carrying the same id: the node key survives a restart.
    EXPECT_NE(again->get(), one->get());
    EXPECT_EQ((*again)->nodeId, id);
    ASSERT_TRUE(node->Stop());
}

TEST_F(NodeTest, FailedStartUndoesWhatItDid) {
    {
        auto node = newNode(config());
        ASSERT_TRUE(node->Register(make<1>(journal)));
        ASSERT_TRUE(node->Register(make<2>(journal, /*failStart=*/true)));
        auto s = node->Start();
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().text(), "service 2 cannot start");
        EXPECT_FALSE(node->running());
        // Service 1 is rolled back; service 2, whose Start failed, gets no Stop.
        EXPECT_EQ(journal->take(),
                  (std::vector<std::string>{"make1", "make2", "start1", "start2", "stop1"}));
        // Nothing is left behind: no socket file, the directory lock is free.
        EXPECT_FALSE(fs::exists(dir / "data" / kDefaultIPCName));
    }
    {
        auto node = newNode(config());
        ASSERT_TRUE(node->Register(make<1>(journal)));
        ASSERT_TRUE(node->Register([](ServiceContext&) -> Result<std::shared_ptr<Service>> {
            return Error("constructor failed");
        }));
        EXPECT_EQ(node->Start().error().text(), "constructor failed");
        // A constructor failure comes before any Start, so only the earlier make is journalled.
        EXPECT_EQ(journal->take(), (std::vector<std::string>{"make1"}));
    }
    {
        auto node = newNode(config());
        ASSERT_TRUE(node->Register(make<1>(journal)));
        ASSERT_TRUE(node->Register(make<1>(journal)));
        auto s = node->Start();
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().text().rfind("duplicate service: ", 0), 0u) << s.error().text();
    }
    {
        // The IPC endpoint cannot be opened: a directory lies where the socket should be.
        auto node = newNode(config());
        fs::create_directories(dir / "data" / kDefaultIPCName);
        ASSERT_TRUE(node->Register(make<1>(journal)));
        // Clears events left by the earlier blocks, which share the journal.
        journal->take();
        EXPECT_FALSE(node->Start());
        // The IPC failure comes after the services started, so they are stopped again.
        EXPECT_EQ(journal->take(), (std::vector<std::string>{"make1", "start1", "stop1"}));
        fs::remove_all(dir / "data" / kDefaultIPCName);
    }
}

TEST_F(NodeTest, ConstructorsSeeEarlierServicesAndTheNodeSettings) {
    auto node = newNode(config());
    ASSERT_TRUE(node->Register(make<1>(journal)));
    std::string seen, dbKind;
    ASSERT_TRUE(node->Register([&](ServiceContext& ctx) -> Result<std::shared_ptr<Service>> {
        auto earlier = ctx.service<TestService<1>>();
        seen = earlier ? "found" : earlier.error().text();
        EXPECT_EQ(ctx.service<TestService<3>>().error().text(), "unknown service");
        // Paths resolve inside the instance directory <dataDir>/<name>.
        EXPECT_EQ(ctx.resolvePath("chaindata"), (dir / "data" / "brivane" / "chaindata").string());
        EXPECT_TRUE(ctx.accountManager());
        auto db = ctx.openDatabase("chaindata", 16, 16);
        EXPECT_TRUE(db) << db.error().text();
        return std::shared_ptr<Service>(std::make_shared<TestService<2>>(journal, false));
    }));
    ASSERT_TRUE(node->Start());
    EXPECT_EQ(seen, "found");
    EXPECT_TRUE(fs::is_directory(dir / "data" / "brivane" / "chaindata"));
    ASSERT_TRUE(node->Stop());
}

TEST_F(NodeTest, OneNodePerDataDirectory) {
    auto first = newNode(config());
    auto second = newNode(config());
    ASSERT_TRUE(first->Start());
    // The lock holds between two Node objects in one process, and the second can start once the
    // first has stopped.
    EXPECT_EQ(second->Start().error().text(), "datadir already used by another process");
    ASSERT_TRUE(first->Stop());
    ASSERT_TRUE(second->Start());
    ASSERT_TRUE(second->Stop());
}

TEST_F(NodeTest, WithoutDataDirectory) {
    Config c = config();
    c.dataDir.clear();
    // Without a data directory the socket needs an absolute path of its own.
    c.ipcPath = (dir / "node.ipc").string();
    fs::create_directories(dir);
    auto node = newNode(c);
    ASSERT_TRUE(node);
    const std::string ks = node->keyStoreDir();
    EXPECT_TRUE(fs::is_directory(ks));
    bool memory = false;
    ASSERT_TRUE(node->Register([&](ServiceContext& ctx) -> Result<std::shared_ptr<Service>> {
        // No data directory means no path to resolve, and databases are kept in memory.
        EXPECT_EQ(ctx.resolvePath("chaindata"), "");
        auto db = ctx.openDatabase("chaindata", 16, 16);
        memory = db && dynamic_cast<db::MemoryStore*>(db->get()) != nullptr;
        return std::shared_ptr<Service>(std::make_shared<TestService<1>>(journal, false));
    }));
    ASSERT_TRUE(node->Start());
    EXPECT_TRUE(memory);
    EXPECT_TRUE(fs::exists(dir / "node.ipc"));
    ASSERT_TRUE(node->Stop());
    EXPECT_FALSE(fs::exists(dir / "node.ipc"));
    node.reset();
    // The temporary key store goes with the node.
    EXPECT_FALSE(fs::exists(ks));
}

TEST_F(NodeTest, EndpointsCarryTheirModules) {
    Config c = config();
    c.httpHost = "127.0.0.1";
    c.httpPort = 0;
    // Naming a private entry such as priv1 puts it on HTTP; the rpc namespace is added to every
    // endpoint.
    c.httpModules = {"web3", "svc1", "priv1"};
    c.wsHost = "127.0.0.1";
    c.wsPort = 0;
    c.wsModules = {};  // no list: the public entries
    auto node = newNode(c);
    ASSERT_TRUE(node->Register(make<1>(journal)));
    ASSERT_TRUE(node->Start());

    using Modules = std::map<std::string, std::string>;
    const Modules all{{"admin", "1.0"}, {"debug", "1.0"}, {"web3", "1.0"},
                      {"svc1", "1.0"},  {"priv1", "1.0"}, {"rpc", "1.0"}};
    EXPECT_EQ(node->HTTPModules(),
              (Modules{{"web3", "1.0"}, {"svc1", "1.0"}, {"priv1", "1.0"}, {"rpc", "1.0"}}));
    // An empty list selects the public entries: the public halves of admin and debug, web3, svc1,
    // and rpc.
    EXPECT_EQ(
        node->WSModules(),
        (Modules{
            {"admin", "1.0"}, {"debug", "1.0"}, {"web3", "1.0"}, {"svc1", "1.0"}, {"rpc", "1.0"}}));

    // In-process: everything, private entries too.
    auto client = node->Attach();
    ASSERT_TRUE(client);
    EXPECT_EQ(rpcCall(**client, "rpc_modules"), json(all));
    EXPECT_EQ(rpcCall(**client, "priv1_secret"), "s");
    EXPECT_EQ(rpcCall(**client, "admin_datadir"), (dir / "data").string());

    // IPC: everything.
    rpc::testing::IpcClient ipc;
    // These test clients return an error value, so false means success.
    ASSERT_FALSE(ipc.connect(node->IPCEndpoint()));
    ASSERT_FALSE(ipc.send(R"({"jsonrpc":"2.0","id":1,"method":"rpc_modules"})"));
    auto line = ipc.readLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(json::parse(*line)["result"], json(all));

    // HTTP: only its modules; the admin namespace is not there.
    const std::string http = node->HTTPEndpoint();
    // Port 0 was configured, so the actual port is read after the endpoint's last colon.
    const uint16_t httpPort = static_cast<uint16_t>(std::stoi(http.substr(http.rfind(':') + 1)));
    rpc::testing::HttpClient hc;
    ASSERT_FALSE(hc.connect(httpPort));
    auto res = hc.post(R"({"jsonrpc":"2.0","id":1,"method":"svc1_tag"})");
    EXPECT_EQ(json::parse(res.body())["result"], 1);
    res = hc.post(R"({"jsonrpc":"2.0","id":2,"method":"admin_datadir"})");
    // A namespace the endpoint does not serve answers method not found, -32601.
    EXPECT_EQ(json::parse(res.body())["error"]["code"], -32601);

    // WebSocket: public entries only.
    const std::string ws = node->WSEndpoint();
    const uint16_t wsPort = static_cast<uint16_t>(std::stoi(ws.substr(ws.rfind(':') + 1)));
    rpc::testing::WsClient wc;
    ASSERT_FALSE(wc.connect(wsPort));
    ASSERT_FALSE(wc.send(R"({"jsonrpc":"2.0","id":1,"method":"admin_nodeInfo"})"));
    auto msg = wc.read();
    ASSERT_TRUE(msg);
    EXPECT_EQ(json::parse(*msg)["result"]["id"], node->nodeId());
    ASSERT_FALSE(wc.send(R"({"jsonrpc":"2.0","id":2,"method":"priv1_secret"})"));
    msg = wc.read();
    ASSERT_TRUE(msg);
    EXPECT_EQ(json::parse(*msg)["error"]["code"], -32601);

    ASSERT_TRUE(node->Stop());
    EXPECT_FALSE(fs::exists(node->IPCEndpoint()));
    // Connecting now fails, which here returns a true error value.
    EXPECT_TRUE(hc.connect(httpPort)) << "the HTTP endpoint is closed";
}

TEST_F(NodeTest, EndpointsOffByDefault) {
    Config c = config();
    // HTTP and WebSocket hosts are unset by default, so clearing the IPC path leaves every
    // endpoint off.
    c.ipcPath.clear();
    auto node = newNode(c);
    ASSERT_TRUE(node->Start());
    EXPECT_EQ(node->IPCEndpoint(), "");
    EXPECT_EQ(node->HTTPEndpoint(), "");
    EXPECT_EQ(node->WSEndpoint(), "");
    EXPECT_TRUE(node->HTTPModules().empty());
    EXPECT_FALSE(fs::exists(dir / "data" / kDefaultIPCName));
    ASSERT_TRUE(node->Stop());
}

TEST_F(NodeTest, AdminOpensAndClosesEndpoints) {
    auto node = newNode(config());
    ASSERT_TRUE(node->Start());
    auto client = *node->Attach();

    EXPECT_EQ(client->call("admin_stopRPC").error().text(), "HTTP RPC not running");
    EXPECT_EQ(client->call("admin_stopWS").error().text(), "WebSocket RPC not running");
    // A null CORS argument keeps the configured domains; "web3" becomes the module list.
    EXPECT_EQ(rpcCall(*client, "admin_startRPC", {"127.0.0.1", 0, nullptr, "web3"}), true);
    const std::string http = node->HTTPEndpoint();
    EXPECT_EQ(node->HTTPModules(),
              (std::map<std::string, std::string>{{"web3", "1.0"}, {"rpc", "1.0"}}));
    auto again = client->call("admin_startRPC", {"127.0.0.1", 0});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "HTTP RPC already running on " + http);
    EXPECT_EQ(rpcCall(*client, "admin_stopRPC"), true);
    EXPECT_TRUE(node->HTTPModules().empty());

    EXPECT_EQ(rpcCall(*client, "admin_startWS", {"127.0.0.1", 0}), true);
    EXPECT_EQ(node->WSModules(),  // the configured default list
              (std::map<std::string, std::string>{{"web3", "1.0"}, {"rpc", "1.0"}}));
    EXPECT_EQ(rpcCall(*client, "admin_stopWS"), true);

    // A port in use.
    boost::asio::io_context io;
    // An acceptor bound to a port chosen by the system keeps that port busy, so the node cannot
    // listen there.
    boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    auto busy = client->call("admin_startRPC", {"127.0.0.1", taken.local_endpoint().port()});
    EXPECT_FALSE(busy);
    ASSERT_TRUE(node->Stop());
}

TEST_F(NodeTest, NodeOwnMethods) {
    auto node = newNode(config());
    ASSERT_TRUE(node->Start());
    auto client = *node->Attach();

    EXPECT_EQ(rpcCall(*client, "web3_sha3", {"0x"}),
              "0xc5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
    EXPECT_EQ(rpcCall(*client, "web3_sha3", {"0x68656c6c6f20776f726c64"}),
              "0x47173285a8d7341e5e972fc677286384f802f8ef42a5ec5f03bbfa254cb01fad");
    // callRpc exposes the error code, while call gives only the text.
    auto bad = client->callRpc("web3_sha3", {"68656c6c6f"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, rpc::kInvalidParams);
    EXPECT_EQ(rpcCall(*client, "web3_clientVersion"), node->config().clientVersion());

    json info = rpcCall(*client, "admin_nodeInfo");
    EXPECT_EQ(info["id"], node->nodeId());
    // The default p2p settings give 30303 for the listener and the same for discovery, so the
    // enode carries no discport query.
    EXPECT_EQ(info["ports"]["listener"], 30303);
    EXPECT_EQ(info["name"], node->config().clientVersion());
    EXPECT_EQ(info["ports"]["discovery"], 30303);
    EXPECT_EQ(info["protocols"], json::object());
    EXPECT_EQ(rpcCall(*client, "admin_peers"), json::array());
    const std::string enode = "enode://" + node->nodeId() + "@127.0.0.1:30303";
    EXPECT_EQ(rpcCall(*client, "admin_addPeer", {enode}), true);
    EXPECT_EQ(rpcCall(*client, "admin_removePeer", {enode + "?discport=30301"}), true);
    // Three digits fall short of the 128-digit node ID.
    EXPECT_FALSE(client->call("admin_addPeer", {"enode://abc@127.0.0.1:1"}));

    // The metrics count the requests served so far (web3_sha3 three times above), with their
    // durations: nanoseconds when raw, readable texts otherwise.
    const json raw = rpcCall(*client, "debug_metrics", {true});
    // Metrics are process-wide and earlier tests add to them, hence at-least comparisons.
    EXPECT_GE(raw["rpc"]["requests"]["web3_sha3"].get<uint64_t>(), 3u);
    const json& timer = raw["rpc"]["duration"]["web3_sha3"];
    EXPECT_GE(timer["count"].get<uint64_t>(), 3u);
    EXPECT_GE(timer["total"].get<uint64_t>(), timer["max"].get<uint64_t>());
    EXPECT_GE(timer["max"].get<uint64_t>(), timer["mean"].get<uint64_t>());
    const json readable = rpcCall(*client, "debug_metrics", {false});
    EXPECT_TRUE(readable["rpc"]["duration"]["web3_sha3"]["mean"].is_string());
    EXPECT_GE(readable["rpc"]["requests"]["debug_metrics"].get<uint64_t>(), 1u);
    EXPECT_EQ(rpcCall(*client, "debug_verbosity", {5}), nullptr);
    EXPECT_EQ(rpcCall(*client, "debug_vmodule", {"eth/*=5,p2p=4"}), nullptr);
    EXPECT_EQ(client->call("debug_vmodule", {"eth"}).error().text(),
              "expect comma-separated list of filename=N");
    EXPECT_EQ(rpcCall(*client, "debug_backtraceAt", {"block.go:271"}), nullptr);
    EXPECT_EQ(client->call("debug_backtraceAt", {"block.go"}).error().text(), "expect file:line");
    json mem = rpcCall(*client, "debug_memStats");
    EXPECT_GT(mem["residentBytes"].get<uint64_t>(), 0u);
    EXPECT_NE(rpcCall(*client, "debug_stacks").get<std::string>().find("thread "),
              std::string::npos);
    EXPECT_EQ(client->call("debug_startCPUProfile", {"cpu.out"}).error().text(),
              "CPU profiling is not available in this build");
    ASSERT_TRUE(node->Stop());
    // A client kept past Stop gets the server's shutting-down answer.
    EXPECT_FALSE(client->call("web3_clientVersion"));
}

TEST_F(NodeTest, AdminEndpointArguments) {
    auto node = newNode(config());
    ASSERT_TRUE(node->Start());
    auto client = *node->Attach();
    // Port 70000 is out of range, and a number where the host string belongs is a type error;
    // neither opens an endpoint.
    EXPECT_FALSE(client->call("admin_startRPC", {"127.0.0.1", 70000}));
    EXPECT_FALSE(client->call("admin_startRPC", {7}));
    EXPECT_EQ(node->HTTPEndpoint(), "");
    // CORS domains and modules as comma-separated lists.
    EXPECT_EQ(
        rpcCall(*client, "admin_startRPC", {"127.0.0.1", 0, "http://a, http://b", "web3 ,admin"}),
        true);
    EXPECT_EQ(node->HTTPModules(), (std::map<std::string, std::string>{
                                       {"web3", "1.0"}, {"admin", "1.0"}, {"rpc", "1.0"}}));
    ASSERT_TRUE(node->Stop());
}

TEST(EnodeURL, Checks) {
    const std::string id(128, 'a');
    struct Case {
        std::string url;
        bool ok;
    };
    // Valid forms include a bracketed IPv6 host with discport 0 and a plain host name. The
    // failures cover the wrong scheme, no '@', 127 digits, non-hex digits, a missing port, port
    // 70000, a non-numeric discport and an unknown query key.
    const Case cases[] = {
        {"enode://" + id + "@10.0.0.1:30303", true},
        {"enode://" + id + "@[::1]:30303?discport=0", true},
        {"enode://" + id + "@host.example:1", true},
        {"http://" + id + "@10.0.0.1:30303", false},
        {"enode://" + id, false},
        {"enode://" + id.substr(1) + "@10.0.0.1:30303", false},
        {"enode://" + std::string(128, 'g') + "@10.0.0.1:30303", false},
        {"enode://" + id + "@10.0.0.1", false},
        {"enode://" + id + "@10.0.0.1:70000", false},
        {"enode://" + id + "@10.0.0.1:30303?discport=x", false},
        {"enode://" + id + "@10.0.0.1:30303?foo=1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(checkEnodeURL(c.url).ok(), c.ok) << c.url;
}

}  // namespace
}  // namespace ethlib::node
