/*
 * Keeps every counter and timer in one process-wide registry: two name-keyed maps under a single
 * mutex. counter and timer create a zeroed metric on first use and return a reference. That
 * reference stays valid because entries are never erased and unique_ptr keeps each object's
 * address fixed when the map grows. snapshot copies all values under the same lock.
 */
#include "common/metrics.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace brivane::metrics {

namespace {

struct Registry {
    std::mutex mu;
    std::map<std::string, std::unique_ptr<Counter>, std::less<>> counters;  // guarded by mu
    std::map<std::string, std::unique_ptr<Timer>, std::less<>> timers;      // guarded by mu
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: metrics outlive every static user
    return *r;
}

template <class T>
T& find(std::map<std::string, std::unique_ptr<T>, std::less<>>& m, std::string_view name) {
    auto it = m.find(name);
    // The transparent comparator lets the lookup use the string_view directly. A std::string is
    // built only when a new entry is inserted.
    if (it == m.end()) it = m.emplace(std::string(name), std::make_unique<T>()).first;
    return *it->second;
}

}  // namespace

void Timer::record(std::chrono::nanoseconds d) {
    // A negative duration is recorded as zero but still counts as one record.
    const uint64_t ns = d.count() > 0 ? static_cast<uint64_t>(d.count()) : 0;
    count_.fetch_add(1, std::memory_order_relaxed);
    total_.fetch_add(ns, std::memory_order_relaxed);
    uint64_t seen = max_.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop retries only while ns is still above the stored
    // maximum.
    while (ns > seen && !max_.compare_exchange_weak(seen, ns, std::memory_order_relaxed)) {
    }
}

Counter& counter(std::string_view name) {
    Registry& r = registry();
    std::lock_guard lk(r.mu);
    return find(r.counters, name);
}

Timer& timer(std::string_view name) {
    Registry& r = registry();
    std::lock_guard lk(r.mu);
    return find(r.timers, name);
}

std::vector<Sample> snapshot() {
    Registry& r = registry();
    std::lock_guard lk(r.mu);
    std::vector<Sample> out;
    for (const auto& [name, c] : r.counters) out.push_back({name, false, c->value(), 0, 0});
    for (const auto& [name, t] : r.timers)
        out.push_back({name, true, t->count(), t->totalNs(), t->maxNs()});
    // Each map iterates in name order, but counters and timers are appended in two runs, so the
    // sort merges them into one order.
    std::sort(out.begin(), out.end(),
              [](const Sample& a, const Sample& b) { return a.name < b.name; });
    return out;
}

}  // namespace brivane::metrics
