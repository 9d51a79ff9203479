#pragma once
// Client: the in-process client of a Server. Calls run the method directly on JSON values (no
// text, no socket) on the calling thread; subscriptions deliver their events into a queue that
// the subscriber drains with next().
//
//   rpc::Client client(server);
//   auto r = client.call("eth_getBalance", {addr, "latest"});
//   if (!r) return r.error();          // the JSON-RPC error's message
//
// Thread safety: call, subscribe and the ClientSubscription members may be used from any thread.
// A ClientSubscription that outlives its Client receives nothing more and reads as ended.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/result.hpp"
#include "ethlib/rpc/server.hpp"

namespace ethlib::rpc {

class ClientSubscription;

class Client {
  public:
    // Events a subscription holds before it is dropped as too slow.
    static constexpr size_t kDefaultQueueLimit = 20000;

    explicit Client(std::shared_ptr<Server> server, size_t queueLimit = kDefaultQueueLimit);
    // Ends the client's subscriptions.
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Calls `method` with positional `params` (an array; null means none). The error is the
    // JSON-RPC error's message.
    brivane::Result<json> call(std::string_view method, const json& params = json::array());
    // The same, keeping the error's code and data.
    RpcResult<json> callRpc(std::string_view method, const json& params = json::array());

    // Opens a subscription: <ns>_subscribe with `params` ([kind, args...]).
    RpcResult<std::shared_ptr<ClientSubscription>> subscribe(std::string_view ns,
                                                             const json& params);

  private:
    class Conn;
    std::shared_ptr<Server> server_;
    std::shared_ptr<Conn> conn_;
    size_t queueLimit_;
};

// One subscription opened through a Client.
class ClientSubscription {
  public:
    const std::string& id() const { return id_; }
    // The next event, waiting at most `timeout`; nullopt on time-out or once the subscription
    // has ended and its queue is empty.
    std::optional<json> next(std::chrono::milliseconds timeout);
    // Whether the subscription has ended (unsubscribed, server stopped, queue overflow).
    bool ended() const;
    // Why it ended, when not by unsubscribe(): "server is shutting down" style texts, or
    // "subscription queue overflow".
    std::string endReason() const;
    // Ends the subscription (<ns>_unsubscribe).
    brivane::Status unsubscribe();

    ClientSubscription(std::string ns, std::string id, std::weak_ptr<Server> server,
                       std::weak_ptr<Connection> conn, size_t limit);

  private:
    friend class Client;
    // Called by the client's connection. A subscriber that lets more than the limit of events
    // pile up loses the subscription: it ends with "subscription queue overflow" (the server's
    // side is dropped when the client unsubscribes or goes).
    void push(const json& event);
    void end(std::string reason);

    const std::string ns_;
    const std::string id_;
    const std::weak_ptr<Server> server_;
    const std::weak_ptr<Connection> conn_;
    const size_t limit_;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<json> queue_;  // guarded by mu_
    bool ended_ = false;      // guarded by mu_
    std::string reason_;      // guarded by mu_
};

}  // namespace ethlib::rpc
