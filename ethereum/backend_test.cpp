// The Backend as the node container sees it: its JSON-RPC entries, its life cycle, and the
// events that keep the transaction pool on the chain's head.
#include <gtest/gtest.h>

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
    EXPECT_NE(out[2].service, libraryNet);
    EXPECT_EQ(out[3].ns, "debug");
    EXPECT_FALSE(out[3].isPublic);

    // The replacement answers with the configured network id; no mining method is served.
    auto server = std::make_shared<ethlib::rpc::Server>();
    for (const auto& api : out) ASSERT_TRUE(server->registerApi(api));
    ethlib::rpc::Client client(server);
    EXPECT_EQ(*client.call("net_version"), "7");
    EXPECT_EQ(*client.call("net_listening"), true);
    EXPECT_EQ(*client.call("net_peerCount"), "0x0");
    auto getWork = client.callRpc("eth_getWork");
    ASSERT_FALSE(getWork);
    EXPECT_EQ(getWork.error().code, -32601);
    EXPECT_EQ(getWork.error().message, "The method eth_getWork does not exist/is not available");
    EXPECT_EQ(client.callRpc("miner_start").error().code, -32601);
}

TEST(NetRPCService, Answers) {
    NetRPCService net(1);
    EXPECT_TRUE(net.Listening());
    EXPECT_EQ(net.PeerCount(), 0u);
    EXPECT_EQ(net.Version(), "1");
    EXPECT_EQ(NetRPCService(18446744073709551615ull).Version(), "18446744073709551615");
}

class BackendService : public ::testing::Test {
  protected:
    Backend& backend() { return *f.backend; }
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
};

TEST_F(BackendService, LifeCycle) {
    ethlib::node::P2PServer p2p;
    EXPECT_TRUE(backend().Protocols().empty());
    EXPECT_FALSE(backend().forwarding());
    ASSERT_TRUE(backend().Start(p2p));
    EXPECT_TRUE(backend().forwarding());
    ASSERT_TRUE(backend().Stop());
    EXPECT_FALSE(backend().forwarding());
    EXPECT_TRUE(backend().Stop());  // once is enough; again is harmless
}

TEST_F(BackendService, CommitAnnouncesTheNewHead) {
    auto heads = backend().events().chainHead.subscribe();
    const ethlib::Hash hash = commitBlock({});
    auto ev = heads.nextFor(5s);
    ASSERT_TRUE(ev);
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
    for (int i = 0; i < 500 && backend().txPool().headNumber() < 1; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(backend().txPool().headNumber(), 1u);
    EXPECT_EQ(backend().txPool().stats().pending, 0u);
    EXPECT_EQ(backend().txPool().pendingNonce(addressOf(key(1))), 1u);
    ASSERT_TRUE(backend().Stop());
}

}  // namespace
}  // namespace brivane::ethereum
