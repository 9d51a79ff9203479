#pragma once
// Operating-system signals as messages, and the signal trap that ends the program.
//
// notifySignals() installs the process's own handler for the named signals (replacing their
// default action, so an interrupt no longer kills the process outright) and returns a queue that
// receives them. Several queues may ask for the same signal; each gets its own copy. A queue that
// is full when a signal arrives misses that signal, as with a bounded channel.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace brivane {

class SignalQueue {
  public:
    // Blocks until a signal arrives and returns its number.
    int wait();
    // Waits at most `timeout`; empty when nothing arrived.
    std::optional<int> waitFor(std::chrono::milliseconds timeout);

  private:
    friend class SignalDispatcher;
    SignalQueue(std::vector<int> signals, size_t capacity)
        : signals_(std::move(signals)), capacity_(capacity) {}

    const std::vector<int> signals_;
    const size_t capacity_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<int> pending_;  // guarded by mu_
};

// Starts delivering `signals` to a new queue of `capacity` (at least 1).
std::shared_ptr<SignalQueue> notifySignals(std::initializer_list<int> signals, size_t capacity = 1);
// Stops delivering to `queue`. A signal that no queue asks for any more gets its default action
// back.
void stopSignals(const std::shared_ptr<SignalQueue>& queue);

// Ignores SIGPIPE for the whole process: a write to a closed pipe or socket (standard error
// included) then fails with EPIPE, which the writer handles, instead of ending the program.
void ignoreBrokenPipe();

// A signal's name as the program prints it: "interrupt", "terminated", "hangup", ...
std::string signalName(int signal);

// Waits for an interrupt (SIGINT) or termination request (SIGTERM) on a task of its own; on the
// first one prints "captured <name>, exiting..." on standard output, runs `callback` (when
// given) and ends the process with status 1. The calling thread blocks for ever.
[[noreturn]] void TrapSignal(std::function<void()> callback);

}  // namespace brivane
