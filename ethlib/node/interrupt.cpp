/*
 * Wires a started node to SIGINT: a detached watcher thread waits on a signal queue, stops the
 * node on the first interrupt and forces the process to exit after ten more.
 */
#include "ethlib/node/interrupt.hpp"

#include <csignal>
#include <thread>

#include "common/fatal.hpp"
#include "log/root.hpp"

namespace ethlib::node {
namespace log = brivane::log;

void watchInterrupts(brivane::SignalQueue& interrupts, std::function<void()> stop,
                     std::function<void()> forceExit) {
    interrupts.wait();
    log::info("Got interrupt, shutting down...");
    // Detached, so the watcher keeps counting interrupts while Stop runs.
    std::thread(std::move(stop)).detach();
    for (int left = 10; left > 0; --left) {
        interrupts.wait();
        if (left > 1)
            log::warn("Already shutting down, interrupt more to panic.", "times", left - 1);
    }
    forceExit();
}

Status StartNode(const std::shared_ptr<Node>& node) {
    if (auto s = node->Start(); !s) return s;
    auto queue = brivane::notifySignals({SIGINT}, 1);
    // Only a weak pointer is held, so the watcher doesn't keep the node alive; once the node is
    // gone, the stop does nothing.
    std::thread([queue, weak = std::weak_ptr<Node>(node)] {
        watchInterrupts(
            *queue,
            [weak] {
                if (auto n = weak.lock()) (void)n->Stop();
            },
            [] {
                log::crit("Forced exit after repeated interrupts");
                brivane::exitProcess(1);
            });
        brivane::stopSignals(queue);
    }).detach();
    return {};
}

}  // namespace ethlib::node
