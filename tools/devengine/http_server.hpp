#pragma once
// HttpServer: the development engine's RPC endpoint over HTTP/1.1 (Boost.Beast). One listener,
// one session object per connection, requests answered in order with keep-alive, a read time-out
// of 60 s. A session reads ahead: pipelined requests (up to kReadAhead unanswered) go to the
// handler as they arrive, so that transactions sent together are checked together, and their
// answers are written in request order. Every request goes to the RpcHandler; every answer is the
// JSON envelope with HTTP status 200 (the engine's clients read the envelope, not the status),
// except a request that is not HTTP at all, which ends its connection.
//
// The io_context runs on its own threads (start/stop). A reply that the handler gives later
// (broadcast_tx_commit) is written from the session's strand.

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/result.hpp"
#include "tools/devengine/rpc_handler.hpp"

namespace brivane::devengine {

class HttpServer {
  public:
    static constexpr size_t kReadAhead = 256;

    // `address` is "tcp://host:port" (port 0: any free port) or "unix:///path/to/socket".
    HttpServer(std::string address, RpcHandler& handler, int threads = 2);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds, listens and starts serving. Errors name the address.
    Status start();
    // Closes the listener and every connection and joins the threads.
    void stop();
    // The TCP port listened on (after start; 0 on a Unix socket).
    uint16_t port() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace brivane::devengine
