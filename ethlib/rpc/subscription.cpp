/*
 * Carries one subscription's events to its connection through three states: held before
 * activate(), active, and closed. While held, notify() queues events in held_. activate() drains
 * that queue under deliverMu_, so an event pushed during the drain waits and lands behind them.
 * close() is final: it drops held events, runs the callback once and tells the connection. The
 * connection is reached only through a weak pointer.
 */
#include "ethlib/rpc/subscription.hpp"

#include "ethlib/rpc/connection.hpp"

namespace ethlib::rpc {

Subscription::Subscription(std::string ns, std::string id, std::weak_ptr<Connection> conn)
    : ns_(std::move(ns)), id_(std::move(id)), conn_(std::move(conn)) {}

bool Subscription::notify(const json& event) {
    // deliverMu_ keeps events in order (also behind the held ones); mu_ is not held while the
    // connection runs, since the connection may end the subscription from inside its send.
    std::lock_guard deliver(deliverMu_);
    std::shared_ptr<Connection> conn;
    {
        std::lock_guard lock(mu_);
        if (closed_) return false;
        if (!active_) {
            held_.push_back(event);
            return true;
        }
        conn = conn_.lock();
    }
    // The connection is gone although close() has not run, so the event is reported as not
    // delivered.
    if (!conn) return false;
    conn->notify(ns_, id_, event);
    return true;
}

bool Subscription::closed() const {
    std::lock_guard lock(mu_);
    return closed_;
}

void Subscription::onClose(std::function<void()> fn) {
    {
        std::lock_guard lock(mu_);
        if (!closed_) {
            onClose_ = std::move(fn);
            return;
        }
    }
    // fn runs outside mu_, so it may call closed() or notify() on this object without deadlocking.
    if (fn) fn();
}

void Subscription::activate() {
    std::lock_guard deliver(deliverMu_);
    std::vector<json> held;
    {
        std::lock_guard lock(mu_);
        if (active_ || closed_) return;
        active_ = true;
        held.swap(held_);
    }
    if (held.empty()) return;
    if (auto conn = conn_.lock())
        for (const json& e : held) conn->notify(ns_, id_, e);
}

void Subscription::close() {
    std::function<void()> fn;
    {
        std::lock_guard lock(mu_);
        if (closed_) return;
        closed_ = true;
        held_.clear();
        // Moving the callback out means it runs only once, and only after mu_ is released.
        fn = std::move(onClose_);
    }
    if (fn) fn();
    // close() never takes deliverMu_, so it can run from inside conn->notify on the same thread
    // without deadlocking.
    if (auto conn = conn_.lock()) conn->subscriptionEnded(id_);
}

}  // namespace ethlib::rpc
