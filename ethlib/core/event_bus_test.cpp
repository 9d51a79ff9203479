/*
 * Exercises Feed<int> and its Subscription handles: every subscriber sees each event in one shared
 * order, and the three queue policies (unbounded, blocking and dropOldest) differ in how a full
 * queue is handled. It also covers the three ways a subscription ends (unsubscribe, destroying the
 * handle, closing the feed) and the closing of an EventBus. Threads are kept in step by spinning
 * on waiting() and size() rather than by sleeping, so each check runs only once the other thread
 * is known to be parked or the queue known to be filled.
 */
#include "ethlib/core/event_bus.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ethlib::core {
namespace {

using namespace std::chrono_literals;

// Takes only what is already queued, through tryNext, and never blocks; it stops at the first
// empty result, so callers drain only after every send has returned or its sender has been joined.
std::vector<int> drain(Subscription<int>& sub) {
    std::vector<int> got;
    while (auto ev = sub.tryNext()) got.push_back(*ev);
    return got;
}

TEST(EventBus, EverySubscriberSeesEveryEventInOrder) {
    Feed<int> feed;
    auto a = feed.subscribe();
    auto b = feed.subscribe(SubscribeOptions::blocking(100));
    // send returns how many subscriptions took the event: both here, since 10 events stay under
    // the blocking queue's capacity of 100.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(feed.send(i), 2u);
    const std::vector<int> want{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(drain(a), want);
    EXPECT_EQ(drain(b), want);
}

TEST(EventBus, UnboundedLosesNothingAcrossThreads) {
    Feed<int> feed;
    auto sub = feed.subscribe();
    constexpr int kEvents = 20000;
    std::thread sender([&] {
        for (int i = 0; i < kEvents; ++i) feed.send(i);
    });
    int expect = 0;
    while (expect < kEvents) {
        // next blocks until an event arrives, so the reader runs alongside the sender; the asserts
        // stop at the first gap or reordering.
        auto ev = sub.next();
        ASSERT_TRUE(ev.has_value());
        ASSERT_EQ(*ev, expect);
        ++expect;
    }
    sender.join();
    // An unbounded queue never drops, so dropped() stays at zero however far the reader lags.
    EXPECT_EQ(sub.dropped(), 0u);
}

TEST(EventBus, NextAllTakesEverythingQueuedInOrder) {
    // Each policy gets a capacity of 8, above the 5 events sent, so none of them blocks or drops
    // here.
    for (auto opts : {SubscribeOptions::unbounded(), SubscribeOptions::blocking(8),
                      SubscribeOptions::dropOldest(8)}) {
        Feed<int> feed;
        auto sub = feed.subscribe(opts);
        for (int i = 0; i < 5; ++i) feed.send(i);
        EXPECT_EQ(sub.nextAll(), (std::vector<int>{0, 1, 2, 3, 4}));
        // nextAll empties the queue, so the later event 5 comes back alone.
        EXPECT_EQ(sub.size(), 0u);
        feed.send(5);
        EXPECT_EQ(sub.nextAll(), (std::vector<int>{5}));
    }
}

TEST(EventBus, NextAllWaitsForTheFirstEvent) {
    Feed<int> feed;
    auto sub = feed.subscribe();
    std::vector<int> got;
    std::thread reader([&] { got = sub.nextAll(); });
    while (sub.waiting() < 1) std::this_thread::yield();
    feed.send(7);
    reader.join();
    EXPECT_EQ(got, (std::vector<int>{7}));
}

TEST(EventBus, NextAllFromAFullBlockingQueueReleasesItsSender) {
    Feed<int> feed;
    auto sub = feed.subscribe(SubscribeOptions::blocking(2));
    std::thread sender([&] {
        for (int i = 0; i < 4; ++i) feed.send(i);
    });
    std::vector<int> got;
    // With capacity 2 the sender stalls after two events; each nextAll frees room and releases it,
    // so the four events arrive over several calls.
    while (got.size() < 4)
        for (int v : sub.nextAll()) got.push_back(v);
    sender.join();
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3}));
}

TEST(EventBus, BlockingQueueHoldsTheSenderBack) {
    Feed<int> feed;
    auto sub = feed.subscribe(SubscribeOptions::blocking(2));
    std::atomic<bool> finished{false};
    std::thread sender([&] {
        for (int i = 0; i < 5; ++i) feed.send(i);
        finished = true;
    });
    // Once the queue is full the sender cannot finish until events are taken.
    while (sub.size() < 2) std::this_thread::yield();
    EXPECT_FALSE(finished.load());
    std::vector<int> got;
    for (int i = 0; i < 5; ++i) got.push_back(*sub.next());
    sender.join();
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(sub.dropped(), 0u);
}

TEST(EventBus, DroppingQueueKeepsTheNewest) {
    Feed<int> feed;
    auto sub = feed.subscribe(SubscribeOptions::dropOldest(3));
    // dropOldest never blocks, and send still counts the subscription even when that send pushes
    // an older event out.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(feed.send(i), 1u);
    // Sends 0 to 4 into a queue of 3: 0 and 1 are pushed out, leaving 2, 3 and 4, and dropped()
    // counts the two.
    EXPECT_EQ(drain(sub), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(sub.dropped(), 2u);
}

TEST(EventBus, EndingASubscription) {
    struct Case {
        const char* name;
        std::function<void(Feed<int>&, Subscription<int>&)> end;
    };
    // Each case ends `sub` in a different way, while `other` on the same feed stays subscribed.
    const Case cases[] = {
        {"unsubscribe", [](Feed<int>&, Subscription<int>& s) { s.unsubscribe(); }},
        {"handle destroyed", [](Feed<int>&, Subscription<int>& s) { s = Subscription<int>(); }},
        {"feed closed", [](Feed<int>& f, Subscription<int>&) { f.close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Feed<int> feed;
        auto sub = feed.subscribe();
        auto other = feed.subscribe();
        feed.send(1);
        c.end(feed, sub);
        EXPECT_TRUE(sub.ended());
        EXPECT_FALSE(sub.tryNext().has_value()) << "queued events are forgotten";
        EXPECT_FALSE(sub.next().has_value()) << "next returns at once";
        EXPECT_TRUE(sub.nextAll().empty()) << "so does nextAll";
        const bool closed = std::string(c.name) == "feed closed";
        // After close the feed reaches no one; in the other cases only `other` remains, so send
        // counts 1.
        EXPECT_EQ(feed.send(2), closed ? 0u : 1u);
        EXPECT_EQ(feed.subscribers(), closed ? 0u : 1u);
        if (!closed) {
            // Ending one subscription costs the other nothing: it still sees both events.
            EXPECT_EQ(drain(other), (std::vector<int>{1, 2}));
        }
    }
}

TEST(EventBus, EndingWakesWaitingReaderAndSender) {
    Feed<int> feed;
    {
        auto sub = feed.subscribe();
        // Starts as -1 so that an empty result proves next returned nothing instead of never
        // having been assigned.
        std::optional<int> got{-1};
        std::thread reader([&] { got = sub.next(); });
        while (sub.waiting() < 1) std::this_thread::yield();
        sub.unsubscribe();
        reader.join();
        EXPECT_FALSE(got.has_value());
    }
    {
        auto sub = feed.subscribe();
        std::vector<int> got{-1};
        std::thread reader([&] { got = sub.nextAll(); });
        while (sub.waiting() < 1) std::this_thread::yield();
        sub.unsubscribe();
        reader.join();
        EXPECT_TRUE(got.empty());
    }
    {
        auto sub = feed.subscribe(SubscribeOptions::blocking(1));
        feed.send(1);
        // The queue of 1 already holds event 1, so this send blocks, and waiting() counts a
        // blocked sender too.
        std::thread sender([&] { feed.send(2); });  // waits: the queue is full
        while (sub.waiting() < 1) std::this_thread::yield();
        sub.unsubscribe();
        sender.join();  // would hang if ending did not release the sender
        EXPECT_TRUE(sub.ended());
    }
}

TEST(EventBus, ClosedFeedRefusesNewSubscriptions) {
    EventBus bus;
    // EventBus holds several feeds; closing the bus ends the subscriptions of each one shown here.
    auto heads = bus.chainHead.subscribe();
    auto txs = bus.newTxs.subscribe();
    bus.close();
    EXPECT_TRUE(heads.ended());
    EXPECT_TRUE(txs.ended());
    // A subscription taken after close is born ended, and a send on the closed feed reaches no
    // one.
    auto late = bus.newTxs.subscribe();
    EXPECT_TRUE(late.ended());
    EXPECT_EQ(bus.newTxs.send(NewTxsEvent{}), 0u);
}

TEST(EventBus, ConcurrentSendersKeepOneOrderForAllSubscribers) {
    Feed<int> feed;
    auto a = feed.subscribe();
    auto b = feed.subscribe();
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i) feed.send(t * 1000 + i);
        });
    for (auto& s : senders) s.join();
    // After every sender has joined, all 4000 events are queued; identical lists show that the
    // feed fixes one order and delivers it to both subscribers.
    const auto ga = drain(a), gb = drain(b);
    EXPECT_EQ(ga.size(), 4000u);
    EXPECT_EQ(ga, gb);
    // Each sender's own events stay in its order.
    std::vector<int> last(4, -1);
    for (int v : ga) {
        // v / 1000 is the sender and v % 1000 its own count; for example 2005, from sender 2, must
        // come after every earlier event of sender 2.
        EXPECT_GT(v % 1000, last[v / 1000]);
        last[v / 1000] = v % 1000;
    }
}

}  // namespace
}  // namespace ethlib::core
