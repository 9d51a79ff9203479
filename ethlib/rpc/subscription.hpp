#pragma once
// Subscription: the producer's handle on one subscription that a client opened with
// <ns>_subscribe. The subscription handler receives it, keeps it (usually in the event source it
// attaches to), and pushes events with notify(); each event reaches the client as
//
//   {"jsonrpc":"2.0","method":"<ns>_subscription","params":{"subscription":"<id>","result":<event>}}
//
// Events pushed before the client has the subscribe answer are held back and follow that answer.
// The subscription ends when the client unsubscribes, its connection closes or the server stops;
// notify() then returns false and the onClose callback runs once, so the producer detaches.
//
// Thread safety: every member may be called from any thread. Events from one thread arrive in
// the order pushed. The onClose callback runs on the thread that ends the subscription, with no
// lock of this object held; close() may even run inside notify() (a connection that goes away
// while it is being sent to), so a producer must not hold its own lock across notify() if its
// onClose callback takes that lock.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ethlib/rpc/error.hpp"

namespace ethlib::rpc {

class Connection;

class Subscription {
  public:
    Subscription(std::string ns, std::string id, std::weak_ptr<Connection> conn);
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    const std::string& id() const { return id_; }
    const std::string& ns() const { return ns_; }

    // Sends one event; false once the subscription has ended.
    bool notify(const json& event);
    bool closed() const;
    // Runs `fn` once when the subscription ends; at once when it already has. A later call
    // replaces an earlier callback that has not run.
    void onClose(std::function<void()> fn);

    // The framework's side: the subscribe answer has gone out (held events follow it), or the
    // subscription ends.
    void activate();
    void close();

  private:
    const std::string ns_;
    const std::string id_;
    const std::weak_ptr<Connection> conn_;

    std::mutex deliverMu_;  // held while an event goes to the connection; taken before mu_
    mutable std::mutex mu_;
    bool active_ = false;            // guarded by mu_
    bool closed_ = false;            // guarded by mu_
    std::vector<json> held_;         // guarded by mu_: events pushed before activation
    std::function<void()> onClose_;  // guarded by mu_
};

}  // namespace ethlib::rpc
