/*
 * Tests the metrics registry: one object per name, counter increments that add up across threads,
 * a timer's count, total and maximum, and the name order of snapshot.
 */
#include "common/metrics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace brivane::metrics {
namespace {

const Sample* find(const std::vector<Sample>& all, const std::string& name) {
    auto it = std::find_if(all.begin(), all.end(), [&](const Sample& s) { return s.name == name; });
    return it == all.end() ? nullptr : &*it;
}

TEST(Metrics, CountersAndTimersByName) {
    Counter& c = counter("test/metrics/count");
    EXPECT_EQ(&c, &counter("test/metrics/count"));  // one metric per name
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            // Each thread looks the counter up by name again, which exercises the registry lock
            // alongside the atomic increments.
            for (int i = 0; i < 1000; ++i) counter("test/metrics/count").inc();
        });
    for (auto& t : threads) t.join();
    c.inc(5);

    Timer& t = timer("test/metrics/time");
    t.record(std::chrono::microseconds(3));
    t.record(std::chrono::microseconds(7));
    t.record(std::chrono::nanoseconds(-1));  // a clock that went back counts as zero

    const auto all = snapshot();
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(),
                               [](const Sample& a, const Sample& b) { return a.name < b.name; }));
    const Sample* count = find(all, "test/metrics/count");
    ASSERT_NE(count, nullptr);
    EXPECT_FALSE(count->isTimer);
    // 4 threads × 1000 increments + 5 = 4005.
    EXPECT_EQ(count->count, 4005u);
    const Sample* time = find(all, "test/metrics/time");
    ASSERT_NE(time, nullptr);
    EXPECT_TRUE(time->isTimer);
    EXPECT_EQ(time->count, 3u);
    // 3000 + 7000 + 0 ns, with the negative record counted as zero.
    EXPECT_EQ(time->totalNs, 10000u);
    EXPECT_EQ(time->maxNs, 7000u);
}

}  // namespace
}  // namespace brivane::metrics
