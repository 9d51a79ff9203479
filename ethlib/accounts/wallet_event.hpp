#pragma once
// Wallet events and their delivery.
//
// A backend keeps a `WalletFeed`; each subscriber hands it a bounded `WalletEventQueue` that it
// reads from its own thread. `send` puts the event into every subscribed queue and waits while a
// queue is full, so no event is lost and every subscriber sees one backend's events in the order
// they were sent. Cancelling a subscription closes its queue: a sender waiting on it is released,
// and the reader gets what is left, then the end.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ethlib::accounts {

class Wallet;

struct WalletEvent {
    enum class Kind {
        Arrived,  // a wallet appeared (a new key file, a plugged-in device)
        Opened,   // a wallet finished opening
        Dropped,  // a wallet went away
    };
    std::shared_ptr<Wallet> wallet;
    Kind kind = Kind::Arrived;
};

class WalletEventQueue {
  public:
    explicit WalletEventQueue(size_t capacity);

    // Appends, waiting while the queue is full. False when the queue is (or gets) closed.
    bool push(WalletEvent event);
    // The next event, waiting for one; nothing once the queue is closed and empty.
    std::optional<WalletEvent> pop();
    // As pop(), giving up after `timeout`.
    std::optional<WalletEvent> popFor(std::chrono::milliseconds timeout);
    // The next event if one is waiting.
    std::optional<WalletEvent> tryPop();

    void close();
    bool closed() const;
    size_t size() const;
    // How many push() calls are waiting for room.
    size_t waitingPushes() const;
    size_t capacity() const { return capacity_; }

  private:
    const size_t capacity_;
    mutable std::mutex mu_;
    std::condition_variable notEmpty_, notFull_;
    std::deque<WalletEvent> events_;  // guarded by mu_
    bool closed_ = false;             // guarded by mu_
    size_t waitingPushes_ = 0;        // guarded by mu_
};

class Subscription {
  public:
    virtual ~Subscription() = default;
    // Stops delivery and closes the queue. Idempotent.
    virtual void unsubscribe() = 0;
};

class WalletFeed {
  public:
    WalletFeed();
    ~WalletFeed();  // closes every subscribed queue
    WalletFeed(const WalletFeed&) = delete;
    WalletFeed& operator=(const WalletFeed&) = delete;

    std::shared_ptr<Subscription> subscribe(std::shared_ptr<WalletEventQueue> queue);
    // Delivers `event` to every subscriber. Sends are serialised; call without holding locks
    // a subscriber's reader may need.
    void send(const WalletEvent& event);
    size_t subscribers() const;
    // Cancels every subscription.
    void closeAll();

  private:
    struct State;
    std::shared_ptr<State> state_;
    std::mutex sendMu_;  // held for the whole of each send
};

// Several subscriptions cancelled as one.
class CompositeSubscription final : public Subscription {
  public:
    explicit CompositeSubscription(std::vector<std::shared_ptr<Subscription>> parts)
        : parts_(std::move(parts)) {}
    void unsubscribe() override {
        for (auto& p : parts_) p->unsubscribe();
    }

  private:
    std::vector<std::shared_ptr<Subscription>> parts_;
};

}  // namespace ethlib::accounts
