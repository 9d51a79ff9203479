/*
 * Runs posted tasks on a fixed set of threads started by the constructor. All threads wait on one
 * condition variable over a shared deque guarded by mu_. A thread leaves only when stopping and
 * the queue is empty, so stop() lets queued work finish first.
 */
#include "ethlib/rpc/worker_pool.hpp"

#include <algorithm>

namespace ethlib::rpc {

WorkerPool::WorkerPool(unsigned threads)
    : count_(threads ? threads : std::max(2u, std::thread::hardware_concurrency())) {
    threads_.reserve(count_);
    for (unsigned i = 0; i < count_; ++i) threads_.emplace_back([this] { loop(); });
}

WorkerPool::~WorkerPool() {
    stop();
}

bool WorkerPool::post(std::function<void()> task) {
    {
        std::lock_guard lock(mu_);
        if (stopping_) return false;
        queue_.push_back(std::move(task));
    }
    ready_.notify_one();
    return true;
}

void WorkerPool::stop() {
    {
        std::lock_guard lock(mu_);
        // A second call after the threads were joined does nothing.
        if (stopping_ && threads_.empty()) return;
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
}

size_t WorkerPool::busy() const {
    std::lock_guard lock(mu_);
    return queue_.size() + running_;
}

void WorkerPool::loop() {
    std::unique_lock lock(mu_);
    for (;;) {
        ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and everything queued has run
        auto task = std::move(queue_.front());
        queue_.pop_front();
        // Counted before the lock is released, so busy() never misses a task in flight.
        ++running_;
        lock.unlock();
        task();
        task = nullptr;  // what the task holds goes before the count drops
        lock.lock();
        --running_;
    }
}

}  // namespace ethlib::rpc
