/*
 * Tests for NewURIClient and URIClient against a local HTTP test server that records each request
 * with the index of the connection it arrived on. Those indices let the tests count connections
 * and check ordering. The tests cover how a remote address is split, the exact request written
 * (request line, headers, form body), and how each answer becomes a result or an error. They also
 * cover keeping and replacing connections, when a call is not retried, concurrent calls, Close,
 * and CallMany pipelining. The OverTransport tests run once over TCP and once over a Unix socket.
 * The URIClientFailure tests build their clients directly, with nothing listening or with a server
 * that must see nothing.
 */
#include "rpcclient/uri_client.hpp"

#include <unistd.h>

#include <future>

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>

#include "common/hex.hpp"
#include "rpcclient/testing/http_test_server.hpp"

namespace brivane::rpcclient {
namespace {

using testing::envelope;
using testing::HttpTestServer;
using testing::RecordedRequest;
using testing::Reply;
using namespace std::chrono_literals;

const std::string kOk = envelope("{}");

// Names are unique across processes by pid and within one process by the counter, so two tests
// never share a socket path.
std::string socketPath(const char* tag) {
    static int n = 0;
    return "/tmp/brivane-rpc-" + std::to_string(::getpid()) + "-" + tag + "-" +
           std::to_string(n++) + ".sock";
}

TEST(NewURIClient, SplitsTheRemoteAddress) {
    struct Case {
        std::string remote;
        std::string address;  // the base URL
        std::string transport;
        std::string dialed;
    };
    const std::vector<Case> cases = {
        {"tcp://localhost:46657", "http://localhost:46657", "tcp", "localhost:46657"},
        {"unix:///var/run/engine.sock", "http://.var.run.engine.sock", "unix",
         "/var/run/engine.sock"},
        {"tcp://a://b:1", "http://a:..b:1", "tcp", "a://b:1"},  // split at the first "://"
        {"unix://relative/path", "http://relative.path", "unix", "relative/path"},
    };
    for (const auto& c : cases) {
        auto client = NewURIClient(c.remote);
        ASSERT_TRUE(client) << c.remote;
        EXPECT_EQ((*client)->address(), c.address) << c.remote;
        EXPECT_EQ((*client)->dialer().transport(), c.transport) << c.remote;
        EXPECT_EQ((*client)->dialer().address(), c.dialed) << c.remote;
    }
}

TEST(NewURIClient, RefusesAnAddressWithoutTransport) {
    // "tcp:/localhost:1" has one slash, so like the other two it contains no "://" and is refused;
    // the message repeats the input verbatim, also when empty.
    for (std::string remote : {"localhost:46657", "", "tcp:/localhost:1"}) {
        auto client = NewURIClient(remote);
        ASSERT_FALSE(client) << remote;
        EXPECT_EQ(client.error().message,
                  "Expected fully formed listening address, including the tcp:// or unix:// "
                  "prefix, given " +
                      remote);
    }
}

// The same behaviour over a TCP port and over a Unix socket.
enum class Transport { Tcp, Unix };

class OverTransport : public ::testing::TestWithParam<Transport> {
  protected:
    // Each parameterised test calls this first: it starts the server and builds the client from
    // the server's own remote address.
    void serve(HttpTestServer::Handler handler) {
        server = GetParam() == Transport::Tcp
                     ? HttpTestServer::tcp(std::move(handler))
                     : HttpTestServer::unix(socketPath("client"), std::move(handler));
        auto c = NewURIClient(server->remote());
        ASSERT_TRUE(c);
        client = *c;
    }
    // What the request's Host header must be.
    std::string hostPart() const {
        if (GetParam() == Transport::Tcp) return "127.0.0.1:" + std::to_string(server->port());
        std::string h = server->remote().substr(7);
        std::replace(h.begin(), h.end(), '/', '.');
        return h;
    }
    std::string url(const std::string& method) const {
        return "http://" + hostPart() + "/" + method;
    }

    // The client is closed before the server stops, so a call still blocked on a connection ends.
    void TearDown() override {
        if (client) client->Close();
        if (server) server->stop();
    }

    std::unique_ptr<HttpTestServer> server;
    std::shared_ptr<URIClient> client;
};

TEST_P(OverTransport, StatusIsAnEmptyFormPost) {
    // No parameters give an empty form: Content-Length "0" and an empty body, though the method is
    // still POST.
    serve([](const RecordedRequest&) { return Reply{.body = envelope(R"({"height":7})")}; });
    auto r = client->Call("status", {});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, nlohmann::json({{"height", 7}}));

    auto reqs = server->requests();
    ASSERT_EQ(reqs.size(), 1u);
    const auto& req = reqs[0];
    EXPECT_EQ(req.requestLine(), "POST /status HTTP/1.1");
    EXPECT_EQ(req.header("Host"), hostPart());
    EXPECT_EQ(req.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(req.header("Content-Length"), "0");
    EXPECT_EQ(req.body, "");
}

TEST_P(OverTransport, TransactionGoesAsUpperCaseHex) {
    serve([](const RecordedRequest&) { return Reply{.body = kOk}; });
    // Byte parameters go as "0x" and upper-case hex, two digits per byte: nine bytes give eighteen
    // digits.
    ByteString tx = {0xf8, 0x6b, 0x80, 0x85, 0x04, 0xa8, 0x17, 0xc8, 0x00};
    auto r = client->Call("broadcast_tx_sync", {{"tx", tx}});
    ASSERT_TRUE(r) << r.error().message;

    auto reqs = server->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].requestLine(), "POST /broadcast_tx_sync HTTP/1.1");
    EXPECT_EQ(reqs[0].body, "tx=0xF86B808504A817C800");
    EXPECT_EQ(reqs[0].header("Content-Length"), std::to_string(reqs[0].body.size()));
}

TEST_P(OverTransport, FieldsGoSortedByName) {
    serve([](const RecordedRequest&) { return Reply{.body = kOk}; });
    // The fields are given as z, tx, a and written as a, tx, z. A string is JSON-quoted and then
    // form-escaped, so x y becomes %22x+y%22.
    ASSERT_TRUE(client->Call("m", {{"z", 1}, {"tx", ByteString{0xab}}, {"a", "x y"}}));
    EXPECT_EQ(server->requests().at(0).body, "a=%22x+y%22&tx=0xAB&z=1");
}

TEST_P(OverTransport, TheAnswerDecidesNotTheHttpStatus) {
    struct Case {
        const char* name;
        Reply reply;
        std::optional<nlohmann::json> result;
        std::string error;  // the start of the error text
    };
    // Only the envelope decides: a 500 or 404 with a good envelope succeeds. The error prefix
    // tells a body that is no envelope apart from an envelope whose result is null, missing or
    // unusable. The last case is HTTP/1.0 with no Content-Length, so the body is read until the
    // server closes.
    const std::vector<Case> cases = {
        {"500 with a good envelope", {.status = 500, .body = envelope("1")}, nlohmann::json(1), ""},
        {"404 with a good envelope",
         {.status = 404, .body = envelope("[]")},
         nlohmann::json::array(),
         ""},
        {"an HTML page with 200",
         {.status = 200, .body = "<html>oops</html>", .contentType = "text/html"},
         std::nullopt,
         "Error unmarshalling rpc response: "},
        {"an error answer",
         {.body = envelope("null", "mempool is full")},
         std::nullopt,
         "Response error: mempool is full"},
        {"error as an object",
         {.body = R"({"result":1,"error":{"code":1}})"},
         std::nullopt,
         "Error unmarshalling rpc response: "},
        {"id as a number",
         {.body = R"({"id":1,"result":1,"error":""})"},
         std::nullopt,
         "Error unmarshalling rpc response: "},
        {"a null result",
         {.body = envelope("null")},
         std::nullopt,
         "Error unmarshalling rpc response result: "},
        {"no result",
         {.body = R"({"jsonrpc":"2.0","id":"","error":""})"},
         std::nullopt,
         "Error unmarshalling rpc response result: "},
        {"an answer read to the end of the connection",
         {.raw = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n" + envelope("5")},
         nlohmann::json(5),
         ""},
    };
    size_t i = 0;
    // The handler reads i by reference; the loop advances i only after each call returns, so call
    // i is answered with cases[i].
    serve([&](const RecordedRequest&) { return cases.at(i).reply; });
    for (; i < cases.size(); ++i) {
        const auto& c = cases[i];
        auto r = client->Call("status", {});
        if (c.result) {
            ASSERT_TRUE(r) << c.name << ": " << r.error().message;
            EXPECT_EQ(*r, *c.result) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            // rfind(prefix, 0) == 0 holds only when the message starts with the prefix.
            EXPECT_EQ(r.error().message.rfind(c.error, 0), 0u)
                << c.name << ": " << r.error().message;
        }
    }
    EXPECT_EQ(server->requests().size(), cases.size());
}

TEST_P(OverTransport, ATypedResultThatDoesNotFitFailsAsAResultError) {
    serve([](const RecordedRequest&) { return Reply{.body = envelope(R"({"height":"x"})")}; });
    // callAs converts the result after the envelope is read: an object cannot become a
    // vector<int>, but {"height":"x"} fits a map of strings.
    auto bad = client->callAs<std::vector<int>>("status", {});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message.rfind("Error unmarshalling rpc response result: ", 0), 0u)
        << bad.error().message;
    auto good = client->callAs<std::map<std::string, std::string>>("status", {});
    ASSERT_TRUE(good) << good.error().message;
    EXPECT_EQ(good->at("height"), "x");
}

TEST_P(OverTransport, KeepsAndReusesItsConnection) {
    serve([](const RecordedRequest&) { return Reply{.body = kOk}; });
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(client->Call("status", {}));
    // Three calls in a row, each answer allowing keep-alive, all travel on connection 0.
    EXPECT_EQ(server->connections(), 1u);
    for (const auto& r : server->requests()) EXPECT_EQ(r.connection, 0u);
}

TEST_P(OverTransport, ReplacesAKeptConnectionTheEngineClosed) {
    serve([](const RecordedRequest&) { return Reply{.body = kOk}; });
    ASSERT_TRUE(client->Call("status", {}));
    // Because the close has reached the client, the kept connection is seen as closed before the
    // transaction is written; two recorded requests show it was not sent twice.
    server->dropConnections();  // returns once the close reached the client's end
    auto r = client->Call("broadcast_tx_sync", {{"tx", ByteString{1}}});
    ASSERT_TRUE(r) << r.error().message;
    auto reqs = server->requests();
    ASSERT_EQ(reqs.size(), 2u);  // the transaction was sent once
    EXPECT_EQ(reqs[1].connection, 1u);
}

TEST_P(OverTransport, DialsAgainAfterAnAnswerThatClosesTheConnection) {
    // An answer with close set is not kept, so the second call dials a second connection.
    serve([](const RecordedRequest&) { return Reply{.body = kOk, .close = true}; });
    ASSERT_TRUE(client->Call("status", {}));
    ASSERT_TRUE(client->Call("status", {}));
    EXPECT_EQ(server->connections(), 2u);
}

TEST_P(OverTransport, AConnectionLostAfterTheRequestIsNotRetried) {
    // The engine may have acted on a request it received, so the call fails instead of sending
    // the transaction a second time, also on a kept connection.
    int n = 0;
    serve([&](const RecordedRequest&) {
        // The first request is answered and the connection kept; the second is received and then
        // hung up on, so that call fails with the "Post <url>: " prefix and is not sent again.
        return ++n == 1 ? Reply{.body = kOk} : Reply{.hangUp = true};
    });
    ASSERT_TRUE(client->Call("status", {}));
    auto r = client->Call("broadcast_tx_sync", {{"tx", ByteString{1}}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind("Post " + url("broadcast_tx_sync") + ": ", 0), 0u)
        << r.error().message;
    EXPECT_EQ(server->requests().size(), 2u);
    // The next call starts afresh.
    n = 0;
    EXPECT_TRUE(client->Call("status", {}));
}

TEST_P(OverTransport, CallsRunSideBySide) {
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
    // Each request waits until two have arrived. Had both calls shared a connection, the second
    // could not be sent before the first was answered: the wait would time out after 5 s and the
    // answers would be false.
    serve([&](const RecordedRequest&) {
        std::unique_lock lk(mu);
        ++arrived;
        cv.notify_all();
        // Answer only when both calls are in: one connection per call in flight.
        bool both = cv.wait_for(lk, 5s, [&] { return arrived >= 2; });
        return Reply{.body = envelope(both ? "true" : "false")};
    });
    auto a = std::async(std::launch::async, [&] { return client->Call("status", {}); });
    auto b = std::async(std::launch::async, [&] { return client->Call("status", {}); });
    auto ra = a.get(), rb = b.get();
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(*ra, nlohmann::json(true));
    EXPECT_EQ(*rb, nlohmann::json(true));
    EXPECT_EQ(server->connections(), 2u);
}

TEST_P(OverTransport, CloseEndsACallInProgressAndRefusesLaterOnes) {
    std::promise<void> release;
    auto released = release.get_future().share();
    // The handler keeps its own copy of the future: it may still be returning from wait() when
    // this test's locals are gone.
    serve([released](const RecordedRequest&) {
        released.wait();
        return Reply{.body = kOk};
    });
    auto call = std::async(std::launch::async, [&] { return client->Call("status", {}); });
    // Waiting for the recorded request means Close happens while the call is reading its answer,
    // not before it is written.
    ASSERT_TRUE(server->waitForRequests(1, 5s));
    client->Close();
    ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
    auto r = call.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind("Post " + url("status") + ": ", 0), 0u);
    // Releasing the handler lets the server finish that request so it can stop at teardown.
    release.set_value();

    auto later = client->Call("status", {});
    ASSERT_FALSE(later);
    // After Close a call fails with "client closed" without sending: the server still holds one
    // request.
    EXPECT_EQ(later.error().message, "Post " + url("status") + ": client closed");
    EXPECT_EQ(server->requests().size(), 1u);
}

// The form of call `i` in the CallMany tests below, and the calls themselves.
std::string txForm(size_t i) {
    // Only the low byte of i is kept, which suffices for the at most 133 calls here; i = 10 gives
    // "tx=0x0A", the form txCalls(10) produces.
    const uint8_t low = static_cast<uint8_t>(i);
    return "tx=0x" + hex::encode(std::span(&low, 1), hex::Case::Upper);
}
std::vector<Params> txCalls(size_t n) {
    std::vector<Params> calls;
    for (size_t i = 0; i < n; ++i) calls.push_back({{"tx", ByteString{uint8_t(i)}}});
    return calls;
}
// The server's answer: the form it got, as a JSON string.
Reply echoForm(const RecordedRequest& r) {
    // Echoing the form makes each answer name the request it answers, so a misordered answer shows
    // up.
    return Reply{.body = envelope("\"" + r.body + "\"")};
}

TEST_P(OverTransport, CallManyPipelinesOnOneConnectionInOrder) {
    serve(echoForm);
    // 2 * 64 + 5 = 133 calls: two full pipelined groups of 64 and one of 5, all on connection 0 in
    // the order given.
    const size_t n = URIClient::kPipeline * 2 + 5;  // three groups
    auto answers = client->CallMany("broadcast_tx_sync", txCalls(n));
    ASSERT_EQ(answers.size(), n);
    for (size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(answers[i]) << i << ": " << answers[i].error().message;
        EXPECT_EQ(*answers[i], txForm(i)) << i;
    }
    auto reqs = server->requests();
    ASSERT_EQ(reqs.size(), n);
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(reqs[i].body, txForm(i)) << i;
        EXPECT_EQ(reqs[i].connection, 0u) << i;
        EXPECT_EQ(reqs[i].requestLine(), "POST /broadcast_tx_sync HTTP/1.1") << i;
    }
}

TEST_P(OverTransport, CallManyAfterAClosingAnswerGoesOnOnANewConnection) {
    // The third answer closes the connection: the calls after it were not read there, and each
    // reaches the engine exactly once, in order, on the next connection.
    serve([](const RecordedRequest& r) {
        Reply reply = echoForm(r);
        // Only the third answer (call 2) closes the connection; calls 3 to 5 are re-sent on
        // connection 1, each recorded exactly once.
        reply.close = r.body == txForm(2);
        return reply;
    });
    auto answers = client->CallMany("broadcast_tx_sync", txCalls(6));
    for (size_t i = 0; i < 6; ++i) {
        ASSERT_TRUE(answers[i]) << i << ": " << answers[i].error().message;
        EXPECT_EQ(*answers[i], txForm(i)) << i;
    }
    auto reqs = server->requests();
    ASSERT_EQ(reqs.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(reqs[i].body, txForm(i)) << i;
        EXPECT_EQ(reqs[i].connection, i <= 2 ? 0u : 1u) << i;
    }
}

TEST_P(OverTransport, CallManyFailsTheCallsALostConnectionLeftUnanswered) {
    // The engine may have acted on what it read: those calls fail and are not sent again; a bad
    // parameter fails its own call only.
    serve([](const RecordedRequest& r) {
        // Call 1 carries the invalid UTF-8 bytes C3 28 and fails before sending. The server
        // answers call 0, then hangs up on call 2, so calls 2 to 4 fail with the Post prefix and
        // only two requests are recorded.
        return r.body == txForm(2) ? Reply{.hangUp = true} : echoForm(r);
    });
    auto calls = txCalls(5);
    calls[1] = {{"tx", std::string("\xc3\x28")}};
    auto answers = client->CallMany("broadcast_tx_sync", calls);
    ASSERT_EQ(answers.size(), 5u);
    ASSERT_TRUE(answers[0]);
    EXPECT_EQ(*answers[0], txForm(0));
    ASSERT_FALSE(answers[1]);
    EXPECT_NE(answers[1].error().message.find("UTF-8"), std::string::npos);
    for (size_t i = 2; i < 5; ++i) {
        ASSERT_FALSE(answers[i]) << i;
        EXPECT_EQ(answers[i].error().message.rfind("Post " + url("broadcast_tx_sync") + ": ", 0),
                  0u)
            << answers[i].error().message;
    }
    auto reqs = server->requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].body, txForm(2));
    // The client goes on with a new connection.
    EXPECT_TRUE(client->Call("status", {}));
}

// The name generator gives the instantiations the suffixes Tcp and Unix.
INSTANTIATE_TEST_SUITE_P(Client, OverTransport, ::testing::Values(Transport::Tcp, Transport::Unix),
                         [](const auto& info) {
                             return info.param == Transport::Tcp ? "Tcp" : "Unix";
                         });

TEST(URIClientFailure, NobodyListeningOverTcp) {
    // A port that was free a moment ago.
    uint16_t port;
    {
        // An acceptor on port 0 gets a free port from the system and releases it at the end of the
        // scope, so nothing listens there when the client dials.
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
        port = a.local_endpoint().port();
    }
    const std::string addr = "127.0.0.1:" + std::to_string(port);
    auto client = *NewURIClient("tcp://" + addr);
    auto r = client->Call("status", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "Post http://" + addr + "/status: dial tcp " + addr + ": Connection refused");
}

TEST(URIClientFailure, NobodyListeningOnTheSocketPath) {
    // The path is never created, so dialing fails with "No such file or directory".
    const std::string path = socketPath("absent");
    auto client = *NewURIClient("unix://" + path);
    auto r = client->Call("status", {});
    ASSERT_FALSE(r);
    std::string host = path;
    std::replace(host.begin(), host.end(), '/', '.');
    EXPECT_EQ(r.error().message,
              "Post http://" + host + "/status: dial unix " + path + ": No such file or directory");
}

TEST(URIClientFailure, AnUnknownTransportFailsEachCall) {
    // NewURIClient only needs "://", so "http" is accepted; the failure comes at dial time, on
    // every call.
    auto client = *NewURIClient("http://localhost:46657");
    auto r = client->Call("status", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(
        r.error().message,
        "Post http://localhost:46657/status: dial http localhost:46657: unknown network http");
}

TEST(URIClientFailure, AParameterThatCannotBeWrittenSendsNothing) {
    auto server = HttpTestServer::tcp([](const RecordedRequest&) { return Reply{.body = kOk}; });
    auto client = *NewURIClient(server->remote());
    // The invalid UTF-8 string is refused while the form is built: the server records no request
    // and not even a connection.
    auto r = client->Call("broadcast_tx_sync", {{"tx", std::string("\xc3\x28")}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("UTF-8"), std::string::npos) << r.error().message;
    EXPECT_EQ(server->requests().size(), 0u);
    EXPECT_EQ(server->connections(), 0u);
}

}  // namespace
}  // namespace brivane::rpcclient
