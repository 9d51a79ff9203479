#pragma once
// IoPool: the I/O threads every JSON-RPC transport of the node runs on. Each thread runs an
// io_context of its own, and each connection lives on one of them for its whole life: the thread
// that waits on a connection's socket also reads the request, answers a cheap call and writes the
// answer, with no hand-off to another thread and no lock shared between connections. Listeners
// accept on the first context and deal connections out round-robin.
//
// A thread that ran a handler while every other thread of the pool slept keeps polling its
// context for a short while (kSpin) instead of going to sleep in epoll_wait: a lone client that
// sends its next request right after reading an answer then finds the thread awake, without the
// wake-up (a context switch, costly on a virtual machine) each round trip pays otherwise. With
// more threads at work nobody spins, so a busy pool keeps its cores for work, and an idle pool
// spins not at all.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace ethlib::rpc {

class IoPool {
  public:
    // `threads` 0: one per hardware thread, at least 2.
    explicit IoPool(unsigned threads = 0);
    // Stops and joins.
    ~IoPool();
    IoPool(const IoPool&) = delete;
    IoPool& operator=(const IoPool&) = delete;

    // The first context: for listeners and timers that belong to no connection.
    boost::asio::io_context& context() { return *contexts_.front(); }
    // The context for the next connection (round-robin; any thread).
    boost::asio::io_context& next();
    unsigned threads() const { return unsigned(contexts_.size()); }

    // Starts the threads (once).
    void start();
    // Stops the loops and joins the threads. Must not be called from one of them.
    void stop();

    // How long a thread polls after its last handler before it sleeps.
    static constexpr std::chrono::microseconds kSpin{50};

  private:
    using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
    std::vector<Guard> work_;
    std::vector<std::thread> threads_;
    std::atomic<unsigned> next_{0};
    std::atomic<unsigned> awake_{0};  // threads not asleep in their context's wait

    void run(boost::asio::io_context& ctx);
};

}  // namespace ethlib::rpc
