#pragma once
// Services and fakes shared by this folder's tests (not part of the library).

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "ethlib/rpc/server.hpp"

namespace ethlib::rpc::testing {

// A connection that keeps what the handler sends.
class FakeConn final : public Connection {
  public:
    explicit FakeConn(bool canNotify = true) : Connection(canNotify) {}
    void send(std::string m) override {
        std::lock_guard lock(mu_);
        sent_.push_back(std::move(m));
    }
    void subscriptionEnded(const std::string& id) override {
        std::lock_guard lock(mu_);
        ended_.push_back(id);
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mu_);
        return std::exchange(sent_, {});
    }
    std::vector<std::string> ended() {
        std::lock_guard lock(mu_);
        return ended_;
    }

  private:
    std::mutex mu_;
    std::vector<std::string> sent_;
    std::vector<std::string> ended_;
};

// The event source of the test namespace's "ticks" subscriptions.
class EventHub {
  public:
    void add(const std::shared_ptr<Subscription>& s) {
        std::lock_guard lock(mu_);
        subs_.push_back(s);
    }
    // Sends `e` to every subscription; returns how many took it.
    int publish(const json& e) {
        std::vector<std::shared_ptr<Subscription>> subs;
        {
            std::lock_guard lock(mu_);
            subs = subs_;
        }
        int n = 0;
        for (auto& s : subs) n += s->notify(e) ? 1 : 0;
        return n;
    }
    std::atomic<int> closed{0};

  private:
    std::mutex mu_;
    std::vector<std::shared_ptr<Subscription>> subs_;
};

// The "test" namespace:
//   echo(any...)           -> the parameters
//   add(a, b)              -> a + b (integers)
//   greet(name, [suffix])  -> "hello " + name + (suffix or "!")
//   nothing()              -> null
//   fail()                 -> -32000 "boom"
//   failWithData()         -> -32001 "custom failure" with data {"reason":"testing"}
//   throws()               -> a handler that throws
//   subscription "ticks" ([mode]): attaches to the hub; mode "early" pushes the event "early"
//       before the subscribe answer, mode "bad" fails with -32602.
inline std::shared_ptr<Service> testService(std::shared_ptr<EventHub> hub) {
    auto s = std::make_shared<Service>();
    s->method("echo", Arity::any(), [](const Params& p) -> RpcResult<json> { return p.array(); });
    s->method("add", Arity::exactly(2), [](const Params& p) -> RpcResult<json> {
        auto a = p.get<int64_t>(0);
        if (!a) return a.error();
        auto b = p.get<int64_t>(1);
        if (!b) return b.error();
        return *a + *b;
    });
    s->method("Greet", Arity::between(1, 2), [](const Params& p) -> RpcResult<json> {
        auto name = p.get<std::string>(0);
        if (!name) return name.error();
        std::string suffix = p.has(1) ? p[1].get<std::string>() : "!";
        return "hello " + *name + suffix;
    });
    s->method("nothing", Arity::exactly(0),
              [](const Params&) -> RpcResult<json> { return json(nullptr); });
    s->method("fail", Arity::exactly(0),
              [](const Params&) -> RpcResult<json> { return brivane::Error("boom"); });
    s->method("failWithData", Arity::exactly(0), [](const Params&) -> RpcResult<json> {
        return RpcError(-32001, "custom failure", json{{"reason", "testing"}});
    });
    s->method("throws", Arity::exactly(0),
              [](const Params&) -> RpcResult<json> { throw std::runtime_error("kaput"); });
    s->subscription(
        "ticks", Arity::between(0, 1),
        [hub](const std::shared_ptr<Subscription>& sub, const Params& p) -> RpcResult<void> {
            std::string mode = p.has(0) ? p[0].get<std::string>() : "";
            if (mode == "bad") return RpcError::invalidParams("bad ticks");
            sub->onClose([weak = std::weak_ptr<EventHub>(hub)] {
                if (auto h = weak.lock()) ++h->closed;
            });
            hub->add(sub);
            if (mode == "early") sub->notify("early");
            return {};
        });
    return s;
}

inline std::shared_ptr<Server> testServer(std::shared_ptr<EventHub> hub) {
    auto server = std::make_shared<Server>();
    if (!server->registerApi(ApiEntry{"test", "1.0", testService(std::move(hub)), true}))
        throw std::logic_error("test API refused");
    return server;
}

}  // namespace ethlib::rpc::testing
