/*
 * Drives watchInterrupts with real SIGINTs and records what it logs. The test checks for one stop,
 * ten log lines with a falling count, and that forceExit runs only on the eleventh interrupt.
 */
#include "ethlib/node/interrupt.hpp"

#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "log/root.hpp"

namespace ethlib::node {
namespace {

using namespace std::chrono_literals;

// Keeps the messages and "times" values of the records logged.
struct Capture : brivane::log::Handler {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> lines;
    // Renders each record as its message followed by key=value pairs, reading every value as an
    // integer; this fits "times", the only field the watcher logs.
    void handle(const brivane::log::Record& r) override {
        std::string line = r.message;
        for (size_t i = 0; i + 1 < r.context.size(); i += 2)
            line += " " + r.context[i].text() + "=" + std::to_string(r.context[i + 1].int64());
        {
            std::lock_guard lock(mu);
            lines.push_back(line);
        }
        cv.notify_all();
    }
    // Waits up to five seconds for at least n lines and returns false on timeout, so the test
    // fails instead of hanging.
    bool waitFor(size_t n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 5s, [&] { return lines.size() >= n; });
    }
};

TEST(InterruptWatcher, StopsOnceThenCountsDownToTheForcedExit) {
    auto capture = std::make_shared<Capture>();
    brivane::log::setRootHandler(capture);
    auto queue = brivane::notifySignals({SIGINT}, 1);

    std::atomic<int> stops{0};
    std::atomic<bool> exited{false};
    std::thread watcher([&] {
        watchInterrupts(
            *queue, [&] { ++stops; }, [&] { exited = true; });
    });

    // One interrupt at a time: the queue holds one, so each waits for the line it causes.
    for (size_t n = 1; n <= 10; ++n) {
        ASSERT_EQ(::raise(SIGINT), 0);
        ASSERT_TRUE(capture->waitFor(n)) << "interrupt " << n;
    }
    // Ten interrupts were consumed, the first plus nine countdown waits (times 9 down to 1), so
    // one wait remains before forceExit.
    EXPECT_FALSE(exited);
    ::raise(SIGINT);
    watcher.join();
    EXPECT_TRUE(exited);
    brivane::stopSignals(queue);
    brivane::log::setRootHandler(nullptr);

    // The stop runs in a task of its own.
    for (int i = 0; i < 500 && stops == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(stops, 1);
    ASSERT_EQ(capture->lines.size(), 10u);
    EXPECT_EQ(capture->lines[0], "Got interrupt, shutting down...");
    for (int i = 1; i < 10; ++i)
        EXPECT_EQ(capture->lines[i], "Already shutting down, interrupt more to panic. times=" +
                                         std::to_string(10 - i));
}

}  // namespace
}  // namespace ethlib::node
