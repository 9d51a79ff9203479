#pragma once
// The stages a console handler is built from, and the console handler itself:
//
//   LevelFilterHandler (verbosity, atomic) -> SyncHandler (one lock) -> StreamHandler (format,
//   write)
//
// The filter drops records above the verbosity before anything is formatted; the lock makes
// whole lines reach the writer one at a time; the stream stage formats one line and hands it to
// the writer in a single call, which a file-descriptor writer turns into a single write(2).

#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>

#include "log/format.hpp"
#include "log/record.hpp"

namespace brivane::log {

// Where formatted lines go. write() receives one whole line; it reports failure by returning
// false, and the handlers ignore failures (logging never ends the program).
class Writer {
  public:
    virtual ~Writer() = default;
    virtual bool write(std::string_view line) = 0;
};

// Writes to a file descriptor it does not own, one write(2) per line (more only when the kernel
// takes part of it or a signal interrupts it).
class FdWriter final : public Writer {
  public:
    explicit FdWriter(int fd) : fd_(fd) {}
    bool write(std::string_view line) override;

  private:
    int fd_;
};

// Formats each record as a console line and writes it. Safe to call from any thread, but lines
// from concurrent calls may reach the writer in any order; wrap it in a SyncHandler to give the
// width table and the writer one caller at a time.
class StreamHandler final : public Handler {
  public:
    StreamHandler(std::shared_ptr<Writer> writer, TerminalFormat format)
        : writer_(std::move(writer)), format_(format) {}
    void handle(const Record& record) override;

  private:
    std::shared_ptr<Writer> writer_;
    TerminalFormat format_;
};

// Passes records to the next stage one at a time, under its lock.
class SyncHandler final : public Handler {
  public:
    explicit SyncHandler(std::shared_ptr<Handler> next) : next_(std::move(next)) {}
    void handle(const Record& record) override {
        std::lock_guard lock(mu_);
        next_->handle(record);
    }
    bool enabled(Level level) const override { return next_->enabled(level); }

  private:
    std::mutex mu_;  // held around every call into next_
    std::shared_ptr<Handler> next_;
};

// Passes a record when its level number is at most the verbosity. The verbosity can be changed
// at any time from any thread.
class LevelFilterHandler final : public Handler {
  public:
    LevelFilterHandler(int verbosity, std::shared_ptr<Handler> next)
        : verbosity_(verbosity), next_(std::move(next)) {}

    void handle(const Record& record) override {
        if (enabled(record.level)) next_->handle(record);
    }
    bool enabled(Level level) const override {
        return static_cast<int>(level) <= verbosity_.load(std::memory_order_relaxed) &&
               next_->enabled(level);
    }
    void setVerbosity(int v) { verbosity_.store(v, std::memory_order_relaxed); }
    int verbosity() const { return verbosity_.load(std::memory_order_relaxed); }

  private:
    std::atomic<int> verbosity_;
    std::shared_ptr<Handler> next_;
};

// The colour decision of the console: on when the output is a terminal and TERM is not exactly
// "dumb" (unset or empty counts as not dumb).
bool colorWanted(bool isTerminal, const char* term);
// The same decision for a file descriptor and the process environment.
bool colorWantedFor(int fd);

// The console handler: filter (starting at `verbosity`) over lock over console format over
// `writer`, with or without colour.
std::shared_ptr<LevelFilterHandler> newConsoleHandler(std::shared_ptr<Writer> writer, bool color,
                                                      int verbosity = 0,
                                                      KeyWidths& widths = KeyWidths::process());

}  // namespace brivane::log
