#pragma once
// Connection: one client connection as the request handler sees it, without its I/O. Each
// transport makes one per connection (an HTTP session, a WebSocket, an IPC socket, an in-process
// client) and implements send(), which queues one outgoing message (a reply or a notification)
// for writing. Connections are owned by shared_ptr: subscriptions refer to theirs weakly, so an
// event for a connection that has gone is dropped.
//
// Thread safety: send and notify may be called from any thread, also concurrently with the
// transport's own reads; messages from one thread go out in call order.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ethlib/base/cancel.hpp"
#include "ethlib/rpc/error.hpp"

namespace ethlib::rpc {

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    // `canNotify`: whether the transport can carry messages the client did not ask for (false
    // for HTTP, where subscribing answers "notifications not supported").
    explicit Connection(bool canNotify) : canNotify_(canNotify) {}
    virtual ~Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool canNotify() const { return canNotify_; }

    virtual void send(std::string message) = 0;
    // Delivers one subscription event. The default writes the <ns>_subscription message and
    // sends it; the in-process client takes the value as it is.
    virtual void notify(std::string_view ns, const std::string& subscriptionId, const json& event);
    // The subscription ended on the server's side (unsubscribed, server stopped). Default: nothing.
    virtual void subscriptionEnded(const std::string& /*subscriptionId*/) {}

    // Cancelled when the connection closes: slow calls still running for it may give up.
    const CancelToken& cancelToken() const { return cancel_; }
    void cancel() { cancel_.cancel(); }

  private:
    friend class Server;
    const bool canNotify_;
    CancelToken cancel_;
    std::vector<std::string> subscriptionIds_;  // guarded by the owning Server's subscription lock
};

}  // namespace ethlib::rpc
