#include "ethlib/rpc/io_pool.hpp"

#include <algorithm>

namespace ethlib::rpc {

IoPool::IoPool(unsigned threads) {
    const unsigned n = threads ? threads : std::max(2u, std::thread::hardware_concurrency());
    contexts_.reserve(n);
    // Concurrency hint 1: one thread per context, so Asio may skip its own locking.
    for (unsigned i = 0; i < n; ++i)
        contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
}

IoPool::~IoPool() {
    stop();
    // Last to first: the handlers a context drops may hold sessions whose endpoint listens on the
    // first context (context()), which must outlive them.
    while (!contexts_.empty()) contexts_.pop_back();
}

boost::asio::io_context& IoPool::next() {
    return *contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()];
}

void IoPool::start() {
    if (!threads_.empty()) return;
    for (auto& c : contexts_) {
        work_.emplace_back(c->get_executor());
        threads_.emplace_back([this, ctx = c.get()] { run(*ctx); });
    }
}

void IoPool::run(boost::asio::io_context& ctx) {
    using Clock = std::chrono::steady_clock;
    awake_.fetch_add(1, std::memory_order_relaxed);
    auto last = Clock::now();
    while (!ctx.stopped()) {
        if (ctx.poll() > 0) {
            last = Clock::now();
            continue;
        }
        // Alone awake and busy a moment ago: keep polling for a while.
        if (awake_.load(std::memory_order_relaxed) == 1 && Clock::now() - last < kSpin) continue;
        awake_.fetch_sub(1, std::memory_order_relaxed);
        ctx.run_one();
        awake_.fetch_add(1, std::memory_order_relaxed);
        last = Clock::now();
    }
    awake_.fetch_sub(1, std::memory_order_relaxed);
}

void IoPool::stop() {
    if (threads_.empty()) return;
    work_.clear();
    for (auto& c : contexts_) c->stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
    for (auto& c : contexts_) c->restart();
}

}  // namespace ethlib::rpc
