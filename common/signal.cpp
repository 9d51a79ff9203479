#include "common/signal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "common/panic.hpp"
#include "log/root.hpp"

namespace brivane {
namespace {

// The write end of the self-pipe. The handler only writes the signal number into it: a write to
// a pipe is one of the few things a signal handler may do.
std::atomic<int> wakeFd{-1};

extern "C" void onSignal(int sig) {
    int saved = errno;
    unsigned char b = static_cast<unsigned char>(sig);
    // Acquire: pairs with the store after the pipe was made, so that the write sees the pipe.
    int fd = wakeFd.load(std::memory_order_acquire);
    if (fd >= 0) (void)!::write(fd, &b, 1);  // a full pipe drops the signal, like a full queue
    errno = saved;
}

}  // namespace

// Owns the self-pipe, the thread that reads it and the list of queues. Lives for the process.
class SignalDispatcher {
  public:
    static SignalDispatcher& get() {
        static SignalDispatcher* d = new SignalDispatcher;  // never destroyed
        return *d;
    }

    std::shared_ptr<SignalQueue> add(std::initializer_list<int> signals, size_t capacity) {
        auto q = std::shared_ptr<SignalQueue>(
            new SignalQueue(std::vector<int>(signals), std::max<size_t>(capacity, 1)));
        std::lock_guard lock(mu_);
        queues_.push_back(q);
        for (int sig : signals) {
            if (handled(sig)) continue;
            struct sigaction sa {};
            sa.sa_handler = onSignal;
            sigemptyset(&sa.sa_mask);
            sa.sa_flags = SA_RESTART;
            ::sigaction(sig, &sa, nullptr);
            installed_.push_back(sig);
        }
        return q;
    }

    void remove(const std::shared_ptr<SignalQueue>& q) {
        std::lock_guard lock(mu_);
        std::erase(queues_, q);
        std::erase_if(installed_, [&](int sig) {
            bool wanted = std::any_of(queues_.begin(), queues_.end(), [&](const auto& other) {
                return std::find(other->signals_.begin(), other->signals_.end(), sig) !=
                       other->signals_.end();
            });
            if (!wanted) ::signal(sig, SIG_DFL);
            return !wanted;
        });
    }

  private:
    SignalDispatcher() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) PanicCrisis("cannot create the signal pipe");
        ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
        readFd_ = fds[0];
        wakeFd.store(fds[1], std::memory_order_release);
        std::thread([this] { run(); }).detach();
    }

    bool handled(int sig) const {
        return std::find(installed_.begin(), installed_.end(), sig) != installed_.end();
    }

    void run() {
        for (;;) {
            unsigned char b;
            ssize_t n = ::read(readFd_, &b, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n != 1) return;
            deliver(b);
        }
    }

    void deliver(int sig) {
        std::lock_guard lock(mu_);
        for (const auto& q : queues_) {
            if (std::find(q->signals_.begin(), q->signals_.end(), sig) == q->signals_.end())
                continue;
            {
                std::lock_guard ql(q->mu_);
                if (q->pending_.size() >= q->capacity_) continue;
                q->pending_.push_back(sig);
            }
            q->cv_.notify_one();
        }
    }

    int readFd_ = -1;
    std::mutex mu_;  // guards queues_ and installed_; taken before any queue's own lock
    std::vector<std::shared_ptr<SignalQueue>> queues_;
    std::vector<int> installed_;  // signals whose handler is ours
};

int SignalQueue::wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return !pending_.empty(); });
    int sig = pending_.front();
    pending_.pop_front();
    return sig;
}

std::optional<int> SignalQueue::waitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [this] { return !pending_.empty(); })) return std::nullopt;
    int sig = pending_.front();
    pending_.pop_front();
    return sig;
}

std::shared_ptr<SignalQueue> notifySignals(std::initializer_list<int> signals, size_t capacity) {
    return SignalDispatcher::get().add(signals, capacity);
}

void stopSignals(const std::shared_ptr<SignalQueue>& queue) {
    SignalDispatcher::get().remove(queue);
}

void ignoreBrokenPipe() {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    ::sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
}

std::string signalName(int signal) {
    switch (signal) {
        case SIGHUP:
            return "hangup";
        case SIGINT:
            return "interrupt";
        case SIGQUIT:
            return "quit";
        case SIGUSR1:
            return "user defined signal 1";
        case SIGUSR2:
            return "user defined signal 2";
        case SIGPIPE:
            return "broken pipe";
        case SIGALRM:
            return "alarm clock";
        case SIGTERM:
            return "terminated";
    }
    return "signal " + std::to_string(signal);
}

void TrapSignal(std::function<void()> callback) {
    auto queue = notifySignals({SIGINT, SIGTERM}, 1);
    std::thread([queue, callback = std::move(callback)] {
        int sig = queue->wait();
        std::cout.flush();
        std::string line = "captured " + signalName(sig) + ", exiting...\n";
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
        if (callback) callback();
        std::cout.flush();
        std::fflush(nullptr);
        // Other threads are still running: skip static destructors, as they may be in use.
        std::_Exit(1);
    }).detach();
    log::debug("Waiting for a signal", "signals", "interrupt,terminated");
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock lock(mu);
    for (;;) cv.wait(lock);
}

}  // namespace brivane
