#pragma once
// IoPool: the one io_context that every JSON-RPC transport of the node runs on, with a small pool
// of threads. Request handlers run on these threads, so the pool's size bounds how many calls
// run at once.

#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace ethlib::rpc {

class IoPool {
  public:
    // `threads` 0: min(4, hardware threads), at least 2.
    explicit IoPool(unsigned threads = 0);
    // Stops and joins.
    ~IoPool();
    IoPool(const IoPool&) = delete;
    IoPool& operator=(const IoPool&) = delete;

    boost::asio::io_context& context() { return ioc_; }
    unsigned threads() const { return count_; }

    // Starts the threads (once).
    void start();
    // Stops the loop and joins the threads. Must not be called from one of them.
    void stop();

  private:
    unsigned count_;
    boost::asio::io_context ioc_;
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
};

}  // namespace ethlib::rpc
