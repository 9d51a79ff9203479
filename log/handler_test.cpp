/*
 * Tests the handler chain built by newConsoleHandler, using a writer that records every line it
 * receives. The tests cover verbosity filtering and live changes to it, concurrent logging that
 * must reach the writer as whole lines one at a time, FdWriter on a pipe, and the colour decision.
 */
#include "log/handler.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brivane::log {
namespace {

// Remembers every write; flags a write that starts while another is still in progress.
class RecordingWriter final : public Writer {
  public:
    // fetch_add returns the earlier count, so a nonzero result means another write had not
    // finished yet. The yield lengthens that window so that unserialized callers are more likely
    // to be caught.
    bool write(std::string_view line) override {
        if (inFlight_.fetch_add(1) != 0) overlapped_ = true;
        std::this_thread::yield();  // widen the window for an overlapping caller
        {
            std::lock_guard lock(mu_);
            lines_.emplace_back(line);
        }
        inFlight_.fetch_sub(1);
        return true;
    }
    // Returns a copy taken under the lock, so it can be called while writes continue.
    std::vector<std::string> lines() {
        std::lock_guard lock(mu_);
        return lines_;
    }
    bool overlapped() const { return overlapped_; }

  private:
    std::atomic<int> inFlight_{0};
    std::atomic<bool> overlapped_{false};
    std::mutex mu_;
    std::vector<std::string> lines_;
};

// Uses the real current time; these tests only look at the tag and the message.
Record rec(Level level, std::string message, KeyVals context = {}) {
    return Record{std::chrono::system_clock::now(), level, std::move(message), std::move(context)};
}

// A level passes when its number is at most the verbosity. So -1 passes nothing, 0 passes only
// Crit, 3 passes Crit through Info, and 5 or more passes all six levels. Each message is the
// level's tag, so the first five characters of a line identify which level got through.
TEST(ConsoleHandler, VerbosityFilter) {
    struct Case {
        int verbosity;
        std::vector<Level> passed;
    } cases[] = {
        {-1, {}},
        {0, {Level::Crit}},
        {3, {Level::Crit, Level::Error, Level::Warn, Level::Info}},
        {5, {Level::Crit, Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}},
        {6, {Level::Crit, Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}},
    };
    const Level all[] = {Level::Crit, Level::Error, Level::Warn,
                         Level::Info, Level::Debug, Level::Trace};
    for (const auto& c : cases) {
        auto writer = std::make_shared<RecordingWriter>();
        KeyWidths widths;
        auto h = newConsoleHandler(writer, false, c.verbosity, widths);
        for (Level l : all) h->handle(rec(l, std::string(levelTag(l))));
        std::vector<std::string> want;
        for (Level l : c.passed) {
            want.push_back(std::string(levelTag(l)));
            EXPECT_TRUE(h->enabled(l)) << c.verbosity;
        }
        auto lines = writer->lines();
        ASSERT_EQ(lines.size(), want.size()) << c.verbosity;
        for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].substr(0, 5), want[i]);
    }
}

// Info (3) is dropped at verbosity 0 and kept at 3, while Debug (4) is still dropped. The change
// applies to the very next handle call.
TEST(ConsoleHandler, VerbosityChangesTakeEffectAtOnce) {
    auto writer = std::make_shared<RecordingWriter>();
    KeyWidths widths;
    auto h = newConsoleHandler(writer, false, 0, widths);
    h->handle(rec(Level::Info, "dropped"));
    h->setVerbosity(3);
    EXPECT_EQ(h->verbosity(), 3);
    h->handle(rec(Level::Info, "kept"));
    h->handle(rec(Level::Debug, "dropped"));
    auto lines = writer->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("kept"), std::string::npos);
}

// 8 threads × 300 records make 2400 lines. The test checks that no two writes overlapped, that no
// line was lost, and that each line holds exactly one newline at its end and starts with the Info
// tag.
TEST(ConsoleHandler, ConcurrentRecordsReachTheWriterAsWholeLinesOneAtATime) {
    auto writer = std::make_shared<RecordingWriter>();
    KeyWidths widths;
    auto h = newConsoleHandler(writer, false, 5, widths);
    constexpr int kThreads = 8, kEach = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                h->handle(rec(Level::Info, "msg", {"thread", t, "i", i}));
        });
    for (auto& t : threads) t.join();
    EXPECT_FALSE(writer->overlapped());
    auto lines = writer->lines();
    ASSERT_EQ(lines.size(), size_t{kThreads * kEach});
    for (const auto& l : lines) {
        ASSERT_EQ(l.back(), '\n');
        ASSERT_EQ(l.find('\n'), l.size() - 1) << l;
        ASSERT_EQ(l.rfind("INFO [", 0), 0u) << l;
    }
}

// Both lines sit in the pipe buffer, so one read returns them joined. After the descriptor is
// closed, write(2) fails and FdWriter reports false.
TEST(FdWriter, WritesWholeLinesAndReportsFailure) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FdWriter w(fds[1]);
    EXPECT_TRUE(w.write("one line\n"));
    EXPECT_TRUE(w.write("two\n"));
    close(fds[1]);
    char buf[64];
    ssize_t n = read(fds[0], buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "one line\ntwo\n");
    close(fds[0]);
    FdWriter closed(fds[1]);  // no longer open
    EXPECT_FALSE(closed.write("x\n"));
}

TEST(Colour, DecidedByTerminalAndTerm) {
    struct Case {
        bool terminal;
        const char* term;
        bool want;
    } cases[] = {
        {true, nullptr, true},   {true, "", true},       {true, "xterm-256color", true},
        {true, "dumb", false},   {true, "dumber", true}, {false, "xterm", false},
        {false, nullptr, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(colorWanted(c.terminal, c.term), c.want)
            << c.terminal << " " << (c.term ? c.term : "unset");
}

// A temporary file is not a terminal, so there is no colour whatever TERM holds.
TEST(Colour, NoColourOnAFile) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(colorWantedFor(fileno(f)));
    std::fclose(f);
}

}  // namespace
}  // namespace brivane::log
