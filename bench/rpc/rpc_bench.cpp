// JSON-RPC throughput for a trivial method (web3_clientVersion-like): over HTTP with keep-alive
// on 1 and 8 client connections, over one WebSocket, through the in-process client, and the
// request handler alone (parse, dispatch, write the answer) without any transport.
//
// The server side runs on one IoPool of 4 threads, as the node does. Clients are plain blocking
// Beast clients on the benchmark's threads. Figures: items_per_second = requests per second
// over all client threads.

#include <benchmark/benchmark.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "ethlib/rpc/client.hpp"
#include "ethlib/rpc/http_server.hpp"
#include "ethlib/rpc/io_pool.hpp"
#include "ethlib/rpc/server.hpp"
#include "ethlib/rpc/ws_server.hpp"

namespace {

using namespace ethlib::rpc;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// Every transport benchmark and BM_HandleText send this same text, so their figures differ only by
// the path the request takes.
const std::string kRequest =
    R"({"jsonrpc":"2.0","id":1,"method":"web3_clientVersion","params":[]})";

// Holds the one server shared by all benchmarks. The web3 service is registered before the HTTP
// and WebSocket servers start, and the pool's threads start last, after both listeners are open.
// Port 0 lets the system choose the ports that http->port() and ws->port() report.
struct Node {
    // The pool size comes from RPC_BENCH_THREADS when it is set, and is 4 otherwise.
    IoPool pool{unsigned(
        std::getenv("RPC_BENCH_THREADS") ? std::atoi(std::getenv("RPC_BENCH_THREADS")) : 4)};
    std::shared_ptr<Server> server = std::make_shared<Server>();
    std::unique_ptr<HttpServer> http;
    std::unique_ptr<WsServer> ws;

    Node() {
        auto web3 = std::make_shared<Service>();
        // Registered as clientVersion under web3, this method is what the benchmarks call as
        // web3_clientVersion. Arity::exactly(0) matches their empty params array.
        web3->method("clientVersion", Arity::exactly(0), [](const Params&) -> RpcResult<json> {
            return "brivane/v0.3.0/linux-amd64/g++12";
        });
        if (!server->registerApi({"web3", "1.0", web3, true})) std::abort();
        http = std::make_unique<HttpServer>(pool.context(), server,
                                            HttpConfig{.host = "127.0.0.1", .port = 0});
        ws = std::make_unique<WsServer>(pool.context(), server,
                                        WsConfig{.host = "127.0.0.1", .port = 0});
        if (!http->start() || !ws->start()) std::abort();
        pool.start();
    }
};

// The static builds the node once, on the first benchmark that asks for it, even when eight
// benchmark threads ask together.
Node& node() {
    static Node n;
    return n;
}

// Each benchmark thread opens its own keep-alive connection and resends the same prepared request.
// The answer passes when its body contains text from the registered version string.
void BM_HttpKeepAlive(benchmark::State& state) {
    Node& n = node();
    net::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), n.http->port()));
    socket.set_option(tcp::no_delay(true));
    http::request<http::string_body> req(http::verb::post, "/", 11);
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::content_type, "application/json");
    req.keep_alive(true);
    req.body() = kRequest;
    req.prepare_payload();
    beast::flat_buffer buffer;
    for (auto _ : state) {
        http::write(socket, req);
        http::response<http::string_body> res;
        http::read(socket, buffer, res);
        if (res.result() != http::status::ok || res.body().find("brivane") == std::string::npos) {
            state.SkipWithError("bad answer");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HttpKeepAlive)->Threads(1)->Threads(8)->UseRealTime();

// An answer shorter than 40 bytes counts as an error. consume empties the buffer so the next read
// does not append to the previous message.
void BM_WebSocket(benchmark::State& state) {
    Node& n = node();
    net::io_context ioc;
    websocket::stream<tcp::socket> ws(ioc);
    ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), n.ws->port()));
    ws.next_layer().set_option(tcp::no_delay(true));
    ws.handshake("127.0.0.1", "/");
    ws.text(true);
    beast::flat_buffer buffer;
    for (auto _ : state) {
        ws.write(net::buffer(kRequest));
        ws.read(buffer);
        if (buffer.size() < 40) {
            state.SkipWithError("bad answer");
            break;
        }
        buffer.consume(buffer.size());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WebSocket)->Threads(1)->Threads(8)->UseRealTime();

// Calls the server in-process through Client, with no socket or framing.
void BM_InProcessClient(benchmark::State& state) {
    Client client(node().server);
    const json params = json::array();
    for (auto _ : state) {
        auto r = client.call("web3_clientVersion", params);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InProcessClient)->Threads(1)->Threads(8)->UseRealTime();

// The request handler alone: JSON text in, JSON text out.
class DiscardConn final : public Connection {
  public:
    // send only keeps the answer text from being optimised away, so nothing is written anywhere.
    DiscardConn() : Connection(false) {}
    void send(std::string m) override { benchmark::DoNotOptimize(m.data()); }
};

// One connection is reused for every call, and node() is still called so that the web3 service is
// registered.
void BM_HandleText(benchmark::State& state) {
    Server& server = *node().server;
    auto conn = std::make_shared<DiscardConn>();
    for (auto _ : state) server.handle(kRequest, *conn);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandleText);

}  // namespace

BENCHMARK_MAIN();
