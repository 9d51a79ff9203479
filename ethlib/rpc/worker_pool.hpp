#pragma once
// WorkerPool: threads for the slow JSON-RPC calls (EVM runs, log scans, traces), apart from the
// I/O threads so that a long call never delays a cheap one. Tasks run in the order posted.
//
// Thread safety: post, stop and busy may be called from any thread. The queue is guarded by mu_.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ethlib::rpc {

class WorkerPool {
  public:
    // `threads` 0: one per hardware thread, at least 2.
    explicit WorkerPool(unsigned threads = 0);
    // Stops and joins.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    unsigned threads() const { return count_; }

    // Queues a task; false (the task dropped unrun) once the pool has stopped.
    bool post(std::function<void()> task);
    // Runs what is queued, then joins the threads; later posts are refused. Must not be called
    // from a task.
    void stop();
    // Tasks queued or running.
    size_t busy() const;

  private:
    void loop();

    const unsigned count_;
    mutable std::mutex mu_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;  // guarded by mu_
    size_t running_ = 0;                       // guarded by mu_
    bool stopping_ = false;                    // guarded by mu_
    std::vector<std::thread> threads_;
};

}  // namespace ethlib::rpc
