#pragma once
// SenderPrefetch: recovers the senders of transactions about to be delivered on worker threads,
// into a SenderCache, so that delivery, which runs one transaction after another, finds them
// there instead of doing the public key recovery itself.
//
// A delivery takes what the workers have recovered by then and recovers any other sender itself:
// it never waits for them (see SenderCache), and what it took is no longer worked on. The
// sender is recovered under the transaction's own terms (its type and the chain id it carries;
// a legacy signature without one by the Frontier rules); delivery still applies the chain's own
// rules before it uses the sender.
//
// The workers start with the first submit(). The destructor drops what is still queued and joins
// the workers. Thread-safe.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "app/sender_cache.hpp"
#include "ethlib/types/transaction.hpp"

namespace brivane::app {

class SenderPrefetch {
  public:
    SenderPrefetch(SenderCache& cache, unsigned workers);
    ~SenderPrefetch();
    SenderPrefetch(const SenderPrefetch&) = delete;
    SenderPrefetch& operator=(const SenderPrefetch&) = delete;

    // Queues the recovery of tx's sender, unless the cache holds it or it is under way.
    void submit(ethlib::types::Transaction tx);

  private:
    void work();

    SenderCache& cache_;
    const unsigned workers_;
    std::mutex mu_;
    std::condition_variable queued_;
    std::deque<ethlib::types::Transaction> queue_;  // mu_
    bool stopping_ = false;                         // mu_
    std::vector<std::thread> threads_;              // started under mu_
};

// The number of recovery workers for this machine: half its hardware threads, 1 to 4.
unsigned defaultPrefetchWorkers();

}  // namespace brivane::app
