/*
 * Implements the bounded blocking event queue and the feed that fans each event out to subscribed
 * queues. The subscriber list sits in a shared State that subscriptions reach only through weak
 * pointers, so cancelling after the feed is destroyed just closes the queue. send copies the list
 * under the state lock and then pushes outside it, blocking on full queues. Closing a queue wakes
 * both pushers and poppers, which is how unsubscribe and closeAll release a blocked send.
 */
#include "ethlib/accounts/wallet_event.hpp"

#include <algorithm>
#include <functional>

namespace ethlib::accounts {

// A zero capacity is raised to 1, since with capacity 0 every push would wait until close.
WalletEventQueue::WalletEventQueue(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

bool WalletEventQueue::push(WalletEvent event) {
    std::unique_lock lock(mu_);
    // The counter spans the wait, so waitingPushes() counts pushers blocked for room.
    ++waitingPushes_;
    notFull_.wait(lock, [&] { return closed_ || events_.size() < capacity_; });
    --waitingPushes_;
    // Once closed, the event is dropped even if room appeared, so nothing is added after close.
    if (closed_) return false;
    events_.push_back(std::move(event));
    notEmpty_.notify_one();
    return true;
}

std::optional<WalletEvent> WalletEventQueue::pop() {
    std::unique_lock lock(mu_);
    notEmpty_.wait(lock, [&] { return closed_ || !events_.empty(); });
    // Reached only after close with nothing left; events still queued at close are handed out
    // first.
    if (events_.empty()) return std::nullopt;
    WalletEvent e = std::move(events_.front());
    events_.pop_front();
    // A slot has freed, so one blocked pusher is woken.
    notFull_.notify_one();
    return e;
}

std::optional<WalletEvent> WalletEventQueue::popFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    if (!notEmpty_.wait_for(lock, timeout, [&] { return closed_ || !events_.empty(); }))
        return std::nullopt;
    if (events_.empty()) return std::nullopt;
    WalletEvent e = std::move(events_.front());
    events_.pop_front();
    notFull_.notify_one();
    return e;
}

std::optional<WalletEvent> WalletEventQueue::tryPop() {
    std::lock_guard lock(mu_);
    if (events_.empty()) return std::nullopt;
    WalletEvent e = std::move(events_.front());
    events_.pop_front();
    notFull_.notify_one();
    return e;
}

void WalletEventQueue::close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    notEmpty_.notify_all();
    notFull_.notify_all();
}

bool WalletEventQueue::closed() const {
    std::lock_guard lock(mu_);
    return closed_;
}

size_t WalletEventQueue::size() const {
    std::lock_guard lock(mu_);
    return events_.size();
}

size_t WalletEventQueue::waitingPushes() const {
    std::lock_guard lock(mu_);
    return waitingPushes_;
}

// The subscriber list lives apart from the feed so that a subscription outliving its feed can
// still be cancelled safely.
struct WalletFeed::State {
    std::mutex mu;
    std::vector<std::shared_ptr<WalletEventQueue>> queues;  // guarded by mu
};

namespace {

class FeedSubscription final : public Subscription {
  public:
    explicit FeedSubscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    void unsubscribe() override {
        std::function<void()> cancel;
        {
            std::lock_guard lock(mu_);
            // Swapping the function out under the lock means a second or concurrent unsubscribe
            // finds it empty, so the cancel runs at most once, and it runs outside mu_.
            cancel.swap(cancel_);
        }
        if (cancel) cancel();
    }

  private:
    std::mutex mu_;
    std::function<void()> cancel_;  // guarded by mu_; emptied by the first unsubscribe
};

}  // namespace

WalletFeed::WalletFeed() : state_(std::make_shared<State>()) {}

WalletFeed::~WalletFeed() {
    closeAll();
}

std::shared_ptr<Subscription> WalletFeed::subscribe(std::shared_ptr<WalletEventQueue> queue) {
    {
        std::lock_guard lock(state_->mu);
        state_->queues.push_back(queue);
    }
    std::weak_ptr<State> weak = state_;
    std::weak_ptr<WalletEventQueue> weakQueue = queue;
    return std::make_shared<FeedSubscription>([weak, weakQueue] {
        auto queue = weakQueue.lock();
        // If the feed is already gone, only the queue is closed.
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mu);
            std::erase(state->queues, queue);
        }
        if (queue) queue->close();
    });
}

void WalletFeed::send(const WalletEvent& event) {
    // sendMu_ serialises sends so that every subscriber sees events in one order.
    std::lock_guard send(sendMu_);
    std::vector<std::shared_ptr<WalletEventQueue>> queues;
    {
        std::lock_guard lock(state_->mu);
        queues = state_->queues;
    }
    // The subscriber lock is not held here, so cancelling a subscription whose reader has
    // stopped releases a send waiting on its full queue.
    for (auto& q : queues) q->push(event);
}

size_t WalletFeed::subscribers() const {
    std::lock_guard lock(state_->mu);
    return state_->queues.size();
}

void WalletFeed::closeAll() {
    std::vector<std::shared_ptr<WalletEventQueue>> queues;
    {
        std::lock_guard lock(state_->mu);
        // Swapping empties the list under the lock, so later sends reach no queue; closing happens
        // outside the lock.
        queues.swap(state_->queues);
    }
    for (auto& q : queues) q->close();
}

}  // namespace ethlib::accounts
