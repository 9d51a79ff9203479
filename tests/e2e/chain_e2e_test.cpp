// End to end: the programs themselves. `brivane init` with a genesis that funds a key, the node
// driven over OVIX by a test client and then by devengine, and the README's run command in both
// its modes (blocks on demand with the well-known accounts; fixed intervals with a generated key).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

// The messages first: the test client uses them without including them.
#include "types/types.pb.h"

#include "ethlib/crypto/secp256k1.hpp"
#include "ethlib/db/chain_db.hpp"
#include "ethlib/rpc/test_clients.hpp"
#include "ethlib/types/signer.hpp"
#include "ovix/server/server_test_support.hpp"
#include "tests/e2e/process.hpp"
#include "tools/devengine/devchain.hpp"

namespace brivane::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kBin = std::string(BRIVANE_BINARY_DIR) + "/bin/";
const std::string kSource = BRIVANE_SOURCE_DIR;
const uint64_t kChainId = 1337;

ethlib::crypto::SecretKey key(uint8_t n) {
    ethlib::crypto::SecretKey k;
    k[0] = 0x5e;
    k[31] = n;
    return k;
}
ethlib::Address addressOf(const ethlib::crypto::SecretKey& k) {
    return ethlib::crypto::toAddress(*ethlib::crypto::publicKeyOf(k));
}
std::string signedTx(const ethlib::crypto::SecretKey& k, uint64_t nonce, uint64_t gas = 21000,
                     const ethlib::uint256& value = 1) {
    ethlib::types::TxFields f;
    f.nonce = nonce;
    f.gasPrice = 1;
    f.gas = gas;
    f.to = ethlib::Address();
    f.value = value;
    auto tx = ethlib::types::Signer::eip155(kChainId).sign(f, k);
    EXPECT_TRUE(tx);
    return std::string(tx->encoded().begin(), tx->encoded().end());
}
std::string hexOf(const std::string& bytes) {
    return ethlib::toHex(
        ethlib::BytesView(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), true);
}

class EndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* p : {"brivane", "devengine"}) ASSERT_TRUE(fs::exists(kBin + p)) << p;
        dir = fs::temp_directory_path() /
              ("brivane-e2e-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Unix sockets live apart, under a name short enough for a socket path.
        static int serial = 0;
        sockets = fs::temp_directory_path() /
                  ("brivane-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
        fs::remove_all(sockets);
        fs::create_directories(sockets);
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(dir);
        fs::remove_all(sockets);
    }

    // Writes a genesis funding key 1 and runs `brivane init` on it. The development genesis up to
    // Berlin: these tests are about the engine and the node, with transactions priced at 1 wei or
    // nothing, which the fee market from London on would refuse.
    void initChain() {
        const std::string genesis = (dir / "genesis.json").string();
        auto g =
            nlohmann::json::parse(devengine::devGenesisJson(kChainId, addressOf(key(1)), funds));
        for (const char* later :
             {"londonBlock", "arrowGlacierBlock", "grayGlacierBlock", "shanghaiTime", "cancunTime"})
            ASSERT_EQ(g["config"].erase(later), 1u) << later;
        std::ofstream(genesis) << g.dump();
        Process init({kBin + "brivane", "--datadir", datadir(), "init", genesis},
                     (dir / "init").string());
        ASSERT_EQ(init.wait(), 0) << init.out() << init.err();
    }
    std::string datadir() const { return (dir / "data").string(); }
    // Where the node serves OVIX and where the engine serves its RPC: Unix sockets, which no
    // other process can take between choosing and listening.
    std::string ovixSocket() const { return (sockets / "ovix.sock").string(); }
    std::string ovixAddr() const { return "unix://" + ovixSocket(); }
    std::string engineAddr() const { return "unix://" + (sockets / "engine.sock").string(); }
    std::unique_ptr<Process> startNode(const std::string& name) {
        return std::make_unique<Process>(
            std::vector<std::string>{kBin + "brivane", "--datadir", datadir(), "--ovix_laddr",
                                     ovixAddr()},
            (dir / name).string());
    }
    // The head block's hash in the stopped node's database.
    std::string storedHead() {
        auto db = ethlib::db::openChainDatabase(datadir() + "/brivane/chaindata", 16, 16);
        EXPECT_TRUE(db) << db.error().text();
        auto head = ethlib::db::readHeadBlockHash(**db);
        EXPECT_TRUE(head && *head);
        return std::string(reinterpret_cast<const char*>((*head)->data()), 32);
    }

    fs::path dir, sockets;
    const ethlib::uint256 funds = ethlib::uint256(1000000000000000000ull) * 100;
};

// A client speaking OVIX to the node on its Unix socket, connecting as soon as the node listens.
std::unique_ptr<ovix::testing::Client> connect(const std::string& path) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        auto c = std::make_unique<ovix::testing::Client>(path, true);
        if (c->connected() || std::chrono::steady_clock::now() > deadline) return c;
        std::this_thread::sleep_for(20ms);
    }
}

::types::Response call(ovix::testing::Client& c, const ::types::Request& r) {
    c.sendAll(r, ovix::testing::flushRequest());
    ::types::Response res = c.receive();
    EXPECT_TRUE(c.receive().has_flush());
    return res;
}

::types::Request infoRequest() {
    ::types::Request r;
    r.mutable_info();
    return r;
}

// One engine block of `txs` at `time`; the commit's answer.
::types::ResponseCommit block(ovix::testing::Client& c, uint64_t height, uint64_t time,
                              const std::vector<std::string>& txs) {
    ::types::Request begin;
    begin.mutable_begin_block()->mutable_header()->set_time(time);
    begin.mutable_begin_block()->mutable_header()->set_num_txs(txs.size());
    EXPECT_TRUE(call(c, begin).has_begin_block());
    for (const auto& tx : txs)
        EXPECT_EQ(call(c, ovix::testing::deliverTxRequest(tx)).deliver_tx().code(), ::types::OK);
    ::types::Request end, commit;
    end.mutable_end_block()->set_height(height);
    EXPECT_TRUE(call(c, end).has_end_block());
    commit.mutable_commit();
    return call(c, commit).commit();
}

TEST_F(EndToEnd, TheNodeServesTheChainOverOVIXAcrossARestart) {
    initChain();
    auto node = startNode("node1");
    auto c = connect(ovixSocket());
    ASSERT_TRUE(c->connected()) << node->err();

    ::types::ResponseInfo fresh = call(*c, infoRequest()).info();
    EXPECT_EQ(fresh.data(), "OVIXEthereum");
    EXPECT_EQ(fresh.last_block_height(), 0u);
    EXPECT_EQ(fresh.last_block_app_hash(), "");

    const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
    ::types::ResponseCommit empty = block(*c, 1, now, {});
    EXPECT_EQ(empty.code(), ::types::OK);
    EXPECT_EQ(empty.data().size(), 32u);
    ::types::ResponseCommit second = block(*c, 2, now + 1, {signedTx(key(1), 0)});
    ASSERT_EQ(second.code(), ::types::OK) << second.log();

    // Admission against the committed head: key 1 has nonce 1 now.
    struct Check {
        const char* name;
        std::string tx;
        ::types::CodeType code;
        std::string logStart;
    } checks[] = {
        {"admitted", signedTx(key(1), 1), ::types::OK, ""},
        {"not a transaction", "\x01\x02\x03", ::types::EncodingError, "Encoding error;"},
        {"nonce below the account's", signedTx(key(1), 0), ::types::BadNonce,
         "Error bad nonce;Got: 0, Current: 1"},
        {"more than the balance", signedTx(key(1), 1, 21000, funds), ::types::InsufficientFunds,
         "Insufficient funds;Current balance: "},
        {"gas below the intrinsic gas", signedTx(key(1), 1, 20999), ::types::BaseInsufficientFees,
         "intrinsic gas too low"},
        {"unknown sender", signedTx(key(2), 0), ::types::BaseUnknownAddress,
         "Error (base) unknown address;invalid sender"},
    };
    for (const auto& ch : checks) {
        ::types::ResponseCheckTx r = call(*c, ovix::testing::checkTxRequest(ch.tx)).check_tx();
        EXPECT_EQ(r.code(), ch.code) << ch.name;
        EXPECT_EQ(r.log().rfind(ch.logStart, 0), 0u) << ch.name << ": " << r.log();
    }
    ::types::ResponseInfo after = call(*c, infoRequest()).info();
    EXPECT_EQ(after.last_block_height(), 2u);
    EXPECT_EQ(after.last_block_app_hash(), second.data());

    c.reset();
    node->signal(SIGTERM);
    EXPECT_EQ(node->wait(), 1);
    // The application hash is the head block's hash in the chain database.
    EXPECT_EQ(storedHead(), second.data());

    // After a restart Info reports the last committed block.
    node = startNode("node2");
    c = connect(ovixSocket());
    ASSERT_TRUE(c->connected()) << node->err();
    ::types::ResponseInfo restarted = call(*c, infoRequest()).info();
    EXPECT_EQ(restarted.last_block_height(), 2u);
    EXPECT_EQ(restarted.last_block_app_hash(), second.data());
    c.reset();
    node->signal(SIGTERM);
    EXPECT_EQ(node->wait(), 1);
}

nlohmann::json httpGet(uint16_t port, const std::string& target) {
    namespace http = boost::beast::http;
    boost::asio::io_context ioc;
    boost::beast::tcp_stream stream(ioc);
    stream.connect(
        boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    http::request<http::string_body> req(http::verb::get, target, 11);
    req.set(http::field::host, "127.0.0.1");
    http::write(stream, req);
    boost::beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(stream, buf, res);
    return nlohmann::json::parse(res.body());
}

TEST_F(EndToEnd, DevengineDrivesTheNode) {
    initChain();
    auto node = startNode("node");
    Process engine({kBin + "devengine", "--ovix_addr", ovixAddr(), "--ostrel_addr",
                    "tcp://127.0.0.1:0", "--block_interval", "200ms"},
                   (dir / "engine").string());
    const uint16_t rpcPort = engine.loggedPort("Serving the engine RPC endpoint", "port=");
    ASSERT_NE(rpcPort, 0) << engine.err() << node->err();

    // A transfer through the engine's RPC endpoint, answered once a block delivered it.
    const std::string tx = signedTx(key(1), 0, 21000, 12345);
    nlohmann::json r = httpGet(rpcPort, "/broadcast_tx_commit?tx=" + hexOf(tx));
    EXPECT_EQ(r["error"], "") << r.dump();
    EXPECT_EQ(r["result"]["check_tx"]["code"], 0) << r.dump();
    EXPECT_EQ(r["result"]["deliver_tx"]["code"], 0) << r.dump();
    const uint64_t txHeight = r["result"]["height"].get<uint64_t>();
    EXPECT_GE(txHeight, 1u);

    // Blocks keep coming, empty or not.
    ASSERT_TRUE(engine.waitForOutput([&](const std::string& s) {
        return s.find("Committed block                          height=" +
                      std::to_string(txHeight + 3)) != std::string::npos;
    })) << engine.err();
    nlohmann::json status = httpGet(rpcPort, "/status");
    EXPECT_GE(status["result"]["latest_block_height"].get<uint64_t>(), txHeight + 3);
    EXPECT_EQ(status["result"]["latest_app_hash"].get<std::string>().size(), 64u);

    engine.signal(SIGTERM);
    EXPECT_EQ(engine.wait(), 0) << engine.err();
    node->signal(SIGTERM);
    EXPECT_EQ(node->wait(), 1);
    // The transfer is in the chain at the height the engine reported.
    auto db = ethlib::db::openChainDatabase(datadir() + "/brivane/chaindata", 16, 16);
    ASSERT_TRUE(db);
    auto hash = ethlib::keccak256(
        ethlib::BytesView(reinterpret_cast<const uint8_t*>(tx.data()), tx.size()));
    auto entry = ethlib::db::readTxLookupEntry(**db, hash);
    ASSERT_TRUE(entry && *entry);
    EXPECT_EQ((*entry)->blockNumber, txHeight);
}

// The run command's environment for a chain in `devDir`: the node and the engine meet on Unix
// sockets in `sockets`, the JSON-RPC endpoints listen on the given ports.
// The node and devengine meet on Unix sockets; HTTP and WebSocket take ports the system gives,
// which the run's summary shows.
std::map<std::string, std::string> runEnv(const fs::path& devDir, const fs::path& sockets) {
    return {
        {"BRIVANE_SKIP_BUILD", "1"},
        {"BRIVANE_BUILD_DIR", BRIVANE_BINARY_DIR},
        {"BRIVANE_DEVCHAIN_DIR", devDir.string()},
        {"BRIVANE_OVIX_ADDR", "unix://" + (sockets / "ovix.sock").string()},
        {"BRIVANE_OSTREL_ADDR", "unix://" + (sockets / "engine.sock").string()},
        {"BRIVANE_RPC_PORT", "0"},
        {"BRIVANE_WS_PORT", "0"},
    };
}

// The port of the summary line "<label> <scheme>://127.0.0.1:<port>"; 0 when there is none.
uint16_t summaryPort(const std::string& summary, const std::string& label,
                     const std::string& scheme) {
    std::smatch m;
    if (!std::regex_search(summary, m,
                           std::regex(label + " +" + scheme + R"(://127\.0\.0\.1:([0-9]+)\n)")))
        return 0;
    return static_cast<uint16_t>(std::stoul(m[1]));
}

// One JSON-RPC call over HTTP; the whole answer.
nlohmann::json rpcCall(uint16_t port, const std::string& method,
                       const nlohmann::json& params = nlohmann::json::array()) {
    ethlib::rpc::testing::HttpClient http;
    if (http.connect(port)) return {{"error", "cannot connect"}};
    nlohmann::json req = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
    auto res = http.post(req.dump());
    auto body = nlohmann::json::parse(res.body(), nullptr, false);
    return body.is_discarded() ? nlohmann::json{{"error", res.body()}} : body;
}
nlohmann::json rpcResult(uint16_t port, const std::string& method,
                         const nlohmann::json& params = nlohmann::json::array()) {
    auto r = rpcCall(port, method, params);
    EXPECT_TRUE(r.contains("result")) << method << ": " << r.dump();
    return r.contains("result") ? r["result"] : nlohmann::json();
}

// An engine that dies in the middle of a block (here a client that delivers and disconnects) and
// the engine that takes over: the node's next block holds exactly what the new engine delivered.
TEST_F(EndToEnd, AfterAnEngineDiesMidBlockTheNextBlockHoldsOnlyWhatWasDeliveredForIt) {
    initChain();
    auto node = startNode("node");
    {
        auto dying = connect(ovixSocket());
        ASSERT_TRUE(dying->connected()) << node->err();
        EXPECT_EQ(call(*dying, infoRequest()).info().last_block_height(), 0u);
        ::types::Request begin;
        begin.mutable_begin_block()->mutable_header()->set_time(std::time(nullptr));
        begin.mutable_begin_block()->mutable_header()->set_num_txs(3);
        ASSERT_TRUE(call(*dying, begin).has_begin_block());
        for (uint64_t n = 0; n < 3; ++n)
            ASSERT_EQ(call(*dying, ovix::testing::deliverTxRequest(signedTx(key(1), n)))
                          .deliver_tx()
                          .code(),
                      ::types::OK);
    }  // gone without EndBlock or Commit

    Process engine({kBin + "devengine", "--ovix_addr", ovixAddr(), "--ostrel_addr",
                    "tcp://127.0.0.1:0", "--block_interval", "200ms"},
                   (dir / "engine").string());
    const uint16_t rpcPort = engine.loggedPort("Serving the engine RPC endpoint", "port=");
    ASSERT_NE(rpcPort, 0) << engine.err() << node->err();
    // Nonce 0 again: had the dead engine's deliveries stayed, it could not be applied.
    const std::string tx = signedTx(key(1), 0, 21000, 777);
    nlohmann::json r = httpGet(rpcPort, "/broadcast_tx_commit?tx=" + hexOf(tx));
    ASSERT_EQ(r["result"]["check_tx"]["code"], 0) << r.dump();
    ASSERT_EQ(r["result"]["deliver_tx"]["code"], 0) << r.dump();
    const uint64_t height = r["result"]["height"].get<uint64_t>();

    engine.signal(SIGTERM);
    EXPECT_EQ(engine.wait(), 0) << engine.err();
    node->signal(SIGTERM);
    EXPECT_EQ(node->wait(), 1);
    auto db = ethlib::db::openChainDatabase(datadir() + "/brivane/chaindata", 16, 16);
    ASSERT_TRUE(db);
    // Every block up to the transfer's is empty but that one, which holds the transfer alone.
    for (uint64_t h = 1; h <= height; ++h) {
        auto hash = ethlib::db::readCanonicalHash(**db, h);
        ASSERT_TRUE(hash && *hash) << h;
        auto body = ethlib::db::readBody(**db, **hash, h);
        ASSERT_TRUE(body && *body) << h;
        const auto& txs = (*body)->transactions;
        if (h < height) {
            EXPECT_TRUE(txs.empty()) << h;
            continue;
        }
        ASSERT_EQ(txs.size(), 1u);
        EXPECT_EQ(std::string(txs[0].encoded().begin(), txs[0].encoded().end()), tx);
    }
}

// A transaction the node took but the engine refused does not stay in the node's pool: its
// sender can send that nonce again, at the same price, and it is mined.
TEST_F(EndToEnd, ASenderWhoseTransactionTheEngineRefusedCanSendAgain) {
    initChain();
    Process node({kBin + "brivane", "--datadir", datadir(), "--ovix_laddr", ovixAddr(),
                  "--ostrel_addr", engineAddr(), "--rpc", "--rpcport", "0", "--ipcdisable"},
                 (dir / "node").string());
    Process engine({kBin + "devengine", "--ovix_addr", ovixAddr(), "--ostrel_addr", engineAddr(),
                    "--block_interval", "200ms"},
                   (dir / "engine").string());
    ASSERT_TRUE(engine.waitForOutput([](const std::string& s) {
        return s.find("Serving the engine RPC endpoint") != std::string::npos;
    })) << engine.err()
        << node.err();
    const uint16_t httpPort = node.loggedPort("HTTP endpoint opened", "url=http://127.0.0.1:");
    ASSERT_NE(httpPort, 0) << node.err();

    // Key 2 has no account: the node's pool takes a free transfer of nothing from it, the
    // engine's CheckTx refuses an unknown sender.
    auto freeTx = [&](uint64_t nonce, uint8_t to) {
        ethlib::types::TxFields f;
        f.nonce = nonce;
        f.gasPrice = 0;
        f.gas = 21000;
        f.to = ethlib::Address();
        f.to->bytes[19] = to;
        f.value = 0;
        return hexOf([&] {
            auto tx = ethlib::types::Signer::eip155(kChainId).sign(f, key(2));
            return std::string(tx->encoded().begin(), tx->encoded().end());
        }());
    };
    auto waitFor = [&](const std::function<bool()>& pred) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (pred()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return pred();
    };
    nlohmann::json first =
        rpcCall(httpPort, "eth_sendRawTransaction", nlohmann::json::array({freeTx(0, 1)}));
    ASSERT_TRUE(first.contains("result")) << first.dump();
    EXPECT_TRUE(waitFor([&] {
        auto r =
            rpcCall(httpPort, "eth_getTransactionByHash", nlohmann::json::array({first["result"]}));
        return r.contains("result") && r["result"].is_null();
    })) << "the refused transaction stays in the pool";

    // Key 1 brings key 2's account into being; then key 2 sends nonce 0 again at the same price.
    nlohmann::json fund =
        rpcCall(httpPort, "eth_sendRawTransaction", nlohmann::json::array({hexOf([&] {
                    ethlib::types::TxFields f;
                    f.nonce = 0;
                    f.gasPrice = 1;
                    f.gas = 21000;
                    f.to = addressOf(key(2));
                    f.value = 1000;
                    auto tx = ethlib::types::Signer::eip155(kChainId).sign(f, key(1));
                    return std::string(tx->encoded().begin(), tx->encoded().end());
                }())}));
    ASSERT_TRUE(fund.contains("result")) << fund.dump();
    ASSERT_TRUE(waitFor([&] {
        return !rpcCall(httpPort, "eth_getTransactionReceipt",
                        nlohmann::json::array({fund["result"]}))["result"]
                    .is_null();
    })) << node.err();
    nlohmann::json again =
        rpcCall(httpPort, "eth_sendRawTransaction", nlohmann::json::array({freeTx(0, 2)}));
    ASSERT_TRUE(again.contains("result")) << again.dump();
    EXPECT_TRUE(waitFor([&] {
        return !rpcCall(httpPort, "eth_getTransactionReceipt",
                        nlohmann::json::array({again["result"]}))["result"]
                    .is_null();
    })) << node.err();

    engine.signal(SIGTERM);
    EXPECT_EQ(engine.wait(), 0) << engine.err();
    node.signal(SIGTERM);
    EXPECT_EQ(node.wait(), 1);
}

TEST_F(EndToEnd, TheRunCommandServesTheWellKnownAccountsAndMakesBlocksOnDemand) {
    Process script({"/bin/bash", kSource + "/scripts/run-dev.sh"}, (dir / "run").string(),
                   runEnv(dir / "devchain", sockets));
    ASSERT_TRUE(script.waitForOutput(
        [](const std::string& s) { return s.find("development keys") != std::string::npos; }, 60s))
        << script.out() << script.err();
    const std::string summary = script.out();

    // The summary: the URLs with the ports the endpoints got, chain id and ten accounts with
    // their keys, the first two being the ones every tool and tutorial knows.
    const uint16_t rpcPort = summaryPort(summary, "HTTP JSON-RPC", "http");
    const uint16_t wsPort = summaryPort(summary, "WebSocket", "ws");
    ASSERT_NE(rpcPort, 0) << summary;
    ASSERT_NE(wsPort, 0) << summary;
    EXPECT_NE(rpcPort, wsPort);
    for (const std::string want :
         {std::string("Chain id: 1337"), std::string("when transactions arrive"),
          std::string("(0) 0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266"),
          std::string("(1) 0x70997970C51812dc3A010C7d01b50e0d17dc79C8")})
        EXPECT_NE(summary.find(want), std::string::npos) << want << "\n" << summary;
    const std::regex accountLine(
        R"(\((\d)\) (0x[0-9a-fA-F]{40})\n +private key: (0x[0-9a-f]{64}))");
    std::vector<std::pair<std::string, std::string>> accounts;  // address, key
    for (auto it = std::sregex_iterator(summary.begin(), summary.end(), accountLine);
         it != std::sregex_iterator(); ++it) {
        EXPECT_EQ(std::stoul((*it)[1]), accounts.size());
        accounts.emplace_back((*it)[2], (*it)[3]);
    }
    ASSERT_EQ(accounts.size(), 10u) << summary;
    EXPECT_EQ(accounts[0].second,
              "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80");

    // Each funded with 10,000 ether; the network id is the chain id.
    for (const auto& [address, key] : accounts)
        EXPECT_EQ(rpcResult(rpcPort, "eth_getBalance", {address, "latest"}),
                  "0x21e19e0c9bab2400000")
            << address;
    EXPECT_EQ(rpcResult(rpcPort, "eth_chainId"), "0x539");
    EXPECT_EQ(rpcResult(rpcPort, "net_version"), "1337");
    auto modules = rpcResult(rpcPort, "rpc_modules");
    for (const char* ns : {"eth", "net", "web3", "txpool", "personal", "debug"})
        EXPECT_TRUE(modules.contains(ns)) << ns << " " << modules.dump();
    ethlib::rpc::testing::WsClient ws;
    ASSERT_FALSE(ws.connect(wsPort));
    ASSERT_FALSE(ws.send(R"({"jsonrpc":"2.0","id":1,"method":"net_version"})"));
    auto wsAnswer = ws.read();
    ASSERT_TRUE(wsAnswer);
    EXPECT_EQ(nlohmann::json::parse(*wsAnswer)["result"], "1337");

    // No block while idle (the former default made one every second).
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(rpcResult(rpcPort, "eth_blockNumber"), "0x0");

    // A transfer signed with the first key and sent to the node is mined within a second.
    auto sk = ethlib::crypto::SecretKey::fromHex(accounts[0].second);
    ASSERT_TRUE(sk);
    ethlib::types::TxFields f;
    f.nonce = 0;
    f.gasPrice = ethlib::uint256(20'000'000'000ull);
    f.gas = 21000;
    f.to = *ethlib::Address::fromHex(accounts[1].first);
    f.value = ethlib::uint256(1'000'000'000'000'000'000ull);
    auto tx = ethlib::types::Signer::eip155(kChainId).sign(f, *sk);
    ASSERT_TRUE(tx);
    const auto sent = std::chrono::steady_clock::now();
    auto hash = rpcResult(rpcPort, "eth_sendRawTransaction", {ethlib::toHex(tx->encoded(), true)});
    ASSERT_TRUE(hash.is_string());
    nlohmann::json receipt;
    while (std::chrono::steady_clock::now() - sent < 20s) {
        receipt = rpcResult(rpcPort, "eth_getTransactionReceipt", nlohmann::json::array({hash}));
        if (!receipt.is_null()) break;
        std::this_thread::sleep_for(10ms);
    }
    const auto minedAfter = std::chrono::steady_clock::now() - sent;
    RecordProperty(
        "mined_after_ms",
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(minedAfter).count()));
    ASSERT_FALSE(receipt.is_null());
    EXPECT_LT(minedAfter, 1s)
        << std::chrono::duration_cast<std::chrono::milliseconds>(minedAfter).count() << " ms";
    EXPECT_EQ(receipt["blockNumber"], "0x1");
    EXPECT_EQ(receipt["status"], "0x1");

    // And then idle again: no further block.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(rpcResult(rpcPort, "eth_blockNumber"), "0x1");

    script.signal(SIGINT);
    EXPECT_EQ(script.wait(), 0);

    // A later run continues the chain with its accounts; another mnemonic is refused with a
    // warning rather than silently ignored.
    auto env = runEnv(dir / "devchain", sockets);
    env["BRIVANE_MNEMONIC"] =
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
        "about";
    Process again({"/bin/bash", kSource + "/scripts/run-dev.sh"}, (dir / "again").string(), env);
    ASSERT_TRUE(again.waitForOutput(
        [](const std::string& s) { return s.find("development keys") != std::string::npos; }, 60s))
        << again.out() << again.err();
    const uint16_t againPort = summaryPort(again.out(), "HTTP JSON-RPC", "http");
    ASSERT_NE(againPort, 0) << again.out();
    EXPECT_NE(again.err().find("set up from another mnemonic"), std::string::npos) << again.err();
    EXPECT_NE(again.out().find("(0) 0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266"), std::string::npos)
        << again.out();
    EXPECT_EQ(rpcResult(againPort, "eth_blockNumber"), "0x1");
    EXPECT_EQ(
        rpcResult(againPort, "eth_getTransactionReceipt", nlohmann::json::array({hash}))["status"],
        "0x1");
    again.signal(SIGINT);
    EXPECT_EQ(again.wait(), 0);
}

TEST_F(EndToEnd, TheRunCommandStartsAndStopsADevelopmentChain) {
    auto env = runEnv(dir / "devchain", sockets);
    env["BRIVANE_BLOCK_INTERVAL"] = "200ms";
    env["BRIVANE_GENERATED_KEY"] = "1";
    const std::regex committed("Committed block +height=([0-9]+)");
    auto heights = [&](const std::string& s) {
        std::vector<uint64_t> hs;
        for (auto it = std::sregex_iterator(s.begin(), s.end(), committed);
             it != std::sregex_iterator(); ++it)
            hs.push_back(std::stoull((*it)[1]));
        return hs;
    };

    uint64_t lastHeight = 0;
    std::string printedKey;
    for (int run = 0; run < 2; ++run) {
        Process script({"/bin/bash", kSource + "/scripts/run-dev.sh"},
                       (dir / ("run" + std::to_string(run))).string(), env);
        ASSERT_TRUE(script.waitForOutput([&](const std::string& s) {
            auto hs = heights(s);
            return hs.size() >= 3;
        })) << script.out()
            << script.err();
        script.signal(SIGINT);
        EXPECT_EQ(script.wait(), 0);
        const std::string out = script.out() + script.err();
        EXPECT_NE(out.find("development chain stopped"), std::string::npos) << out;
        auto hs = heights(out);
        ASSERT_FALSE(hs.empty());
        for (size_t i = 1; i < hs.size(); ++i) EXPECT_GT(hs[i], hs[i - 1]);
        if (run == 0) {
            // The key is made and printed on the first run, kept with mode 0600.
            std::smatch m;
            ASSERT_TRUE(std::regex_search(out, m, std::regex("private key: (0x[0-9a-f]{64})")));
            printedKey = m[1];
            struct stat st {};
            ASSERT_EQ(stat((dir / "devchain" / "dev.key").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            std::ifstream keyFile(dir / "devchain" / "dev.key");
            std::string stored;
            keyFile >> stored;
            EXPECT_EQ(stored, printedKey);
        } else {
            // The second run prints no key and continues the chain where the first left it.
            // Blocks 200 ms apart carry times that ran ahead of the clock; the engine starts from
            // the chain's head time, so the node refuses none of its blocks.
            EXPECT_EQ(out.find("private key"), std::string::npos);
            EXPECT_EQ(out.find("Commit refused"), std::string::npos) << out;
            EXPECT_NE(out.find("height=" + std::to_string(lastHeight) + " appHash="),
                      std::string::npos)
                << out;
            EXPECT_GT(hs.front(), lastHeight);
        }
        lastHeight = hs.back();
    }
}

}  // namespace
}  // namespace brivane::e2e
