/*
 * Tests the root logger: the discarding default, installing a capturing handler, time stamping,
 * completion of odd contexts, and that no record is built for levels the handler disables. The
 * fixture restores the discarding handler after each test so that handlers do not leak between
 * tests.
 */
#include "log/root.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "log/format.hpp"

namespace brivane::log {
namespace {

class Capture final : public Handler {
  public:
    explicit Capture(Level max) : max_(max) {}
    void handle(const Record& r) override {
        std::lock_guard lock(mu_);
        records.push_back(r);
    }
    // Levels compare by number, so a maximum of Info passes Crit, Error, Warn and Info.
    bool enabled(Level level) const override { return level <= max_; }
    std::mutex mu_;
    std::vector<Record> records;

  private:
    Level max_;
};

// Counts logValue calls, which shows whether a Value was ever built from an argument.
std::atomic<int> rendered{0};
struct Counted {
    Value logValue() const {
        ++rendered;
        return Value("counted");
    }
};

class RootLogger : public ::testing::Test {
  protected:
    void TearDown() override { setRootHandler(nullptr); }
};

// Nothing is installed, so enabled() is false, logAt returns early and Counted is never rendered.
TEST_F(RootLogger, DiscardsUntilAHandlerIsInstalled) {
    EXPECT_FALSE(enabled(Level::Crit));
    rendered = 0;
    crit("nobody listens", "v", Counted{});
    EXPECT_EQ(rendered, 0);  // the record was not even built
}

// The context "alpha", 1, "beta" grows to six entries: nil at index 3, the error key at 4 and the
// notice at 5.
TEST_F(RootLogger, StampsTimeAndCompletesOddContexts) {
    auto cap = std::make_shared<Capture>(Level::Info);
    setRootHandler(cap);
    EXPECT_EQ(rootHandler(), cap);
    auto before = std::chrono::system_clock::now();
    info("odd", "alpha", 1, "beta");
    auto after = std::chrono::system_clock::now();
    ASSERT_EQ(cap->records.size(), 1u);
    const Record& r = cap->records[0];
    EXPECT_EQ(r.level, Level::Info);
    EXPECT_EQ(r.message, "odd");
    EXPECT_GE(r.time, before);
    EXPECT_LE(r.time, after);
    ASSERT_EQ(r.context.size(), 6u);
    EXPECT_EQ(r.context[3].kind(), Value::Kind::Nil);
    EXPECT_EQ(r.context[4].text(), kErrorKey);
    EXPECT_EQ(r.context[5].text(), kOddNotice);
}

// Debug and Trace are above Info, so their arguments are never converted. Only the warn call
// renders, which makes the count 1.
TEST_F(RootLogger, LevelsAboveTheHandlerAreNotBuilt) {
    auto cap = std::make_shared<Capture>(Level::Info);
    setRootHandler(cap);
    rendered = 0;
    debug("skipped", "v", Counted{});
    trace("skipped", "v", Counted{});
    warn("kept", "v", Counted{});
    EXPECT_EQ(rendered, 1);
    ASSERT_EQ(cap->records.size(), 1u);
    EXPECT_EQ(cap->records[0].level, Level::Warn);
    EXPECT_EQ(cap->records[0].context[1].text(), "counted");
}

}  // namespace
}  // namespace brivane::log
