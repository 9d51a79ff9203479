#include "ovix/server/bounded_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace brivane::ovix {
namespace {

// Whether push(item, bytes) waits on `q` until one pop: it runs on a thread that the pop
// releases; the popped items come out in order either way.
bool pushWaitsForAPop(BoundedQueue<std::string>& q, const std::string& item, size_t bytes,
                      const std::string& popped) {
    std::atomic<bool> done{false};
    std::thread pusher([&] {
        EXPECT_TRUE(q.push(item, bytes));
        done = true;
    });
    // A push that should wait cannot finish before the pop, however long this takes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool waited = !done;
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
        EXPECT_EQ(pushWaitsForAPop(q, "second", c.secondBytes, "first"), c.secondWaits) << c.name;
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
