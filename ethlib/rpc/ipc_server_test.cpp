#include "ethlib/rpc/ipc_server.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "ethlib/rpc/io_pool.hpp"
#include "ethlib/rpc/test_clients.hpp"
#include "ethlib/rpc/test_services.hpp"

namespace ethlib::rpc {
namespace {

using testing::eventually;
using testing::IpcClient;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed at the end.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "rpc-ipc-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

struct IpcFixture {
    TempDir dir;
    IoPool pool{2};
    std::shared_ptr<testing::EventHub> hub = std::make_shared<testing::EventHub>();
    std::shared_ptr<Server> server = testing::testServer(hub);
    std::unique_ptr<IpcServer> ipc;

    explicit IpcFixture(IpcConfig cfg = {}) {
        cfg.path = (dir.path / kDefaultIpcName).string();
        ipc = std::make_unique<IpcServer>(pool.context(), server, cfg);
        auto s = ipc->start();
        if (!s) ADD_FAILURE() << s.error().text();
        pool.start();
    }
    ~IpcFixture() {
        ipc->stop();
        pool.stop();
    }

    std::unique_ptr<IpcClient> client() {
        auto c = std::make_unique<IpcClient>();
        EXPECT_FALSE(c->connect(ipc->path()));
        return c;
    }
};

json readJson(IpcClient& c) {
    auto line = c.readLine();
    EXPECT_TRUE(line) << c.lastError.message();
    return line ? json::parse(*line) : json();
}

TEST(IpcTransport, StreamedValuesAndSubscriptions) {
    IpcFixture f;
    auto c = f.client();
    // Two requests in one write, without a separator, then one split across writes.
    ASSERT_FALSE(c->send(R"({"jsonrpc":"2.0","id":1,"method":"test_add","params":[1,2]})"
                         R"([{"jsonrpc":"2.0","id":2,"method":"test_greet","params":["a"]}])"));
    ASSERT_FALSE(c->send(R"({"jsonrpc":"2.0","id":3,"met)"));
    std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(c->send("hod\":\"test_nothing\"}\n"));
    EXPECT_EQ(readJson(*c), (json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", 3}}));
    EXPECT_EQ(readJson(*c), json::array({{{"jsonrpc", "2.0"}, {"id", 2}, {"result", "hello a!"}}}));
    EXPECT_EQ(readJson(*c), (json{{"jsonrpc", "2.0"}, {"id", 3}, {"result", nullptr}}));

    ASSERT_FALSE(c->send(
        R"({"jsonrpc":"2.0","id":4,"method":"test_subscribe","params":["ticks","early"]})"));
    json answer = readJson(*c);
    std::string id = answer["result"];
    EXPECT_EQ(readJson(*c)["params"], (json{{"subscription", id}, {"result", "early"}}));
    EXPECT_EQ(f.hub->publish("block"), 1);
    EXPECT_EQ(readJson(*c)["params"], (json{{"subscription", id}, {"result", "block"}}));

    // Garbage is answered as such and the stream goes on.
    ASSERT_FALSE(
        c->send("\x01\x02\x03 {\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"test_nothing\"}"));
    EXPECT_EQ(readJson(*c)["error"]["code"], -32700);
    EXPECT_EQ(readJson(*c)["id"], 5);

    c.reset();  // closing ends the subscription
    EXPECT_TRUE(eventually([&] { return f.server->subscriptionCount() == 0; }));
    EXPECT_TRUE(eventually([&] { return f.hub->closed == 1; }));
}

TEST(IpcTransport, OversizedMessageClosesTheConnection) {
    IpcFixture f(IpcConfig{.messageLimit = 1024});
    auto c = f.client();
    // Whether the whole message gets out before the server closes depends on the socket
    // buffers, so the send may succeed or fail; the connection ends either way.
    (void)c->send("[\"" + std::string(70000, 'x'));
    EXPECT_FALSE(c->readLine());
    EXPECT_NE(c->lastError, boost::asio::error::timed_out) << c->lastError.message();
}

TEST(IpcTransport, SocketFileLifecycle) {
    TempDir dir;
    IoPool pool(1);
    auto server = std::make_shared<Server>();
    const std::string path = (dir.path / kDefaultIpcName).string();

    {
        IpcServer ipc(pool.context(), server, IpcConfig{.path = path});
        ASSERT_TRUE(ipc.start());
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        // A second server on the same path is refused while the first listens.
        IpcServer second(pool.context(), server, IpcConfig{.path = path});
        auto s = second.start();
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().text(), "listen unix " + path + ": another server is listening there");
        ipc.stop();
        EXPECT_FALSE(fs::exists(path));
    }

    // A stale socket file (its server gone without removing it) is replaced.
    {
        boost::asio::io_context ioc;
        boost::asio::local::stream_protocol::acceptor stale(
            ioc, boost::asio::local::stream_protocol::endpoint(path));
    }
    ASSERT_TRUE(fs::exists(path));
    {
        IpcServer ipc(pool.context(), server, IpcConfig{.path = path});
        EXPECT_TRUE(ipc.start());
    }  // destruction stops and removes the file
    EXPECT_FALSE(fs::exists(path));

    // A regular file is never removed.
    std::ofstream(path) << "keep me";
    IpcServer onFile(pool.context(), server, IpcConfig{.path = path});
    auto s = onFile.start();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "listen unix " + path + ": file exists and is not a socket");
    EXPECT_TRUE(fs::exists(path));

    // A path that no socket address holds.
    const std::string tooLong = (dir.path / std::string(120, 'd') / kDefaultIpcName).string();
    IpcServer longPath(pool.context(), server, IpcConfig{.path = tooLong});
    s = longPath.start();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "IPC path too long: " + std::to_string(tooLong.size()) +
                                    " bytes, a Unix socket path holds at most 107: " + tooLong);

    // A missing directory is made.
    const std::string nested = (dir.path / "a" / "b" / kDefaultIpcName).string();
    IpcServer inNested(pool.context(), server, IpcConfig{.path = nested});
    EXPECT_TRUE(inNested.start());
    EXPECT_TRUE(fs::exists(nested));
}

}  // namespace
}  // namespace ethlib::rpc

namespace ethlib::rpc {
namespace {

TEST(IpcTransport, ClientThatDoesNotReadLosesItsConnection) {
    IpcFixture f(IpcConfig{.maxQueuedBytes = 64 * 1024});
    auto c = f.client();
    ASSERT_FALSE(
        c->send(R"({"jsonrpc":"2.0","id":1,"method":"test_subscribe","params":["ticks"]})"));
    ASSERT_TRUE(readJson(*c)["result"].is_string());
    const json event = std::string(4096, 'e');
    // Far more than the socket buffers and the queue limit hold; the client reads nothing.
    for (int i = 0; i < 4000 && f.hub->closed == 0; ++i) f.hub->publish(event);
    EXPECT_TRUE(eventually([&] { return f.hub->closed == 1; }));
    EXPECT_TRUE(eventually([&] { return f.server->subscriptionCount() == 0; }));
}

}  // namespace
}  // namespace ethlib::rpc
