#include "ethlib/rpc/subscription.hpp"

#include "ethlib/rpc/connection.hpp"

namespace ethlib::rpc {

Subscription::Subscription(std::string ns, std::string id, std::weak_ptr<Connection> conn)
    : ns_(std::move(ns)), id_(std::move(id)), conn_(std::move(conn)) {}

bool Subscription::notify(const json& event) {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    if (!active_) {
        held_.push_back(event);
        return true;
    }
    auto conn = conn_.lock();
    if (!conn) return false;
    // Under mu_, so that events pushed from different threads cannot overtake the held ones.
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
    if (fn) fn();
}

void Subscription::activate() {
    std::lock_guard lock(mu_);
    if (active_ || closed_) return;
    active_ = true;
    if (held_.empty()) return;
    if (auto conn = conn_.lock())
        for (const json& e : held_) conn->notify(ns_, id_, e);
    held_.clear();
    held_.shrink_to_fit();
}

void Subscription::close() {
    std::function<void()> fn;
    {
        std::lock_guard lock(mu_);
        if (closed_) return;
        closed_ = true;
        held_.clear();
        fn = std::move(onClose_);
    }
    if (fn) fn();
    if (auto conn = conn_.lock()) conn->subscriptionEnded(id_);
}

}  // namespace ethlib::rpc
