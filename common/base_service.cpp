/*
 * Implements the BaseService life cycle with two atomic flags, each moved only by
 * compare-and-swap, and a quit signal made of a mutex, a condition variable, a closed flag and a
 * generation count. Start, Stop and Reset each win their flag change before they log and run their
 * hook. Wait and waitFor block on the signal that Stop closes.
 */
#include "common/base_service.hpp"

#include "common/panic.hpp"

namespace brivane {

LoggerPtr nopLogger() {
    // One shared instance, so every logger-less service holds the same pointer.
    static const std::shared_ptr<NopLogger> nop = std::make_shared<NopLogger>();
    return nop;
}

BaseService::BaseService(std::string name, LoggerPtr logger)
    : logger_(logger ? std::move(logger) : nopLogger()), name_(std::move(name)) {}

Result<bool> BaseService::Start() {
    uint32_t expected = 0;
    if (!started_.compare_exchange_strong(expected, 1)) {
        logger_->Debug("Not starting " + name_ + " -- already started", "impl", name_);
        return false;
    }
    // started_ stays 1 here, so after Stop without Start, a second Start reports already started.
    if (stopped_.load() == 1) {
        logger_->Error("Not starting " + name_ + " -- already stopped", "impl", name_);
        return false;
    }
    logger_->Info("Starting " + name_, "impl", name_);
    Status s = onStart();
    if (!s) {
        // Undoing the claim lets a later Start try onStart again.
        started_.store(0);
        return s.error();
    }
    return true;
}

bool BaseService::Stop() {
    uint32_t expected = 0;
    if (!stopped_.compare_exchange_strong(expected, 1)) {
        logger_->Debug("Stopping " + name_ + " (ignoring: already stopped)", "impl", name_);
        return false;
    }
    logger_->Info("Stopping " + name_, "impl", name_);
    onStop();
    closeQuit();
    return true;
}

Result<bool> BaseService::Reset() {
    uint32_t expected = 1;
    if (!stopped_.compare_exchange_strong(expected, 0)) {
        logger_->Debug("Can't reset " + name_ + ". Not stopped", "impl", name_);
        return false;
    }
    expected = 1;
    // This swap may find 0 when the service was stopped without being started; either way started_
    // ends at 0.
    started_.compare_exchange_strong(expected, 0);
    {
        std::lock_guard lock(quitMu_);
        quitClosed_ = false;
        // Bumping the generation keeps a waiter of the previous signal released even though
        // quitClosed_ is false again.
        ++quitGen_;
    }
    Status s = onReset();
    if (!s) return s.error();
    return true;
}

Status BaseService::onReset() {
    PanicSanity("The service cannot be reset");
}

bool BaseService::IsRunning() const {
    return started_.load() == 1 && stopped_.load() == 0;
}

void BaseService::Wait() {
    std::unique_lock lock(quitMu_);
    const uint64_t gen = quitGen_;
    quitCv_.wait(lock, [&] { return quitClosed_ || quitGen_ != gen; });
}

bool BaseService::waitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(quitMu_);
    const uint64_t gen = quitGen_;
    return quitCv_.wait_for(lock, timeout, [&] { return quitClosed_ || quitGen_ != gen; });
}

void BaseService::SetLogger(LoggerPtr logger) {
    logger_ = logger ? std::move(logger) : nopLogger();
}

bool BaseService::quitting() const {
    std::lock_guard lock(quitMu_);
    return quitClosed_;
}

void BaseService::closeQuit() {
    {
        std::lock_guard lock(quitMu_);
        quitClosed_ = true;
    }
    quitCv_.notify_all();
}

}  // namespace brivane
