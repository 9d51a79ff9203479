/*
 * Drives a WsServer through real client sockets. Each fixture starts the server on a free loopback
 * port over a two-thread IoPool, with the shared test service and event hub, and each test checks
 * what a client sees. The tests cover calls, subscriptions and their events, parse errors, the
 * Origin and Host checks, and the limits that drop bad clients. They also check how stopping a
 * server or closing a connection ends subscriptions.
 */
#include "ethlib/rpc/ws_server.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "ethlib/rpc/io_pool.hpp"
#include "ethlib/rpc/test_clients.hpp"
#include "ethlib/rpc/test_services.hpp"

namespace ethlib::rpc {
namespace {

using testing::eventually;
using testing::WsClient;
using namespace std::chrono_literals;

struct WsFixture {
    IoPool pool{2};
    std::shared_ptr<testing::EventHub> hub = std::make_shared<testing::EventHub>();
    std::shared_ptr<Server> server = testing::testServer(hub);
    std::unique_ptr<WsServer> ws;

    explicit WsFixture(WsConfig cfg = {}) {
        cfg.port = 0;
        // Built on pool.context(), so this uses the io_context constructor: each connection runs
        // on a strand rather than on a fixed pool thread.
        ws = std::make_unique<WsServer>(pool.context(), server, cfg);
        auto s = ws->start();
        if (!s) ADD_FAILURE() << s.error().text();
        pool.start();
    }
    ~WsFixture() {
        // Members are destroyed in reverse order, so the WebSocket server goes before the pool
        // whose io_context it runs on.
        ws->stop();
        pool.stop();
    }

    std::unique_ptr<WsClient> client(const std::string& origin = "") {
        auto c = std::make_unique<WsClient>();
        EXPECT_FALSE(c->connect(ws->port(), origin));
        return c;
    }
};

json readJson(WsClient& c) {
    auto m = c.read();
    EXPECT_TRUE(m) << c.lastError.message();
    return m ? json::parse(*m) : json();
}

TEST(WsTransport, CallsSubscriptionsAndNotifications) {
    WsFixture f;
    auto c = f.client();
    ASSERT_FALSE(c->send(R"({"jsonrpc":"2.0","id":1,"method":"test_add","params":[1,2]})"));
    EXPECT_EQ(readJson(*c)["result"], 3);

    ASSERT_FALSE(c->send(
        R"({"jsonrpc":"2.0","id":2,"method":"test_subscribe","params":["ticks","early"]})"));
    json answer = readJson(*c);
    ASSERT_TRUE(answer["result"].is_string()) << answer.dump();
    std::string id = answer["result"];
    // The service pushes "early" inside the subscribe call, yet the client sees the subscribe
    // answer first and the event second.
    json early = readJson(*c);
    EXPECT_EQ(early, (json{{"jsonrpc", "2.0"},
                           {"method", "test_subscription"},
                           {"params", {{"subscription", id}, {"result", "early"}}}}));
    // publish returns how many subscriptions took the event: one here, and none after the
    // unsubscribe below.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f.hub->publish({{"block", i}}), 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(readJson(*c)["params"]["result"]["block"], i);

    json unsub = {{"jsonrpc", "2.0"}, {"id", 3}, {"method", "test_unsubscribe"}, {"params", {id}}};
    ASSERT_FALSE(c->send(unsub.dump()));
    EXPECT_EQ(readJson(*c)["result"], true);
    EXPECT_EQ(f.hub->publish(9), 0);

    // Bad input is answered; the connection goes on.
    ASSERT_FALSE(c->send("\x01\x02 not json"));
    EXPECT_EQ(readJson(*c)["error"]["code"], -32700);
    // 1000 nested brackets are answered as a parse error; the connection is not ended.
    ASSERT_FALSE(c->send(std::string(1000, '[')));
    EXPECT_EQ(readJson(*c)["error"]["code"], -32700);
    ASSERT_FALSE(c->send(R"({"jsonrpc":"2.0","id":4,"method":"rpc_modules"})"));
    EXPECT_EQ(readJson(*c)["result"], (json{{"rpc", "1.0"}, {"test", "1.0"}}));
}

TEST(WsTransport, ClosingTheConnectionEndsItsSubscriptions) {
    WsFixture f;
    {
        auto c = f.client();
        ASSERT_FALSE(
            c->send(R"({"jsonrpc":"2.0","id":1,"method":"test_subscribe","params":["ticks"]})"));
        ASSERT_TRUE(readJson(*c)["result"].is_string());
        EXPECT_EQ(f.server->subscriptionCount(), 1u);
    }
    // Dropping the client closes its socket. The session's failed read then ends the connection
    // and its subscription, and the hub's onClose counter rises. Both happen on a server thread,
    // so the test polls for them.
    EXPECT_TRUE(eventually([&] { return f.server->subscriptionCount() == 0; }));
    EXPECT_TRUE(eventually([&] { return f.hub->closed == 1; }));
}

TEST(WsTransport, OriginCheck) {
    struct {
        const char* name;
        std::vector<std::string> origins;
        std::string origin;
        bool accepted;
        std::string host = "127.0.0.1";
    } cases[] = {
        {"no Origin header: not a browser", {"http://good.example"}, "", true},
        {"listed", {"http://good.example"}, "http://good.example", true},
        {"unlisted", {"http://good.example"}, "http://evil.example", false},
        {"wildcard", {"*"}, "http://evil.example", true},
        {"no list: localhost page", {}, "http://localhost:3000", true},
        {"no list: loopback page", {}, "http://127.0.0.1", true},
        {"no list: remote page", {}, "http://evil.example", false},
        {"no list: look-alike host", {}, "http://localhost.evil.example", false},
        // The endpoint listens on loopback: the Host must name this machine, whatever the Origin.
        {"Host localhost", {"*"}, "", true, "localhost:8546"},
        {"Host of a rebound name", {"*"}, "", false, "rebind.evil.example:8546"},
        {"Host of a rebound name, allowed origin",
         {"*"},
         "http://rebind.evil.example",
         false,
         "rebind.evil.example"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        WsConfig cfg;
        cfg.origins = k.origins;
        WsFixture f(cfg);
        WsClient c;
        testing::error_code ec = c.connect(f.ws->port(), k.origin, k.host);
        EXPECT_EQ(!ec, k.accepted) << ec.message();
        if (!k.accepted) {
            // Host and Origin refusals both answer 403.
            EXPECT_EQ(c.refusal, 403u);
        }
    }
}

TEST(WsTransport, BadClientsLoseTheirConnection) {
    WsConfig cfg;
    cfg.messageLimit = 1024;
    cfg.handshakeTimeout = 300ms;
    WsFixture f(cfg);

    // A message over the limit.
    auto c = f.client();
    // A 4000-byte message against a messageLimit of 1024: the server drops the connection without
    // answering, so the read fails.
    ASSERT_FALSE(c->send("[\"" + std::string(4000, 'x') + "\"]"));
    EXPECT_FALSE(c->read());

    // Plain HTTP on the WebSocket port.
    testing::HttpClient h;
    ASSERT_FALSE(h.connect(f.ws->port()));
    auto r = h.post(R"({"jsonrpc":"2.0","id":1,"method":"rpc_modules"})");
    // A POST has no Upgrade header, so onUpgrade answers 400.
    EXPECT_EQ(r.result(), boost::beast::http::status::bad_request);

    // Never finishing the handshake.
    testing::HttpClient slow;
    ASSERT_FALSE(slow.connect(f.ws->port()));
    // The request lacks its final blank line, so the upgrade read never completes. The 300 ms
    // handshake timeout drops the connection well within the 3 s wait.
    ASSERT_FALSE(slow.sendRaw("GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"));
    EXPECT_TRUE(slow.readUntilClosed(3s).second);

    // The server still serves.
    auto ok = f.client();
    ASSERT_FALSE(ok->send(R"({"jsonrpc":"2.0","id":1,"method":"test_nothing"})"));
    EXPECT_TRUE(readJson(*ok).contains("result"));
}

TEST(WsTransport, StopClosesConnections) {
    WsFixture f;
    auto c = f.client();
    ASSERT_FALSE(
        c->send(R"({"jsonrpc":"2.0","id":1,"method":"test_subscribe","params":["ticks"]})"));
    ASSERT_TRUE(readJson(*c)["result"].is_string());
    // This stops the RPC server, not the WebSocket server: the connection stays open and calls are
    // answered with an error.
    f.server->stop();
    ASSERT_FALSE(c->send(R"({"jsonrpc":"2.0","id":2,"method":"test_nothing"})"));
    EXPECT_EQ(readJson(*c)["error"]["message"], "server is shutting down");
    // Stopping the WebSocket server is expected to close the open session, which also ends the
    // remaining subscription.
    f.ws->stop();
    EXPECT_FALSE(c->read());
    EXPECT_TRUE(eventually([&] { return f.hub->closed == 1; }));
}

}  // namespace
}  // namespace ethlib::rpc

namespace ethlib::rpc {
namespace {

TEST(WsTransport, ClientThatDoesNotReadLosesItsConnection) {
    WsConfig cfg;
    cfg.maxQueuedBytes = 64 * 1024;
    WsFixture f(cfg);
    auto c = f.client();
    ASSERT_FALSE(
        c->send(R"({"jsonrpc":"2.0","id":1,"method":"test_subscribe","params":["ticks"]})"));
    ASSERT_TRUE(readJson(*c)["result"].is_string());
    // Each event carries 16384 bytes. Once the socket buffers are full and nothing drains, about
    // four queued events pass the 64 KiB limit.
    const json event = std::string(16384, 'e');
    // Far more than the loopback socket buffers and the queue limit hold; the client reads
    // nothing.
    for (int i = 0; i < 4000 && f.hub->closed == 0; ++i) f.hub->publish(event);
    // Passing the limit ends the session, and with it the subscription, which the hub counts
    // through onClose.
    EXPECT_TRUE(eventually([&] { return f.hub->closed == 1; }));
    EXPECT_EQ(f.server->subscriptionCount(), 0u);
}

}  // namespace
}  // namespace ethlib::rpc
