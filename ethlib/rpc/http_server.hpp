#pragma once
// HttpServer: JSON-RPC over HTTP/1.1 (Boost.Beast). One listener; one session per connection,
// answering its requests in order with keep-alive.
//
//   POST with Content-Type application/json (or application/json-rpc, application/jsonrequest):
//        the body goes to the request handler; 200 with the answer, 204 when there is none
//        (notifications only). Other content types: 415. A body over the limit: 413.
//   OPTIONS: CORS preflight. When the Origin is among the CORS domains (--rpccorsdomain; "*"
//        means any), 204 with Access-Control-Allow-{Origin,Methods,Headers} and Max-Age; else
//        204 without them (the browser then refuses the cross-origin call).
//   Anything else: 405 with Allow: POST, OPTIONS.
// Host check: when listening on a loopback address, a request whose Host header is present and
// not a loopback name or address gets 403 (a web page reaching the node through DNS rebinding).
// Answers to an allowed Origin carry Access-Control-Allow-Origin. Subscriptions are refused:
// HTTP cannot carry notifications.
//
// Time limits: a request (headers and body), and the wait for the next request on a kept-alive
// connection, must arrive within readTimeout; an answer must be taken within writeTimeout. A
// client that breaks either, or sends something that is not HTTP, loses its connection.
//
// Runs on an IoPool (each connection on one of its threads) or on a plain io_context (each
// connection on a strand). The handler is called there; a message it moves to its worker pool is
// answered when the handler says it is done, and a client that hangs up meanwhile has its
// connection's CancelToken cancelled.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "common/result.hpp"
#include "ethlib/rpc/handler.hpp"
#include "ethlib/rpc/io_pool.hpp"

namespace ethlib::rpc {

struct HttpConfig {
    std::string host = "127.0.0.1";
    uint16_t port = 8545;  // 0: any free port
    std::vector<std::string> corsDomains;
    size_t bodyLimit = 5 * 1024 * 1024;
    std::chrono::milliseconds readTimeout{30000};
    std::chrono::milliseconds writeTimeout{30000};
};

// Destroy it before the io_context it runs on.
class HttpServer {
  public:
    HttpServer(boost::asio::io_context& ioc, std::shared_ptr<RequestHandler> handler,
               HttpConfig config);
    HttpServer(IoPool& pool, std::shared_ptr<RequestHandler> handler, HttpConfig config);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens. "listen tcp <host>:<port>: <reason>" on failure.
    brivane::Status start();
    // Stops accepting and closes every connection (their handlers finish on the pool).
    void stop();
    // The port listened on (after start).
    uint16_t port() const;
    // "host:port" listened on (after start).
    std::string endpoint() const;

    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace ethlib::rpc
