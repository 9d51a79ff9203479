/*
 * Drives BaseService through a table of life-cycle steps, checking each step's result, IsRunning
 * and single log line, then the hook counts and whether the quit signal closed. Further tests
 * cover IsRunning inside onStart, the logger defaults, concurrent Start and Stop calls released
 * together by race, the release of all waiters on Stop, and the abort of the default onReset.
 */
#include "common/base_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brivane {
namespace {

struct Line {
    log::Level level;
    std::string message;
    std::vector<std::string> pairs;  // texts of the pairs
};

class RecordingLogger final : public Logger {
  public:
    // Builds the line before taking the lock, then appends under mu_; log is const, so mu_ and
    // lines_ are mutable.
    void log(log::Level level, std::string_view message, log::KeyVals pairs) const override {
        Line l{level, std::string(message), {}};
        for (const auto& v : pairs) l.pairs.push_back(v.text());
        std::lock_guard lock(mu_);
        lines_.push_back(std::move(l));
    }
    LoggerPtr With(log::KeyVals) const override { return nullptr; }
    std::vector<Line> take() const {
        std::lock_guard lock(mu_);
        // Swaps in an empty vector, so each call returns only the lines logged since the previous
        // one.
        return std::exchange(lines_, {});
    }

  private:
    mutable std::mutex mu_;
    mutable std::vector<Line> lines_;
};

class TestService : public BaseService {
  public:
    explicit TestService(LoggerPtr logger, bool resettable = true)
        : BaseService("svc", std::move(logger)), resettable_(resettable) {}

    Status onStart() override {
        ++starts;
        runningDuringStart = IsRunning();
        if (failStart) return Error("boom");
        return {};
    }
    void onStop() override { ++stops; }
    Status onReset() override {
        // Delegating to the base hook triggers its abort, as the death test expects.
        if (!resettable_) return BaseService::onReset();
        ++resets;
        return {};
    }

    // These counters are atomic because the race tests run hooks from several threads.
    std::atomic<int> starts{0}, stops{0}, resets{0};
    bool failStart = false;
    bool runningDuringStart = false;

  private:
    bool resettable_;
};

enum class Op { Start, Stop, Reset, FailStarts, HealStarts };

struct Step {
    Op op;
    bool want = false;           // the boolean result of Start / Stop / Reset
    const char* wantError = "";  // Start's error text, if any
    bool running = false;        // IsRunning after the step
    log::Level level = log::Level::Info;
    const char* logged = "";  // the one line the step logs ("" for none)
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    int starts, stops, resets;
    bool stoppedAtEnd;  // Wait returns at once
};

TEST(BaseService, LifeCycleTable) {
    using L = log::Level;
    // Take "stop before start" as an example. Stop sets stopped_. The first Start claims started_
    // and is refused because the service is stopped, and the second fails the started_ swap.
    // onStart never runs, so starts is 0.
    const Case cases[] = {
        {"start twice",
         {{Op::Start, true, "", true, L::Info, "Starting svc"},
          {Op::Start, false, "", true, L::Debug, "Not starting svc -- already started"}},
         1,
         0,
         0,
         false},
        {"start after stop",
         {{Op::Start, true, "", true, L::Info, "Starting svc"},
          {Op::Stop, true, "", false, L::Info, "Stopping svc"},
          {Op::Start, false, "", false, L::Debug, "Not starting svc -- already started"}},
         1,
         1,
         0,
         true},
        {"failing start leaves the service new and is tried again",
         {{Op::FailStarts},
          {Op::Start, false, "boom", false, L::Info, "Starting svc"},
          {Op::Start, false, "boom", false, L::Info, "Starting svc"},
          {Op::HealStarts},
          {Op::Start, true, "", true, L::Info, "Starting svc"}},
         3,
         0,
         0,
         false},
        {"stop twice",
         {{Op::Start, true, "", true, L::Info, "Starting svc"},
          {Op::Stop, true, "", false, L::Info, "Stopping svc"},
          {Op::Stop, false, "", false, L::Debug, "Stopping svc (ignoring: already stopped)"}},
         1,
         1,
         0,
         true},
        {"stop before start",
         {{Op::Stop, true, "", false, L::Info, "Stopping svc"},
          {Op::Start, false, "", false, L::Error, "Not starting svc -- already stopped"},
          {Op::Start, false, "", false, L::Debug, "Not starting svc -- already started"}},
         0,
         1,
         0,
         true},
        {"reset of a running service is refused",
         {{Op::Start, true, "", true, L::Info, "Starting svc"},
          {Op::Reset, false, "", true, L::Debug, "Can't reset svc. Not stopped"}},
         1,
         0,
         0,
         false},
        {"reset of a new service is refused",
         {{Op::Reset, false, "", false, L::Debug, "Can't reset svc. Not stopped"}},
         0,
         0,
         0,
         false},
        {"reset after stop makes the service new again",
         {{Op::Start, true, "", true, L::Info, "Starting svc"},
          {Op::Stop, true, "", false, L::Info, "Stopping svc"},
          {Op::Reset, true, "", false},
          {Op::Start, true, "", true, L::Info, "Starting svc"}},
         2,
         1,
         1,
         false},
        {"reset of a service stopped without running",
         {{Op::Stop, true, "", false, L::Info, "Stopping svc"},
          {Op::Reset, true, "", false},
          {Op::Start, true, "", true, L::Info, "Starting svc"},
          {Op::Stop, true, "", false, L::Info, "Stopping svc"}},
         1,
         2,
         1,
         true},
    };
    // A fresh logger and service per case, so counters and log lines never carry over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto logger = std::make_shared<RecordingLogger>();
        TestService s(logger);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& st = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            switch (st.op) {
                case Op::FailStarts:
                    s.failStart = true;
                    // continue moves to the next step, so these setup steps skip the IsRunning and
                    // log checks below.
                    continue;
                case Op::HealStarts:
                    s.failStart = false;
                    continue;
                case Op::Start: {
                    Result<bool> r = s.Start();
                    // A non-empty wantError means Start must fail with that text; otherwise it
                    // must succeed with the expected bool.
                    if (*st.wantError) {
                        ASSERT_FALSE(r.ok());
                        EXPECT_EQ(r.error().text(), st.wantError);
                    } else {
                        ASSERT_TRUE(r.ok());
                        EXPECT_EQ(*r, st.want);
                    }
                    break;
                }
                case Op::Stop:
                    EXPECT_EQ(s.Stop(), st.want);
                    break;
                case Op::Reset: {
                    Result<bool> r = s.Reset();
                    ASSERT_TRUE(r.ok());
                    EXPECT_EQ(*r, st.want);
                    break;
                }
            }
            EXPECT_EQ(s.IsRunning(), st.running);
            auto lines = logger->take();
            // Every checked step logs exactly one line or none; a successful Reset logs nothing,
            // so its steps leave logged empty.
            if (*st.logged) {
                ASSERT_EQ(lines.size(), 1u);
                EXPECT_EQ(lines[0].level, st.level);
                EXPECT_EQ(lines[0].message, st.logged);
                EXPECT_EQ(lines[0].pairs, (std::vector<std::string>{"impl", "svc"}));
            } else {
                EXPECT_TRUE(lines.empty());
            }
        }
        EXPECT_EQ(s.starts, c.starts);
        EXPECT_EQ(s.stops, c.stops);
        EXPECT_EQ(s.resets, c.resets);
        // A stopped service returns at once, so 5000 ms is only an upper bound; a running one
        // waits out its 1 ms and returns false.
        EXPECT_EQ(s.waitFor(std::chrono::milliseconds(c.stoppedAtEnd ? 5000 : 1)), c.stoppedAtEnd);
    }
}

TEST(BaseService, RunningWhileOnStartWorks) {
    TestService s(nullptr);
    ASSERT_TRUE(s.Start().ok());
    // IsRunning is already true inside onStart, since Start sets started_ before the hook.
    EXPECT_TRUE(s.runningDuringStart);
}

TEST(BaseService, NameAndLoggerDefaults) {
    TestService s(nullptr);
    EXPECT_EQ(s.String(), "svc");
    // A null logger becomes the shared nopLogger, so the pointers compare equal.
    EXPECT_EQ(s.loggerPtr(), nopLogger());
    auto logger = std::make_shared<RecordingLogger>();
    s.SetLogger(logger);
    ASSERT_TRUE(s.Start().ok());
    // With a real logger, Start logs just "Starting svc".
    EXPECT_EQ(logger->take().size(), 1u);
    s.SetLogger(nullptr);
    EXPECT_EQ(s.loggerPtr(), nopLogger());
    // The test expects with on the nop logger to give back the same shared instance.
    EXPECT_EQ(nopLogger()->with("k", 1), nopLogger());
}

// Releases all threads at once so their calls really overlap.
template <class F>
void race(int threads, F&& body) {
    // Threads spin until go is set, so all bodies start close together and their flag swaps
    // contend.
    std::atomic<bool> go{false};
    std::vector<std::thread> ts;
    for (int i = 0; i < threads; ++i)
        ts.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            body();
        });
    go = true;
    // Joining before returning keeps the by-reference captures alive while the threads use them.
    for (auto& t : ts) t.join();
}

TEST(BaseService, ConcurrentStartAndStopRunTheirHooksOnce) {
    for (int round = 0; round < 50; ++round) {
        TestService s(nullptr);
        std::atomic<int> started{0}, stopped{0};
        race(8, [&] {
            // onStart never fails here, so value() holds a bool; exactly one of the eight calls
            // should get true.
            if (s.Start().value()) ++started;
        });
        race(8, [&] {
            if (s.Stop()) ++stopped;
        });
        ASSERT_EQ(started, 1);
        ASSERT_EQ(s.starts, 1);
        ASSERT_EQ(stopped, 1);
        ASSERT_EQ(s.stops, 1);
        ASSERT_FALSE(s.IsRunning());
    }
}

TEST(BaseService, ConcurrentStartAndStopTogether) {
    for (int round = 0; round < 50; ++round) {
        TestService s(nullptr);
        std::atomic<int> started{0}, stopped{0};
        std::atomic<int> n{0};
        race(8, [&] {
            // n++ alternates roles, so four threads start and four stop.
            if (n++ % 2 == 0) {
                if (s.Start().value()) ++started;
            } else if (s.Stop()) {
                ++stopped;
            }
        });
        // A Stop that wins before any Start leaves started at 0, hence at most one.
        ASSERT_LE(started, 1);
        ASSERT_EQ(stopped, 1);
        ASSERT_EQ(s.starts, started.load());
        ASSERT_EQ(s.stops, 1);
        ASSERT_FALSE(s.IsRunning());
    }
}

TEST(BaseService, StopReleasesEveryWaiter) {
    TestService s(nullptr);
    ASSERT_TRUE(s.Start().ok());
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 6; ++i)
        waiters.emplace_back([&] {
            s.Wait();
            ++released;
        });
    // The service is running, so the 20 ms wait times out with false and no waiter has been
    // released.
    EXPECT_FALSE(s.waitFor(std::chrono::milliseconds(20)));
    EXPECT_EQ(released, 0);
    s.Stop();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released, 6);
    s.Wait();  // already stopped: returns at once
}

TEST(BaseServiceDeathTest, DefaultResetAborts) {
    // The threadsafe style re-runs the test binary for the death check, since other tests here
    // start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TestService s(nullptr, /*resettable=*/false);
    // Stop first, so Reset passes its stopped check and reaches the default onReset.
    s.Stop();
    EXPECT_DEATH((void)s.Reset(), "Panicked on a Sanity Check: The service cannot be reset");
}

}  // namespace
}  // namespace brivane
