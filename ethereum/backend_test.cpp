// The Backend as the node container sees it: its JSON-RPC entries, its life cycle, and the
// events that keep the transaction pool on the chain's head.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "ethereum/backend_test_support.hpp"
#include "ethereum/net_api.hpp"
#include "ethlib/rpc/client.hpp"

namespace brivane::ethereum {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using ethlib::rpc::ApiEntry;
using ethlib::rpc::json;

// Builds a service whose listed methods take any parameters and answer 0; filterAPIs looks only at
// the namespace and the method names.
std::shared_ptr<ethlib::rpc::Service> serviceWith(std::initializer_list<const char*> methods) {
    auto s = std::make_shared<ethlib::rpc::Service>();
    for (const char* m : methods)
        s->method(m, ethlib::rpc::Arity::any(),
                  [](const ethlib::rpc::Params&) -> ethlib::rpc::RpcResult<json> { return 0; });
    return s;
}

TEST(FilterAPIs, NetReplacedMiningLeftOut) {
    auto general = serviceWith({"gasPrice", "syncing"});
    auto mining = serviceWith({"mining", "getWork", "submitWork", "submitHashrate"});
    auto miner = serviceWith({"start", "stop"});
    auto libraryNet = serviceWith({"listening"});
    auto debug = serviceWith({"getBlockRlp"});
    // Of these six, the mining "eth" entry and the "miner" entry are dropped and "net" is
    // replaced, while the rest keep their order and visibility, so four remain.
    const std::vector<ApiEntry> library = {
        {"eth", "1.0", general, true},    {"eth", "1.0", mining, true},
        {"miner", "1.0", miner, false},   {"debug", "1.0", debug, true},
        {"net", "1.0", libraryNet, true}, {"debug", "1.0", debug, false},
    };
    auto out = filterAPIs(library, 7);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].ns, "eth");
    EXPECT_EQ(out[0].service, general);
    EXPECT_EQ(out[1].ns, "debug");
    EXPECT_TRUE(out[1].isPublic);
    EXPECT_EQ(out[2].ns, "net");
    EXPECT_TRUE(out[2].isPublic);
    // The library's net service is swapped for NetRPCService's, with the namespace and visibility
    // kept.
    EXPECT_NE(out[2].service, libraryNet);
    EXPECT_EQ(out[3].ns, "debug");
    EXPECT_FALSE(out[3].isPublic);

    // The replacement answers with the configured network id; no mining method is served.
    auto server = std::make_shared<ethlib::rpc::Server>();
    for (const auto& api : out) ASSERT_TRUE(server->registerApi(api));
    ethlib::rpc::Client client(server);
    // Version is the network id as a decimal string; peer count is a hex quantity.
    EXPECT_EQ(*client.call("net_version"), "7");
    EXPECT_EQ(*client.call("net_listening"), true);
    EXPECT_EQ(*client.call("net_peerCount"), "0x0");
    auto getWork = client.callRpc("eth_getWork");
    ASSERT_FALSE(getWork);
    // -32601 is the JSON-RPC "method not found" code: the dropped entries were never registered on
    // the server.
    EXPECT_EQ(getWork.error().code, -32601);
    EXPECT_EQ(getWork.error().message, "The method eth_getWork does not exist/is not available");
    EXPECT_EQ(client.callRpc("miner_start").error().code, -32601);
}

TEST(NetRPCService, Answers) {
    NetRPCService net(1);
    EXPECT_TRUE(net.Listening());
    EXPECT_EQ(net.PeerCount(), 0u);
    EXPECT_EQ(net.Version(), "1");
    // The full unsigned 64-bit range prints in decimal without loss.
    EXPECT_EQ(NetRPCService(18446744073709551615ull).Version(), "18446744073709551615");
}

// The engine's RPC endpoint as a record of the calls made to it.
class RecordingEngine final : public rpcclient::HTTPClient {
  public:
    // Records the tx bytes of each broadcast_tx_sync call and wakes the waiters; any method gets
    // an empty object back, and after Close every call fails.
    Result<nlohmann::json> Call(std::string_view method, const rpcclient::Params& params) override {
        std::lock_guard lock(mu_);
        if (closed_) return Error("client closed");
        if (method == "broadcast_tx_sync") {
            const auto& tx = std::get<rpcclient::ByteString>(params.at("tx"));
            txs_.push_back(tx);
            cv_.notify_all();
        }
        return nlohmann::json::object();
    }
    void Close() override {
        std::lock_guard lock(mu_);
        closed_ = true;
    }
    // The bytes of the n-th forwarded transaction, waiting for it a while.
    std::optional<rpcclient::ByteString> forwarded(size_t n) {
        std::unique_lock lock(mu_);
        // n counts from 0, so forwarded(0) waits for the first transaction; the result is empty
        // after 5 seconds without it.
        if (!cv_.wait_for(lock, 5s, [&] { return txs_.size() > n; })) return std::nullopt;
        return txs_[n];
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<rpcclient::ByteString> txs_;  // guarded by mu_
    bool closed_ = false;                     // guarded by mu_
};

class BackendService : public ::testing::Test {
  protected:
    void SetUp() override {
        // The clock reads the fixture's now, so tests set block times by storing to it; the
        // recording engine is the client, so Start forwards to it.
        auto b = Backend::open(
            f.kv, EthConfig{}, [this] { return f.now.load(); }, engine);
        ASSERT_TRUE(b) << b.error().text();
        f.backend = *b;
    }
    Backend& backend() { return *f.backend; }
    // Runs one block round on the zero coinbase; a failed commit is reported and gives a default
    // Hash.
    ethlib::Hash commitBlock(std::initializer_list<ethlib::types::Transaction> txs) {
        EXPECT_TRUE(backend().ResetWork(ethlib::Address()));
        ::types::Header h;
        h.set_time(f.now.load());
        backend().UpdateHeaderWithTimeInfo(&h);
        for (const auto& tx : txs) EXPECT_TRUE(backend().DeliverTx(tx));
        backend().AccumulateRewards(nullptr);
        auto hash = backend().Commit(ethlib::Address());
        EXPECT_TRUE(hash) << hash.error().text();
        return hash ? *hash : ethlib::Hash();
    }
    ChainFixture f;
    std::shared_ptr<RecordingEngine> engine = std::make_shared<RecordingEngine>();
};

TEST_F(BackendService, LifeCycle) {
    ethlib::node::P2PServer p2p;
    EXPECT_TRUE(backend().Protocols().empty());
    // Forwarding exists only between Start and Stop, and only with an engine client.
    EXPECT_FALSE(backend().forwarding());
    ASSERT_TRUE(backend().Start(p2p));
    EXPECT_TRUE(backend().forwarding());

    // A transaction the pool takes goes to the engine as its RLP bytes.
    const auto tx = signTx({.nonce = 0}, key(1));
    ASSERT_TRUE(backend().txPool().addLocal(tx));
    // The pool's new-transaction event reaches the forwarding task, which posts the transaction's
    // encoded bytes through broadcast_tx_sync.
    auto sent = engine->forwarded(0);
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, rpcclient::ByteString(tx.encoded().begin(), tx.encoded().end()));

    // Stop ends resubmission and forwarding before the pool stops; a second Stop returns at once.
    ASSERT_TRUE(backend().Stop());
    EXPECT_FALSE(backend().forwarding());
    EXPECT_TRUE(backend().Stop());  // once is enough; again is harmless
    EXPECT_FALSE(backend().BroadcastTx(tx));
}

TEST_F(BackendService, TheEthereumEntries) {
    // APIs() stays empty until Start builds the shared API context.
    EXPECT_TRUE(backend().APIs().empty());  // made at Start
    ethlib::node::P2PServer p2p;
    ASSERT_TRUE(backend().Start(p2p));
    auto apis = backend().APIs();
    ASSERT_FALSE(apis.empty());
    for (const auto& api : apis) EXPECT_NE(api.ns, "miner");
    auto server = std::make_shared<ethlib::rpc::Server>();
    for (const auto& api : apis) ASSERT_TRUE(server->registerApi(api));
    ethlib::rpc::Client client(server);
    // open took the network id from the stored chain's id, so net_version answers kChainId
    // whatever EthConfig held.
    EXPECT_EQ(*client.call("net_version"), std::to_string(kChainId));
    EXPECT_EQ(*client.call("net_listening"), true);
    EXPECT_EQ(*client.call("net_peerCount"), "0x0");
    // Only genesis is committed, so the head number is 0.
    EXPECT_EQ(*client.call("eth_blockNumber"), "0x0");
    for (const char* m :
         {"eth_getWork", "eth_mining", "eth_submitWork", "eth_submitHashrate", "miner_start"}) {
        auto r = client.callRpc(m);
        ASSERT_FALSE(r) << m;
        EXPECT_EQ(r.error().code, -32601) << m;
        EXPECT_EQ(r.error().message,
                  std::string("The method ") + m + " does not exist/is not available");
    }
    // The pending block is the work state's.
    ASSERT_TRUE(backend().ResetWork(ethlib::Address()));
    const auto tx = signTx({.nonce = 0}, key(1));
    ASSERT_TRUE(backend().DeliverTx(tx));
    auto pending = client.call("eth_getBlockTransactionCountByNumber", {"pending"});
    ASSERT_TRUE(pending) << pending.error().text();
    EXPECT_EQ(*pending, "0x1");
    EXPECT_EQ(*client.call("eth_getBlockTransactionCountByNumber", {"latest"}), "0x0");
    ASSERT_TRUE(backend().Stop());
}

// net_version follows the stored chain id; a chain without one keeps the configured network id.
TEST(BackendNetworkId, FollowsTheStoredChainId) {
    struct Case {
        std::optional<uint64_t> chainId;
        uint64_t configured;
        std::string want;
    };
    // A zero or missing chain id leaves the configured id; any other stored id wins, so {5, 9}
    // answers "5".
    const Case cases[] = {
        {1337, 1, "1337"},      {1, 1, "1"}, {5, 9, "5"}, {std::nullopt, 1, "1"},
        {std::nullopt, 9, "9"}, {0, 9, "9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        auto kv = std::make_shared<ethlib::db::MemoryStore>();
        ethlib::core::Genesis g = testGenesis();
        // Cleared first, so a case without an id stores none, whatever the test genesis carried.
        g.config->chainId.reset();
        if (c.chainId) g.config->chainId = ethlib::uint256(*c.chainId);
        ASSERT_TRUE(ethlib::core::setupGenesisBlock(kv, &g));
        EthConfig config;
        config.networkId = c.configured;
        // There is no engine client here, so Start builds the APIs but nothing is forwarded.
        auto b = Backend::open(kv, config, [] { return kGenesisTime; });
        ASSERT_TRUE(b) << b.error().text();
        ethlib::node::P2PServer p2p;
        ASSERT_TRUE((*b)->Start(p2p));
        auto server = std::make_shared<ethlib::rpc::Server>();
        for (const auto& api : (*b)->APIs()) ASSERT_TRUE(server->registerApi(api));
        ethlib::rpc::Client client(server);
        EXPECT_EQ(*client.call("net_version"), c.want);
        // Config() holds the effective id, not the configured one.
        EXPECT_EQ((*b)->Config().networkId, std::stoull(c.want));
        ASSERT_TRUE((*b)->Stop());
    }
}

TEST_F(BackendService, CommitAnnouncesTheNewHead) {
    // Subscribed before the commit, so the posted event is not missed.
    auto heads = backend().events().chainHead.subscribe();
    const ethlib::Hash hash = commitBlock({});
    auto ev = heads.nextFor(5s);
    ASSERT_TRUE(ev);
    // Genesis is block 0, so the first committed block is number 1 and its event carries the hash
    // Commit returned.
    EXPECT_EQ(ev->block.header().number, 1u);
    EXPECT_EQ(ev->block.hash(), hash);
}

TEST_F(BackendService, ThePoolFollowsTheCommittedHead) {
    ethlib::node::P2PServer p2p;
    ASSERT_TRUE(backend().Start(p2p));
    const auto tx = signTx({.nonce = 0}, key(1));
    ASSERT_TRUE(backend().txPool().addLocal(tx));
    EXPECT_EQ(backend().txPool().stats().pending, 1u);

    // The engine delivers it in block 1: the pool drops it once it has read the new head.
    commitBlock({tx});
    // The pool reads the new head on its own task, so this polls for up to 500 × 10 ms = 5 s.
    for (int i = 0; i < 500 && backend().txPool().headNumber() < 1; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(backend().txPool().headNumber(), 1u);
    EXPECT_EQ(backend().txPool().stats().pending, 0u);
    // With nonce 0 included in block 1, the sender's next nonce is 1.
    EXPECT_EQ(backend().txPool().pendingNonce(addressOf(key(1))), 1u);
    ASSERT_TRUE(backend().Stop());
}

}  // namespace
}  // namespace brivane::ethereum
