#include "ethlib/rpc/io_pool.hpp"

#include <algorithm>

namespace ethlib::rpc {

namespace {
unsigned defaultThreads() {
    unsigned hw = std::thread::hardware_concurrency();
    return std::clamp(hw, 2u, 4u);
}
}  // namespace

IoPool::IoPool(unsigned threads)
    : count_(threads ? threads : defaultThreads()), ioc_(int(count_)) {}

IoPool::~IoPool() {
    stop();
}

void IoPool::start() {
    if (!threads_.empty()) return;
    work_ =
        std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
            ioc_.get_executor());
    for (unsigned i = 0; i < count_; ++i) threads_.emplace_back([this] { ioc_.run(); });
}

void IoPool::stop() {
    if (threads_.empty()) return;
    work_.reset();
    ioc_.stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
    ioc_.restart();
}

}  // namespace ethlib::rpc
