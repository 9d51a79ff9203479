#pragma once
// WsServer: JSON-RPC over WebSocket (Boost.Beast). One listener; one session per connection.
// Every text or binary message is one JSON-RPC message; answers and subscription events go out
// as text messages through the session's write queue, in order.
//
// The handshake must complete within handshakeTimeout and come from an allowed Origin
// (--wsorigins; see wsOriginAllowed: no list means this machine's pages only, "*" any); other
// origins get 403, a request that is no upgrade 400. An open connection is pinged when quiet and
// closed when the peer stops answering (idleTimeout). A message over messageLimit, or a client
// that lets more than maxQueuedBytes of outgoing messages pile up, loses the connection.
//
// Host check: when listening on a loopback address, a handshake whose Host header is present and
// not a loopback name or address gets 403 (DNS rebinding).
//
// Messages of one connection are read in order and cheap ones answered at once; messages the
// handler moves to its worker pool are answered when they finish, so their answers may overtake
// one another (clients match answers by id). At most kMaxPending such messages per connection
// are under way; reading waits while there are that many.
//
// Runs on an IoPool (each connection on one of its threads) or on a plain io_context (each
// connection on a strand).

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

struct WsConfig {
    std::string host = "127.0.0.1";
    uint16_t port = 8546;  // 0: any free port
    std::vector<std::string> origins;
    size_t messageLimit = 5 * 1024 * 1024;
    size_t maxQueuedBytes = 64 * 1024 * 1024;
    std::chrono::milliseconds handshakeTimeout{30000};
    std::chrono::milliseconds idleTimeout{120000};
};

// Destroy it before the io_context it runs on.
class WsServer {
  public:
    WsServer(boost::asio::io_context& ioc, std::shared_ptr<RequestHandler> handler,
             WsConfig config);
    WsServer(IoPool& pool, std::shared_ptr<RequestHandler> handler, WsConfig config);
    ~WsServer();

    static constexpr unsigned kMaxPending = 8;
    WsServer(const WsServer&) = delete;
    WsServer& operator=(const WsServer&) = delete;

    brivane::Status start();
    void stop();
    uint16_t port() const;
    std::string endpoint() const;

    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace ethlib::rpc
