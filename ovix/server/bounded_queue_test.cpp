#include "ovix/server/bounded_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace brivane::ovix {
namespace {

// Whether push(item, bytes) on `q` waits for a pop: it runs on a thread that a pop releases; the
// popped items come out in order either way. A push expected to go through is given as long as a
// loaded machine may take to run the thread (10 s); one expected to wait is watched for 20 ms,
// which no wait-free push needs on an idle machine.
bool pushWaitsForAPop(BoundedQueue<std::string>& q, const std::string& item, size_t bytes,
                      const std::string& popped, bool expectWait) {
    std::promise<void> pushed;
    auto done = pushed.get_future();
    std::thread pusher([&] {
        EXPECT_TRUE(q.push(item, bytes));
        pushed.set_value();
    });
    const auto watch = expectWait ? std::chrono::milliseconds(20) : std::chrono::seconds(10);
    const bool waited = done.wait_for(watch) != std::future_status::ready;
    EXPECT_EQ(q.pop(), popped);
    pusher.join();
    return waited;
}

TEST(BoundedQueue, ItemsAndBytesBoundIt) {
    struct Case {
        const char* name;
        size_t capacity, maxBytes;
        size_t firstBytes, secondBytes;  // the second push comes while the first is queued
        bool secondWaits;
    };
    const Case cases[] = {
        {"room for both", 4, 100, 40, 60, false},
        {"bytes full", 4, 100, 40, 61, true},
        {"items full", 1, 100, 1, 1, true},
        {"one item larger than the bound still goes into an empty queue", 4, 100, 500, 0, true},
        {"unsized items count only", 2, 100, 0, 0, false},
    };
    for (const auto& c : cases) {
        BoundedQueue<std::string> q(c.capacity, c.maxBytes);
        ASSERT_TRUE(q.push("first", c.firstBytes)) << c.name;  // an empty queue never waits
        EXPECT_EQ(pushWaitsForAPop(q, "second", c.secondBytes, "first", c.secondWaits),
                  c.secondWaits)
            << c.name;
        EXPECT_EQ(q.pop(), "second") << c.name;
        EXPECT_EQ(q.size(), 0u) << c.name;
    }
}

TEST(BoundedQueue, CloseReleasesAWaitingPushAndDropsTheItems) {
    BoundedQueue<std::string> q(1, 10);
    ASSERT_TRUE(q.push("a", 10));
    std::thread pusher([&] { EXPECT_FALSE(q.push("b", 1)); });
    q.close();
    pusher.join();
    EXPECT_FALSE(q.pop());
}

}  // namespace
}  // namespace brivane::ovix
