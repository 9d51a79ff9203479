/*
 * Runs JSON-RPC calls and subscriptions against a Server in process, through a private Conn that
 * takes the place of a socket connection. subscribe() calls <ns>_subscribe, records the new
 * ClientSubscription in Conn's id map and only then activates it, so that the server's events
 * reach Conn::notify and fill that subscription's bounded queue. Subscribers drain the queue with
 * next(). Conn holds the subscriptions weakly, so their lifetime belongs to whoever holds the
 * shared_ptr. Destroying the Client reports the connection closed to the server.
 */
#include "ethlib/rpc/client.hpp"

namespace ethlib::rpc {

// The client's connection: can notify, and routes events straight into the subscriptions'
// queues by id.
class Client::Conn final : public Connection {
  public:
    Conn() : Connection(true) {}

    // Nothing is ever sent as text: calls answer by value.
    void send(std::string) override {}

    // The subscription is locked from its weak entry under mu_, but pushed to after mu_ is
    // released, so the map lock is never held while the subscription's own lock is taken. Ids that
    // are unknown or already destroyed drop the event.
    void notify(std::string_view, const std::string& id, const json& event) override {
        std::shared_ptr<ClientSubscription> sub;
        {
            std::lock_guard lock(mu_);
            auto it = subs_.find(id);
            if (it != subs_.end()) sub = it->second.lock();
        }
        if (sub) sub->push(event);
    }

    // The entry is erased here. If unsubscribe() ran first, its end("") has already set ended_, so
    // this end() does nothing and endReason() stays empty.
    void subscriptionEnded(const std::string& id) override {
        std::shared_ptr<ClientSubscription> sub;
        {
            std::lock_guard lock(mu_);
            auto it = subs_.find(id);
            if (it == subs_.end()) return;
            sub = it->second.lock();
            subs_.erase(it);
        }
        if (sub) sub->end("subscription ended by the server");
    }

    void add(const std::shared_ptr<ClientSubscription>& sub) {
        std::lock_guard lock(mu_);
        subs_[sub->id()] = sub;
    }

  private:
    std::mutex mu_;
    std::unordered_map<std::string, std::weak_ptr<ClientSubscription>> subs_;  // guarded by mu_
};

Client::Client(std::shared_ptr<Server> server, size_t queueLimit)
    : server_(std::move(server)), conn_(std::make_shared<Conn>()), queueLimit_(queueLimit) {}

Client::~Client() {
    // The tests show that subscriptions opened through this client read as ended afterwards and
    // that the server no longer counts them.
    server_->connectionClosed(*conn_);
}

RpcResult<json> Client::callRpc(std::string_view method, const json& params) {
    // Null params become an empty array, meaning "no arguments", because the server rejects
    // non-array params with "params must be an array".
    static const json kNone = json::array();
    return server_->call(*conn_, method, params.is_null() ? kNone : params);
}

brivane::Result<json> Client::call(std::string_view method, const json& params) {
    auto r = callRpc(method, params);
    // Only the message is kept; the code and data are lost here, which is what callRpc exists to
    // keep.
    if (!r) return brivane::Error(std::move(r.error().message));
    return std::move(r).value();
}

RpcResult<std::shared_ptr<ClientSubscription>> Client::subscribe(std::string_view ns,
                                                                 const json& params) {
    Server::Started started;
    std::string method(ns);
    method += "_subscribe";
    // Passing &started holds back the server's delivery until Server::activate, and r holds the
    // new subscription's id string.
    auto r = server_->call(*conn_, method, params, &started);
    if (!r) return r.error();
    // Registered before the subscription starts delivering, so that no event is missed.
    auto sub = std::make_shared<ClientSubscription>(std::string(ns), r->get<std::string>(), server_,
                                                    conn_, queueLimit_);
    conn_->add(sub);
    Server::activate(started);
    return sub;
}

ClientSubscription::ClientSubscription(std::string ns, std::string id, std::weak_ptr<Server> server,
                                       std::weak_ptr<Connection> conn, size_t limit)
    : ns_(std::move(ns)),
      id_(std::move(id)),
      server_(std::move(server)),
      conn_(std::move(conn)),
      limit_(limit) {}

void ClientSubscription::push(const json& event) {
    {
        std::lock_guard lock(mu_);
        if (ended_) return;
        // With limit 3 and five events, 0, 1 and 2 are queued, 3 ends the subscription, and 4
        // returns early; the queued events stay readable.
        if (queue_.size() >= limit_) {
            ended_ = true;
            reason_ = "subscription queue overflow";
        } else {
            queue_.push_back(event);
        }
    }
    cv_.notify_all();
}

void ClientSubscription::end(std::string reason) {
    {
        std::lock_guard lock(mu_);
        if (ended_) return;
        ended_ = true;
        reason_ = std::move(reason);
    }
    cv_.notify_all();
}

std::optional<json> ClientSubscription::next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    // The wait also returns on timeout; after an end, events still queued keep being returned
    // until the queue is empty.
    cv_.wait_for(lock, timeout, [&] { return !queue_.empty() || ended_; });
    if (queue_.empty()) return std::nullopt;
    json e = std::move(queue_.front());
    queue_.pop_front();
    return e;
}

bool ClientSubscription::ended() const {
    std::lock_guard lock(mu_);
    return ended_;
}

std::string ClientSubscription::endReason() const {
    std::lock_guard lock(mu_);
    return reason_;
}

brivane::Status ClientSubscription::unsubscribe() {
    auto server = server_.lock();
    auto conn = conn_.lock();
    end("");  // first, so that the server's word of the end does not read as its own reason
    // With the server or the client gone, the end is only local and reports success.
    if (!server || !conn) return {};
    // A second call fails, since the server no longer knows the id.
    auto r = server->call(*conn, ns_ + "_unsubscribe", json::array({id_}));
    if (!r) return brivane::Error(r.error().message);
    return {};
}

}  // namespace ethlib::rpc
