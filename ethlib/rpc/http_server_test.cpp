/*
 * Tests HttpServer end to end over real sockets. HttpFixture puts a test Server behind an
 * HttpServer on a free port, driven by a two-thread IoPool. Each test opens HttpClient connections
 * and posts requests or writes raw bytes, then checks status lines, headers and JSON bodies. The
 * cases cover a kept-alive sequence of calls, CORS, pipelined requests in both HTTP versions,
 * refused methods, media types and sizes, malformed or slow input, Expect: 100-continue, shutdown,
 * bind failure, the loopback Host check, and cheap calls answered while slow ones fill the worker
 * pool.
 */
#include "ethlib/rpc/http_server.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "ethlib/rpc/io_pool.hpp"
#include "ethlib/rpc/test_clients.hpp"
#include "ethlib/rpc/test_services.hpp"

namespace ethlib::rpc {
namespace {

using testing::HttpClient;
namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using namespace std::chrono_literals;

// Uses the io_context constructor, so each connection runs on a strand of the pool's context. The
// port is forced to 0 so every fixture binds a free port. The destructor stops the listener before
// the pool's threads.
struct HttpFixture {
    IoPool pool{2};
    std::shared_ptr<testing::EventHub> hub = std::make_shared<testing::EventHub>();
    std::shared_ptr<Server> server = testing::testServer(hub);
    std::unique_ptr<HttpServer> http;

    explicit HttpFixture(HttpConfig cfg = {}) {
        cfg.port = 0;
        http = std::make_unique<HttpServer>(pool.context(), server, cfg);
        auto s = http->start();
        // A constructor cannot use gtest's fatal ASSERT macros, so a failed bind is recorded with
        // ADD_FAILURE.
        if (!s) ADD_FAILURE() << s.error().text();
        pool.start();
    }
    ~HttpFixture() {
        http->stop();
        pool.stop();
    }

    // connect returns a falsy value on success; the refused connect in the shutdown test returns a
    // truthy one.
    std::unique_ptr<HttpClient> client() {
        auto c = std::make_unique<HttpClient>();
        EXPECT_FALSE(c->connect(http->port()));
        return c;
    }
};

// json::parse throws on a body that is not JSON, which fails the test.
json body(const http::response<http::string_body>& r) {
    return json::parse(r.body());
}

TEST(HttpTransport, PostsOnOneKeptAliveConnection) {
    HttpFixture f;
    auto cOwner = f.client();
    auto& c = *cOwner;

    auto r = c.post(R"({"jsonrpc":"2.0","id":1,"method":"rpc_modules"})");
    ASSERT_EQ(r.result(), http::status::ok) << c.lastError.message();
    EXPECT_EQ(r[http::field::content_type], "application/json");
    EXPECT_TRUE(r.keep_alive());
    EXPECT_EQ(body(r)["result"], (json{{"rpc", "1.0"}, {"test", "1.0"}}));

    // The middle entry has no id, so it is a notification with no answer; the answer array
    // therefore has 2 entries, the second being -32601 for the unknown method.
    r = c.post(R"([{"jsonrpc":"2.0","id":1,"method":"test_add","params":[1,2]},
                   {"jsonrpc":"2.0","method":"test_add","params":[1,2]},
                   {"jsonrpc":"2.0","id":2,"method":"nope_x"}])");
    ASSERT_EQ(r.result(), http::status::ok);
    ASSERT_EQ(body(r).size(), 2u);
    EXPECT_EQ(body(r)[0]["result"], 3);
    EXPECT_EQ(body(r)[1]["error"]["code"], -32601);

    // Notifications only: nothing to answer.
    r = c.post(R"({"jsonrpc":"2.0","method":"test_nothing"})");
    EXPECT_EQ(r.result(), http::status::no_content);
    EXPECT_TRUE(r.body().empty());

    // Not JSON: an error answer, and the connection goes on.
    r = c.post("{\"jsonrpc\":\"2.0\",");
    ASSERT_EQ(r.result(), http::status::ok);
    EXPECT_EQ(body(r)["error"]["code"], -32700);
    r = c.post(R"({"jsonrpc":"2.0","id":"x","method":"test_greet","params":["y"]})");
    EXPECT_EQ(body(r)["result"], "hello y!");

    // Subscribing over HTTP.
    r = c.post(R"({"jsonrpc":"2.0","id":3,"method":"test_subscribe","params":["ticks"]})");
    // HttpConn cannot carry notifications, so the subscription is refused and none is left
    // registered.
    EXPECT_EQ(body(r)["error"],
              (json{{"code", -32000}, {"message", "notifications not supported"}}));
    EXPECT_EQ(f.server->subscriptionCount(), 0u);
}

// Each case builds its own fixture, because the CORS list is part of the config.
TEST(HttpTransport, Cors) {
    const std::string rpc = R"({"jsonrpc":"2.0","id":1,"method":"rpc_modules"})";
    struct {
        const char* name;
        std::vector<std::string> domains;
        std::string origin;
        std::string allowed;  // expected Access-Control-Allow-Origin, empty: none
    } cases[] = {
        {"listed origin",
         {"http://good.example", "http://other.example"},
         "http://good.example",
         "http://good.example"},
        {"listed origin, other case",
         {"http://Good.example"},
         "http://good.example",
         "http://good.example"},
        {"unlisted origin", {"http://good.example"}, "http://evil.example", ""},
        {"no list", {}, "http://good.example", ""},
        {"wildcard", {"*"}, "http://any.example", "*"},
        {"no origin header", {"*"}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpConfig cfg;
        cfg.corsDomains = c.domains;
        HttpFixture f(cfg);
        auto clientOwner = f.client();
        auto& client = *clientOwner;
        HttpClient::Headers origin;
        if (!c.origin.empty()) origin.emplace_back("Origin", c.origin);

        auto preflightHeaders = origin;
        preflightHeaders.emplace_back("Access-Control-Request-Method", "POST");
        preflightHeaders.emplace_back("Access-Control-Request-Headers", "content-type");
        // A preflight always gets 204; Allow-Methods, Allow-Headers and Vary appear only when the
        // origin is allowed, and Allow-Headers echoes the requested "content-type".
        auto pre = client.request(http::verb::options, "", preflightHeaders, "");
        EXPECT_EQ(pre.result(), http::status::no_content);
        EXPECT_EQ(pre[http::field::access_control_allow_origin], c.allowed);
        if (!c.allowed.empty()) {
            EXPECT_EQ(pre[http::field::access_control_allow_methods], "POST, OPTIONS");
            EXPECT_EQ(pre[http::field::access_control_allow_headers], "content-type");
            EXPECT_EQ(pre[http::field::vary], "Origin");
        }

        auto r = client.post(rpc, origin);
        ASSERT_EQ(r.result(), http::status::ok);
        EXPECT_EQ(r[http::field::access_control_allow_origin], c.allowed);
        EXPECT_TRUE(body(r).contains("result"));
    }
}

// Requests written back to back in one go, in HTTP/1.0 and 1.1 with and without keep-alive: each
// is answered in order in its own version, the connection stays open exactly as long as the
// client asked, and every answer's Content-Length frames its body.
TEST(HttpTransport, KeepAliveAndVersionsOfPipelinedRequests) {
    HttpFixture f;
    const std::string rpc = R"({"jsonrpc":"2.0","id":7,"method":"test_add","params":[2,3]})";
    // Builds one raw request whose Content-Length matches the JSON exactly, so several can be
    // concatenated into one write.
    auto request = [&](std::string_view version, std::string_view connection) {
        std::string r = "POST / ";
        r += version;
        r += "\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
        if (!connection.empty()) r += "Connection: " + std::string(connection) + "\r\n";
        return r + "Content-Length: " + std::to_string(rpc.size()) + "\r\n\r\n" + rpc;
    };
    struct Answer {
        std::string statusLine;
        std::string connection;  // the answer's Connection field, empty: none
    };
    struct {
        const char* name;
        std::string requests;
        std::vector<Answer> want;
    } cases[] = {
        {"1.1 kept alive, then close",
         request("HTTP/1.1", "") + request("HTTP/1.1", "") + request("HTTP/1.1", "close"),
         {{"HTTP/1.1 200 OK", ""}, {"HTTP/1.1 200 OK", ""}, {"HTTP/1.1 200 OK", "close"}}},
        {"1.0 kept alive, then not",
         request("HTTP/1.0", "keep-alive") + request("HTTP/1.0", ""),
         {{"HTTP/1.0 200 OK", "keep-alive"}, {"HTTP/1.0 200 OK", ""}}},
        {"1.0 alone", request("HTTP/1.0", ""), {{"HTTP/1.0 200 OK", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto clientOwner = f.client();
        auto& client = *clientOwner;
        ASSERT_FALSE(client.sendRaw(c.requests));
        // Every case ends with a request that does not keep alive, so the server closes and the
        // read ends.
        auto [got, closed] = client.readUntilClosed();
        EXPECT_TRUE(closed);
        std::string_view rest = got;
        for (const Answer& want : c.want) {
            // Checking for a header end first makes a short read fail with the received text
            // rather than a parse error.
            size_t end = rest.find("\r\n\r\n");
            ASSERT_NE(end, std::string_view::npos) << got;
            http::response_parser<http::string_body> parser;
            parser.eager(true);
            beast::error_code ec;
            // `used` is the length of one answer; dropping it moves to the next one, and
            // Content-Length is what tells the parser where each body stops.
            size_t used = parser.put(net::buffer(rest.data(), rest.size()), ec);
            ASSERT_FALSE(ec) << ec.message();
            ASSERT_TRUE(parser.is_done()) << got;
            EXPECT_EQ(rest.substr(0, rest.find("\r\n")), want.statusLine);
            EXPECT_EQ(parser.get()[http::field::connection], want.connection);
            EXPECT_EQ(parser.get()[http::field::content_type], "application/json");
            EXPECT_EQ(json::parse(parser.get().body()),
                      json::parse(R"({"jsonrpc":"2.0","id":7,"result":5})"));
            rest.remove_prefix(used);
        }
        // Anything left over would be an answer to a request that was never sent.
        EXPECT_TRUE(rest.empty()) << "more than asked for: " << rest;
    }
}

TEST(HttpTransport, RequestsThatAreRefused) {
    HttpConfig cfg;
    // A 1 KiB limit, so the 2000-character echo below is refused by its declared Content-Length
    // before its body is read.
    cfg.bodyLimit = 1024;
    HttpFixture f(cfg);
    const std::string rpc = R"({"jsonrpc":"2.0","id":1,"method":"rpc_modules"})";

    auto cOwner = f.client();
    auto& c = *cOwner;
    auto r = c.request(http::verb::get, "", {}, "");
    EXPECT_EQ(r.result(), http::status::method_not_allowed);
    EXPECT_EQ(r[http::field::allow], "POST, OPTIONS");
    r = c.post(rpc);  // the connection survives a refused GET without a body
    EXPECT_EQ(r.result(), http::status::ok);

    struct {
        const char* name;
        std::string contentType;
        std::string body;
        http::status status;
    } cases[] = {
        {"plain text", "text/plain", rpc, http::status::unsupported_media_type},
        {"form", "application/x-www-form-urlencoded", rpc, http::status::unsupported_media_type},
        {"body over the limit", "application/json",
         R"({"jsonrpc":"2.0","id":1,"method":"test_echo","params":[")" + std::string(2000, 'a') +
             "\"]}",
         http::status::payload_too_large},
    };
    // Each refused POST closes its connection, so every case connects anew.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto cOwner = f.client();
        auto& c = *cOwner;
        auto r = c.request(http::verb::post, k.body, {}, k.contentType);
        EXPECT_EQ(r.result(), k.status);
        EXPECT_FALSE(r.keep_alive());
    }
    // JSON with a charset parameter is fine.
    auto c2Owner = f.client();
    auto& c2 = *c2Owner;
    // Only the media type before ';' is compared, so the charset parameter is ignored.
    r = c2.request(http::verb::post, rpc, {}, "application/json; charset=UTF-8");
    EXPECT_EQ(r.result(), http::status::ok);
}

TEST(HttpTransport, BadBytesAndSlowClientsLoseTheirConnection) {
    HttpConfig cfg;
    cfg.bodyLimit = 1024;
    // A short read limit lets the slow and idle cases close well within readUntilClosed's 3 s.
    cfg.readTimeout = 300ms;
    HttpFixture f(cfg);

    struct {
        const char* name;
        std::string bytes;
        const char* answerStart;  // the start of what the server writes before closing
    } cases[] = {
        {"binary garbage", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11),
         "HTTP/1.1 400"},
        {"header line without colon", "POST / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", "HTTP/1.1 400"},
        {"huge declared body",
         "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
         "Content-Length: 999999999\r\n\r\n{",
         "HTTP/1.1 413"},
        {"endless header", "POST / HTTP/1.1\r\nX-Long: " + std::string(20000, 'a'), "HTTP/1.1 400"},
        {"slow header (never finished)", "POST / HTTP/1.1\r\nHost: localhost\r\n", ""},
        {"slow body (never finished)",
         "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: "
         "100\r\n\r\n{",
         ""},
        {"idle after connecting", "", ""},
        // The limit of the wait for the next request is set while the first one's is pending.
        {"idle after one answer",
         "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: "
         "48\r\n\r\n{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"test_nothing\"}",
         "HTTP/1.1 200"},
    };
    // Every case checks only the start of what was written before the close; an empty expectation
    // compares an empty prefix.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto cOwner = f.client();
        auto& c = *cOwner;
        if (!k.bytes.empty()) ASSERT_FALSE(c.sendRaw(k.bytes));
        auto [got, closed] = c.readUntilClosed(3s);
        EXPECT_TRUE(closed);
        EXPECT_EQ(got.substr(0, std::string(k.answerStart).size()), k.answerStart);
    }
    // The server is still serving.
    auto cOwner = f.client();
    auto& c = *cOwner;
    EXPECT_EQ(c.post(R"({"jsonrpc":"2.0","id":1,"method":"test_nothing"})").result(),
              http::status::ok);
}

TEST(HttpTransport, ExpectContinue) {
    HttpFixture f;
    auto cOwner = f.client();
    auto& c = *cOwner;
    const std::string rpc = R"({"jsonrpc":"2.0","id":1,"method":"test_add","params":[20,22]})";
    // Connection: close makes the server close after the final answer, so readUntilClosed returns.
    ASSERT_FALSE(
        c.sendRaw("POST / HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                  "Expect: 100-continue\r\nConnection: close\r\nContent-Length: " +
                  std::to_string(rpc.size()) + "\r\n\r\n"));
    // The interim answer arrives before the body is sent.
    ASSERT_FALSE(c.sendRaw(rpc));
    auto [got, closed] = c.readUntilClosed();
    EXPECT_TRUE(closed);
    // 25 bytes are exactly the interim status line and its empty header end.
    EXPECT_EQ(got.substr(0, 25), "HTTP/1.1 100 Continue\r\n\r\n");
    EXPECT_NE(got.find("HTTP/1.1 200 OK"), std::string::npos);
    EXPECT_NE(got.find(R"("result":42)"), std::string::npos);
}

// Stopping the handler's Server leaves the HTTP side running: requests still get a -32000 answer
// until the HttpServer itself is stopped.
TEST(HttpTransport, ShutdownAnswersAndStopCloses) {
    HttpFixture f;
    auto cOwner = f.client();
    auto& c = *cOwner;
    f.server->stop();
    auto r = c.post(R"({"jsonrpc":"2.0","id":1,"method":"test_nothing"})");
    EXPECT_EQ(body(r)["error"], (json{{"code", -32000}, {"message", "server is shutting down"}}));
    f.http->stop();
    auto [got, closed] = c.readUntilClosed();
    EXPECT_TRUE(closed);
    HttpClient late;
    // A truthy result here is the refused connect, since the listener is closed.
    EXPECT_TRUE(late.connect(f.http->port()));  // nobody listens any more
}

TEST(HttpTransport, ListenFailureNamesTheAddress) {
    IoPool pool(1);
    auto server = std::make_shared<Server>();
    HttpServer a(pool.context(), server, HttpConfig{.host = "127.0.0.1", .port = 0});
    ASSERT_TRUE(a.start());
    // The second server asks for the port the first already holds, so its start must fail.
    HttpServer b(pool.context(), server, HttpConfig{.host = "127.0.0.1", .port = a.port()});
    auto s = b.start();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text().rfind("listen tcp 127.0.0.1:" + std::to_string(a.port()) + ": ", 0),
              0u)
        << s.error().text();
}

TEST(HttpTransport, LoopbackEndpointRefusesForeignHostNames) {
    HttpFixture f;  // listens on 127.0.0.1
    const std::string rpc = R"({"jsonrpc":"2.0","id":1,"method":"test_add","params":[1,2]})";
    struct {
        const char* host;
        http::status status;
    } cases[] = {
        {"127.0.0.1:8545", http::status::ok},
        {"localhost", http::status::ok},
        {"LocalHost.:8545", http::status::ok},
        {"127.3.2.1", http::status::ok},
        {"[::1]:8545", http::status::ok},
        {"attacker.example", http::status::forbidden},
        {"attacker.example:8545", http::status::forbidden},
        {"localhost.attacker.example", http::status::forbidden},
        {"127.0.0.1.attacker.example", http::status::forbidden},
        {"10.0.0.1", http::status::forbidden},
        {"[::1]x", http::status::forbidden},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        // A refused Host closes its connection, so each case uses a new client.
        auto client = f.client();
        auto r = client->post(rpc, {{"Host", c.host}});
        EXPECT_EQ(r.result(), c.status);
        if (c.status == http::status::ok) EXPECT_EQ(body(r)["result"], 3);
    }
}

TEST(HttpTransport, CheapCallAnsweredWhileSlowCallsHoldTheWorkers) {
    IoPool pool{2};
    // A single worker, so the two slow calls fill it: one running and one queued, which busy()
    // counts as 2.
    auto workers = std::make_shared<WorkerPool>(1);
    auto server = testing::testServer(std::make_shared<testing::EventHub>());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto slow = std::make_shared<Service>();
    // Blocks until `release` is set; marking it slow sends it to the worker pool rather than the
    // I/O thread.
    slow->method("wait", Arity::exactly(0), [released](const Params&) -> RpcResult<json> {
        released.wait();
        return "released";
    });
    slow->slow({"wait"});
    ASSERT_TRUE(server->registerApi(ApiEntry{"slow", "1.0", slow, true}));
    server->setWorkers(workers);
    HttpConfig cfg;
    cfg.port = 0;
    // The IoPool constructor puts each connection on one of the pool's threads.
    HttpServer httpServer(pool, server, cfg);
    ASSERT_TRUE(httpServer.start());
    pool.start();

    // Two slow calls: one runs on the only worker, one waits behind it.
    std::vector<std::future<json>> slowAnswers;
    for (int i = 0; i < 2; ++i)
        slowAnswers.push_back(std::async(std::launch::async, [&] {
            HttpClient c;
            // A failed connect or a non-200 answer returns null JSON, so the final check on
            // "result" fails.
            if (c.connect(httpServer.port())) return json();
            auto r = c.post(R"({"jsonrpc":"2.0","id":1,"method":"slow_wait"})");
            return r.result() == http::status::ok ? body(r) : json();
        }));
    while (workers->busy() < 2) std::this_thread::sleep_for(1ms);

    HttpClient cheap;
    ASSERT_FALSE(cheap.connect(httpServer.port()));
    // test_add is not marked slow, so it is answered on the I/O threads while both slow calls
    // still hold the worker, as the busy() check after the loop shows.
    for (int i = 0; i < 3; ++i) {
        auto r = cheap.post(R"({"jsonrpc":"2.0","id":2,"method":"test_add","params":[2,2]})");
        ASSERT_EQ(r.result(), http::status::ok) << cheap.lastError.message();
        EXPECT_EQ(body(r)["result"], 4);
    }
    EXPECT_EQ(workers->busy(), 2u);

    // Releasing the shared future lets both slow calls finish; get() waits for them before the
    // server stops.
    release.set_value();
    for (auto& a : slowAnswers) EXPECT_EQ(a.get()["result"], "released");
    httpServer.stop();
    pool.stop();
}

}  // namespace
}  // namespace ethlib::rpc
