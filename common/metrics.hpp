#pragma once
// Process-wide metrics: named counters and timers that any layer updates and the debug_metrics
// method reports. Names are paths such as "chain/inserts" or "rpc/requests/eth_call"; the
// report nests them by their "/" segments.
//
// Looking a metric up takes the registry's lock; updating one is a relaxed atomic operation, so a
// hot path looks its metric up once and keeps the reference (metrics live as long as the process).
//
//   static auto& reads = brivane::metrics::counter("db/reads");
//   reads.inc();

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brivane::metrics {

class Counter {
  public:
    void inc(uint64_t n = 1) { v_.fetch_add(n, std::memory_order_relaxed); }
    uint64_t value() const { return v_.load(std::memory_order_relaxed); }

  private:
    std::atomic<uint64_t> v_{0};
};

// Durations of an operation: how many, their total and the longest.
class Timer {
  public:
    void record(std::chrono::nanoseconds d);
    uint64_t count() const { return count_.load(std::memory_order_relaxed); }
    uint64_t totalNs() const { return total_.load(std::memory_order_relaxed); }
    uint64_t maxNs() const { return max_.load(std::memory_order_relaxed); }

  private:
    std::atomic<uint64_t> count_{0};
    std::atomic<uint64_t> total_{0};
    std::atomic<uint64_t> max_{0};
};

// Records the time from construction to destruction into a timer.
class ScopedTimer {
  public:
    explicit ScopedTimer(Timer& t) : t_(t), start_(std::chrono::steady_clock::now()) {}
    ~ScopedTimer() { t_.record(std::chrono::steady_clock::now() - start_); }
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;

  private:
    Timer& t_;
    std::chrono::steady_clock::time_point start_;
};

// The metric of that name, made on first use. A name used as a counter stays a counter.
Counter& counter(std::string_view name);
Timer& timer(std::string_view name);

struct Sample {
    std::string name;
    bool isTimer = false;
    uint64_t count = 0;  // the counter's value, or the timer's number of records
    uint64_t totalNs = 0;
    uint64_t maxNs = 0;
};

// Every metric, ordered by name.
std::vector<Sample> snapshot();

}  // namespace brivane::metrics
