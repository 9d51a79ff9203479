#pragma once
// The event bus: typed feeds that the chain, the transaction pool and the block builder post on,
// and that the node's tasks (transaction forwarding, JSON-RPC filters and subscriptions) read.
//
//   auto sub = bus.newTxs.subscribe();             // unbounded: nothing is ever dropped
//   while (auto ev = sub.next()) forward(ev->txs);   // ends when unsubscribed or the feed closes
//
// A `Feed<T>` hands every event it is sent to each live subscription. A subscription is a queue
// owned by its consumer, in one of three kinds:
//   - unbounded: every event is kept until taken (the forwarding task must lose nothing);
//   - bounded, blocking: a full queue makes the sender wait until the consumer takes an event or
//     the subscription ends (nothing is lost, the sender is held back);
//   - bounded, dropping the oldest: a full queue forgets its oldest event and counts it (for
//     readers that only care about recent events, such as a filter nobody polls).
//
// Ending: `unsubscribe()` (or destroying the handle) ends one subscription; `Feed::close()`
// ends all of them and refuses new ones. An ended subscription forgets what it still held, its
// `next()` returns nothing, and a sender blocked on it returns.
//
// Thread-safety: every operation may be called from any thread. A feed's sends are serialised,
// so every subscription sees the events in the order they were sent. `send` must not be called
// while holding a lock that a consumer of a blocking subscription may need: the send can wait on
// that consumer.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ethlib/types/block.hpp"
#include "ethlib/types/log.hpp"
#include "ethlib/types/transaction.hpp"

namespace ethlib::core {

// How a subscription's queue behaves.
struct SubscribeOptions {
    enum class Overflow { Block, DropOldest };
    size_t capacity = 0;  // 0: unbounded
    Overflow overflow = Overflow::Block;

    static SubscribeOptions unbounded() { return {}; }
    static SubscribeOptions blocking(size_t capacity) { return {capacity, Overflow::Block}; }
    static SubscribeOptions dropOldest(size_t capacity) { return {capacity, Overflow::DropOldest}; }
};

namespace detail {

// The queue behind one subscription, shared by the consumer's handle and the feed.
template <class T>
class SubscriptionQueue {
  public:
    explicit SubscriptionQueue(SubscribeOptions opts) : opts_(opts) {}

    std::optional<T> next() {
        std::unique_lock lk(mu_);
        ++waiting_;
        readable_.wait(lk, [&] { return ended_ || !queue_.empty(); });
        --waiting_;
        return popLocked();
    }
    template <class Rep, class Period>
    std::optional<T> nextFor(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lk(mu_);
        readable_.wait_for(lk, timeout, [&] { return ended_ || !queue_.empty(); });
        return popLocked();
    }
    std::optional<T> tryNext() {
        std::lock_guard lk(mu_);
        return popLocked();
    }
    std::vector<T> nextAll() {
        std::unique_lock lk(mu_);
        ++waiting_;
        readable_.wait(lk, [&] { return ended_ || !queue_.empty(); });
        --waiting_;
        std::vector<T> out;
        if (ended_) return out;
        out.reserve(queue_.size());
        for (auto& ev : queue_) out.push_back(std::move(ev));
        queue_.clear();
        lk.unlock();
        if (opts_.capacity != 0) writable_.notify_all();
        return out;
    }

    void end() {
        {
            std::lock_guard lk(mu_);
            ended_ = true;
            queue_.clear();
        }
        readable_.notify_all();
        writable_.notify_all();
    }

    bool ended() const {
        std::lock_guard lk(mu_);
        return ended_;
    }
    size_t size() const {
        std::lock_guard lk(mu_);
        return queue_.size();
    }
    uint64_t dropped() const {
        std::lock_guard lk(mu_);
        return dropped_;
    }
    size_t waiting() const {
        std::lock_guard lk(mu_);
        return waiting_;
    }

    // Queues `ev` by the overflow rule; false when the subscription has ended.
    bool push(const T& ev) {
        std::unique_lock lk(mu_);
        if (opts_.capacity != 0 && opts_.overflow == SubscribeOptions::Overflow::Block) {
            ++waiting_;
            writable_.wait(lk, [&] { return ended_ || queue_.size() < opts_.capacity; });
            --waiting_;
        }
        if (ended_) return false;
        if (opts_.capacity != 0 && queue_.size() >= opts_.capacity) {
            queue_.pop_front();
            ++dropped_;
        }
        queue_.push_back(ev);
        lk.unlock();
        readable_.notify_one();
        return true;
    }

  private:
    std::optional<T> popLocked() {
        if (ended_ || queue_.empty()) return std::nullopt;
        std::optional<T> ev(std::move(queue_.front()));
        queue_.pop_front();
        if (opts_.capacity != 0) writable_.notify_one();
        return ev;
    }

    const SubscribeOptions opts_;
    mutable std::mutex mu_;
    std::condition_variable readable_;  // an event arrived, or the end
    std::condition_variable writable_;  // room in a blocking queue, or the end
    std::deque<T> queue_;               // guarded by mu_
    bool ended_ = false;                // guarded by mu_
    uint64_t dropped_ = 0;              // guarded by mu_
    size_t waiting_ = 0;                // guarded by mu_: readers in next(), blocked senders
};

}  // namespace detail

// One consumer's subscription: a handle on its queue. Movable, not copyable; destroying the
// handle ends the subscription (so a sender blocked on a consumer that went away returns). Its
// operations are safe from several threads as long as the handle itself lives, e.g. one task
// waiting in `next()` while another calls `unsubscribe()`.
template <class T>
class Subscription {
  public:
    Subscription() = default;
    explicit Subscription(std::shared_ptr<detail::SubscriptionQueue<T>> q) : q_(std::move(q)) {}
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& o) noexcept {
        if (this != &o) {
            unsubscribe();
            q_ = std::move(o.q_);
        }
        return *this;
    }
    ~Subscription() { unsubscribe(); }

    // Waits for the next event; nothing once the subscription has ended.
    std::optional<T> next() { return q_ ? q_->next() : std::nullopt; }
    // The next event if one arrives within `timeout`; nothing on timeout or end (see `ended()`).
    template <class Rep, class Period>
    std::optional<T> nextFor(std::chrono::duration<Rep, Period> timeout) {
        return q_ ? q_->nextFor(timeout) : std::nullopt;
    }
    // The next event if one is queued now.
    std::optional<T> tryNext() { return q_ ? q_->tryNext() : std::nullopt; }
    // Waits for the next event, then takes every event queued, in order; empty once the
    // subscription has ended. A busy consumer takes what piled up while it worked in one go.
    std::vector<T> nextAll() { return q_ ? q_->nextAll() : std::vector<T>{}; }

    // Ends the subscription: queued events are forgotten, waiting readers and senders return.
    // Idempotent.
    void unsubscribe() {
        if (q_) q_->end();
    }

    bool ended() const { return !q_ || q_->ended(); }
    // Events waiting to be taken.
    size_t size() const { return q_ ? q_->size() : 0; }
    // Events a dropping subscription forgot because its queue was full.
    uint64_t dropped() const { return q_ ? q_->dropped() : 0; }
    // Readers waiting in next() and senders waiting for room in the queue.
    size_t waiting() const { return q_ ? q_->waiting() : 0; }

  private:
    std::shared_ptr<detail::SubscriptionQueue<T>> q_;
};

// A stream of events of one type with any number of subscriptions.
template <class T>
class Feed {
  public:
    Feed() = default;
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;
    ~Feed() { close(); }

    // A new subscription; one that has already ended when the feed is closed.
    Subscription<T> subscribe(SubscribeOptions opts = {}) {
        auto q = std::make_shared<detail::SubscriptionQueue<T>>(opts);
        std::lock_guard lk(mu_);
        if (closed_)
            q->end();
        else
            subs_.push_back(q);
        return Subscription<T>(std::move(q));
    }

    // Hands `ev` to every live subscription, in the order they subscribed; returns how many took
    // it. May wait on a full blocking subscription (see the file comment).
    size_t send(const T& ev) {
        std::lock_guard order(sendMu_);
        std::vector<std::shared_ptr<detail::SubscriptionQueue<T>>> live;
        {
            std::lock_guard lk(mu_);
            std::erase_if(subs_, [](const auto& q) { return q->ended(); });
            live = subs_;
        }
        size_t delivered = 0;
        for (auto& q : live) delivered += q->push(ev) ? 1 : 0;
        return delivered;
    }

    // Ends every subscription and refuses new ones.
    void close() {
        std::vector<std::shared_ptr<detail::SubscriptionQueue<T>>> subs;
        {
            std::lock_guard lk(mu_);
            closed_ = true;
            subs.swap(subs_);
        }
        for (auto& q : subs) q->end();
    }

    // Live subscriptions (for diagnostics and tests).
    size_t subscribers() const {
        std::lock_guard lk(mu_);
        size_t n = 0;
        for (auto& q : subs_) n += q->ended() ? 0 : 1;
        return n;
    }

  private:
    std::mutex sendMu_;  // serialises send, so every subscription sees one order
    mutable std::mutex mu_;
    std::vector<std::shared_ptr<detail::SubscriptionQueue<T>>> subs_;  // guarded by mu_
    bool closed_ = false;                                              // guarded by mu_
};

// ---------------------------------------------------------------- the node's events

// A new block became the head of the chain (also posted once at start for the stored head).
struct ChainHeadEvent {
    types::Block block;
};

// Transactions that became executable in the pool: grouped by sender, each sender's in nonce
// order.
struct NewTxsEvent {
    std::vector<types::Transaction> txs;
};

// Logs of a block that was added to the canonical chain.
struct NewLogsEvent {
    std::vector<types::Log> logs;
};

// Logs of blocks that left the canonical chain.
struct RemovedLogsEvent {
    std::vector<types::Log> logs;
};

// The feeds of one node. Owned by the node's Ethereum service; everybody else holds a reference
// or subscriptions.
class EventBus {
  public:
    Feed<ChainHeadEvent> chainHead;
    Feed<NewTxsEvent> newTxs;
    Feed<NewLogsEvent> newLogs;
    Feed<RemovedLogsEvent> removedLogs;

    // Closes every feed: all subscriptions end (at the service's stop).
    void close();
};

}  // namespace ethlib::core
