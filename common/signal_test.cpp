/*
 * Exercises the queues and trap of common/signal.hpp by raising real signals in the test process.
 * Every queue that asks for a signal gets its own copy, a full queue loses the surplus, and the
 * last stopSignals gives the default action back. The trap and SIGPIPE tests run in gtest
 * death-test children, since the trap ends the process and ignoring SIGPIPE lasts for the whole
 * process.
 */
#include "common/signal.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <thread>

#include "log/handler.hpp"

namespace brivane {
namespace {

using std::chrono::milliseconds;

// True when the disposition is a handler function rather than the default action or ignore;
// passing a null new action only reads it.
bool ourHandlerInstalled(int sig) {
    struct sigaction sa {};
    ::sigaction(sig, nullptr, &sa);
    return sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN;
}

TEST(Signals, DeliveredToEveryQueueThatAsks) {
    auto a = notifySignals({SIGUSR1}, 1);
    auto b = notifySignals({SIGUSR1, SIGUSR2}, 4);  // served after a
    ASSERT_EQ(std::raise(SIGUSR2), 0);
    ASSERT_EQ(std::raise(SIGUSR1), 0);
    // b has room for four, so it holds both signals in the order they were raised.
    EXPECT_EQ(b->waitFor(milliseconds(5000)), SIGUSR2);
    EXPECT_EQ(b->waitFor(milliseconds(5000)), SIGUSR1);
    EXPECT_EQ(a->waitFor(milliseconds(5000)), SIGUSR1);
    EXPECT_EQ(a->waitFor(milliseconds(0)), std::nullopt);  // it never asked for SIGUSR2
    stopSignals(a);
    stopSignals(b);
}

TEST(Signals, AFullQueueMissesSignals) {
    auto q = notifySignals({SIGUSR1}, 1);
    // Queues are served in the order they asked, so once the probe has all three signals the
    // dispatcher is done offering them to q.
    auto probe = notifySignals({SIGUSR1}, 8);
    // q has room for one against three raises, so it keeps the first and misses the other two,
    // while probe with room for eight takes all.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(std::raise(SIGUSR1), 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(probe->waitFor(milliseconds(5000)), SIGUSR1);
    EXPECT_EQ(q->waitFor(milliseconds(5000)), SIGUSR1);
    EXPECT_EQ(q->waitFor(milliseconds(0)), std::nullopt);
    stopSignals(q);
    stopSignals(probe);
}

TEST(Signals, StoppingTheLastQueueRestoresTheDefaultAction) {
    auto a = notifySignals({SIGUSR2});
    auto b = notifySignals({SIGUSR2});
    EXPECT_TRUE(ourHandlerInstalled(SIGUSR2));
    stopSignals(a);
    // a has stopped but b still asks, so the handler stays until b stops too.
    EXPECT_TRUE(ourHandlerInstalled(SIGUSR2));
    stopSignals(b);
    EXPECT_FALSE(ourHandlerInstalled(SIGUSR2));
}

TEST(Signals, Names) {
    EXPECT_EQ(signalName(SIGINT), "interrupt");
    EXPECT_EQ(signalName(SIGTERM), "terminated");
    EXPECT_EQ(signalName(SIGHUP), "hangup");
    // A number without a name falls back to "signal <number>".
    EXPECT_EQ(signalName(64), "signal 64");
}

// The trap prints on standard output; the death-test child points it at standard error, which is
// what the death test's pattern is matched against.
[[noreturn]] void trapThenSignal(int sig) {
    // Flushed before fd 1 is redirected, so output buffered earlier does not land in the matched
    // stream.
    std::fflush(stdout);
    ::dup2(2, 1);
    // The signal goes out only once TrapSignal's handler is in place; sent earlier, SIGINT or
    // SIGTERM would meet the default action and end the child by the signal instead of with status
    // 1.
    std::thread([sig] {
        while (!ourHandlerInstalled(sig)) std::this_thread::sleep_for(milliseconds(1));
        ::kill(::getpid(), sig);
    }).detach();
    TrapSignal([] { std::fputs("callback ran\n", stdout); });
}

TEST(BrokenPipeDeathTest, WritesToAClosedPipeFailWithoutEndingTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ignoreBrokenPipe();
            int fds[2];
            if (::pipe(fds) != 0) std::_Exit(2);
            ::close(fds[0]);
            // A log line to the broken pipe is dropped: the writer reports it, nothing more.
            log::FdWriter writer(fds[1]);
            if (writer.write("a line nobody reads\n")) std::_Exit(3);
            if (::write(fds[1], "x", 1) != -1 || errno != EPIPE) std::_Exit(4);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TrapSignalDeathTest, InterruptPrintsRunsTheCallbackAndExitsOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern fixes the order: the captured line comes before the callback's output, and
    // nothing else is printed.
    EXPECT_EXIT(trapThenSignal(SIGINT), ::testing::ExitedWithCode(1),
                "^captured interrupt, exiting\\.\\.\\.\ncallback ran\n$");
}

TEST(TrapSignalDeathTest, TerminationPrintsRunsTheCallbackAndExitsOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(trapThenSignal(SIGTERM), ::testing::ExitedWithCode(1),
                "^captured terminated, exiting\\.\\.\\.\ncallback ran\n$");
}

TEST(TrapSignalDeathTest, WithoutCallback) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            ::dup2(2, 1);
            std::thread([] {
                while (!ourHandlerInstalled(SIGINT)) std::this_thread::sleep_for(milliseconds(1));
                ::kill(::getpid(), SIGINT);
            }).detach();
            TrapSignal(nullptr);
        },
        ::testing::ExitedWithCode(1), "^captured interrupt, exiting\\.\\.\\.\n$");
}

}  // namespace
}  // namespace brivane
