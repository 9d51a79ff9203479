#pragma once
// The start/stop discipline shared by long-running services: started at most once, stopped at
// most once, and waitable until stopped. A concrete service derives from BaseService and
// overrides the hooks onStart / onStop (and onReset if it can be reset).
//
// Thread safety: start, stop, reset, isRunning and wait may be called from any thread; the two
// flags change only by atomic compare-and-swap, so exactly one of several concurrent start calls
// runs onStart and exactly one of several concurrent stop calls runs onStop. setLogger is a plain
// write to be done before start; reset must not race with wait.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/logger.hpp"
#include "common/result.hpp"

namespace brivane {

class Service {
  public:
    virtual ~Service() = default;
    // (true, ok) when this call started the service; (false, ok) when refused; (false, error)
    // when onStart failed. The bool is the Result's value.
    virtual Result<bool> Start() = 0;
    virtual bool Stop() = 0;
    virtual Result<bool> Reset() = 0;
    virtual bool IsRunning() const = 0;
    virtual void Wait() = 0;
    virtual std::string String() const = 0;
    virtual void SetLogger(LoggerPtr logger) = 0;
};

class BaseService : public Service {
  public:
    explicit BaseService(std::string name, LoggerPtr logger = nullptr);

    Result<bool> Start() override;
    bool Stop() override;
    Result<bool> Reset() override;
    bool IsRunning() const override;
    void Wait() override;
    // Waits at most `timeout` for Stop; true when the service has stopped.
    bool waitFor(std::chrono::milliseconds timeout);
    std::string String() const override { return name_; }
    void SetLogger(LoggerPtr logger) override;

    // The hooks. onStart's error is returned by Start; the default onReset aborts, since a
    // service has to opt in to being reset.
    virtual Status onStart() { return {}; }
    virtual void onStop() {}
    virtual Status onReset();

    const Logger& logger() const { return *logger_; }
    LoggerPtr loggerPtr() const { return logger_; }

  protected:
    // True once Stop has run (the quit signal); cheap to poll from worker loops.
    bool quitting() const;

  private:
    void closeQuit();

    LoggerPtr logger_;
    std::string name_;
    std::atomic<uint32_t> started_{0};
    std::atomic<uint32_t> stopped_{0};

    // The quit signal: closed when the service stops, releasing every waiter. Reset opens a new
    // one (a new generation); a waiter of an earlier generation counts that one as closed.
    mutable std::mutex quitMu_;
    std::condition_variable quitCv_;
    bool quitClosed_ = false;  // guarded by quitMu_
    uint64_t quitGen_ = 0;     // guarded by quitMu_
};

}  // namespace brivane
