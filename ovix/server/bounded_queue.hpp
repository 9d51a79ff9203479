#pragma once
// A first-in, first-out queue of at most `capacity` items between one producer and one consumer,
// that can be closed. Items may also carry a size: then the queue holds at most `maxBytes` of
// them, except that an empty queue always takes one item, however large. push waits while the
// queue is full and pop while it is empty; close() releases both for good: push then refuses,
// pop returns nothing (items still queued are dropped, since their connection is gone).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace brivane::ovix {

template <class T>
class BoundedQueue {
  public:
    explicit BoundedQueue(size_t capacity, size_t maxBytes = SIZE_MAX)
        : capacity_(capacity), maxBytes_(maxBytes) {}

    // False when the queue was closed before the item could be placed.
    bool push(T item, size_t bytes = 0) {
        std::unique_lock lock(mu_);
        notFull_.wait(lock, [&] {
            return closed_ || items_.empty() ||
                   (items_.size() < capacity_ && bytes_ <= maxBytes_ &&
                    bytes <= maxBytes_ - bytes_);
        });
        if (closed_) return false;
        items_.push_back({std::move(item), bytes});
        bytes_ += bytes;
        lock.unlock();
        notEmpty_.notify_one();
        return true;
    }

    std::optional<T> pop() {
        std::unique_lock lock(mu_);
        notEmpty_.wait(lock, [&] { return closed_ || !items_.empty(); });
        if (closed_) return std::nullopt;
        T item = std::move(items_.front().item);
        bytes_ -= items_.front().bytes;
        items_.pop_front();
        lock.unlock();
        notFull_.notify_one();
        return item;
    }

    void close() {
        {
            std::lock_guard lock(mu_);
            closed_ = true;
            items_.clear();
            bytes_ = 0;
        }
        notFull_.notify_all();
        notEmpty_.notify_all();
    }

    size_t size() const {
        std::lock_guard lock(mu_);
        return items_.size();
    }

  private:
    struct Sized {
        T item;
        size_t bytes;
    };

    const size_t capacity_;
    const size_t maxBytes_;
    mutable std::mutex mu_;
    std::condition_variable notFull_;
    std::condition_variable notEmpty_;
    std::deque<Sized> items_;  // guarded by mu_
    size_t bytes_ = 0;         // of the items queued; guarded by mu_
    bool closed_ = false;      // guarded by mu_
};

}  // namespace brivane::ovix
