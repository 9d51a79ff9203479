/*
 * Recovers transaction senders on a pool of worker threads and hands each result to the
 * SenderCache through finish(). submit() first claims the hash with begin(), then queues the
 * transaction under mu_; workers pop from the queue until stopping_ is set and the queue is empty.
 * A transaction begin() accepted is finished by a worker, by submit() if stopping, or by the
 * destructor if it was still queued. A worker skips it without finishing only when take() has
 * already called the recovery off.
 */
#include "app/sender_prefetch.hpp"

#include <algorithm>
#include <exception>
#include <optional>

#include "ethlib/types/signer.hpp"

namespace brivane::app {

SenderPrefetch::SenderPrefetch(SenderCache& cache, unsigned workers)
    : cache_(cache), workers_(std::max(workers, 1u)) {}

SenderPrefetch::~SenderPrefetch() {
    std::deque<ethlib::types::Transaction> dropped;
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        // Swapping the queue out under the lock means workers find it empty and return once woken.
        dropped.swap(queue_);
    }
    queued_.notify_all();
    for (auto& t : threads_) t.join();
    // These are finished only after every worker has joined, so none is still marked begun when
    // the destructor returns.
    for (const auto& tx : dropped) cache_.finish(tx.hash(), std::nullopt);
}

void SenderPrefetch::submit(ethlib::types::Transaction tx) {
    // A held or already begun hash is not queued twice.
    if (!cache_.begin(tx.hash())) return;
    {
        std::lock_guard lock(mu_);
        if (stopping_) {
            // The begin() just made must be ended, or the hash would stay marked begun with no
            // worker left to finish it.
            cache_.finish(tx.hash(), std::nullopt);
            return;
        }
        queue_.push_back(std::move(tx));
        // Threads start only on the first successful submit, under mu_, so the pool is created
        // once.
        if (threads_.empty())
            for (unsigned i = 0; i < workers_; ++i) threads_.emplace_back([this] { work(); });
    }
    queued_.notify_one();
}

void SenderPrefetch::work() {
    for (;;) {
        std::optional<ethlib::types::Transaction> tx;
        {
            std::unique_lock lock(mu_);
            queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // Reached empty only when stopping_ is set, so a worker drains the queue before it
            // exits.
            if (queue_.empty()) return;
            tx = std::move(queue_.front());
            queue_.pop_front();
        }
        if (!cache_.wanted(tx->hash())) continue;  // its delivery came first
        std::optional<ethlib::Address> sender;
        try {
            const auto signer = tx->isTyped()
                                    ? ethlib::types::Signer::typed(tx->chainId(), tx->type())
                                : tx->isProtected() ? ethlib::types::Signer::eip155(tx->chainId())
                                                    : ethlib::types::Signer::frontier();
            if (auto found = signer.sender(*tx)) sender = *found;
        } catch (const std::exception&) {
            // Out of memory: delivery recovers the sender itself.
        }
        cache_.finish(tx->hash(), sender);
    }
}

unsigned defaultPrefetchWorkers() {
    // Eight hardware threads give 4, sixteen give 8 clamped to 4, and one gives 0 raised to 1.
    return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
}

}  // namespace brivane::app
