#pragma once
// CancelToken: a request to give up long-running work early, either because nobody waits for its
// result any more (the client's connection closed) or because it ran past its deadline (an
// eth_call over its time limit).
//
// The work itself never sees the caller: whoever starts it installs a token for the running
// thread with a CancelScope, and code deep below (the EVM's loop) polls currentCancelToken() at
// points where stopping is safe. A token may narrow an outer one: it counts as cancelled when its
// parent does.
//
// Thread safety: cancel() and cancelled() may be called from any thread; the deadline and the
// parent are set before the token is shared.

#include <atomic>
#include <chrono>

namespace ethlib {

class CancelToken {
  public:
    using Clock = std::chrono::steady_clock;

    CancelToken() = default;
    explicit CancelToken(const CancelToken* parent) : parent_(parent) {}
    CancelToken(const CancelToken*, Clock::duration limit);
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    void cancel() { cancelled_.store(true, std::memory_order_relaxed); }
    // Whether cancel() was called (here or on a parent) or the deadline has passed.
    bool cancelled() const;
    // Whether the deadline (here or on a parent) has passed, as opposed to a cancel().
    bool expired() const;

  private:
    std::atomic<bool> cancelled_{false};
    const CancelToken* parent_ = nullptr;
    bool hasDeadline_ = false;
    Clock::time_point deadline_{};
};

// The token of the work running on this thread, nullptr when there is none.
const CancelToken* currentCancelToken();

// Installs a token for this thread for its lifetime, restoring the previous one afterwards.
class CancelScope {
  public:
    explicit CancelScope(const CancelToken* token);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

  private:
    const CancelToken* previous_;
};

}  // namespace ethlib
