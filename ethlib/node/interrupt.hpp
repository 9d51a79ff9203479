#pragma once
// Starting a node the way a program does: Start, then a watcher task that stops the node on the
// first interrupt (SIGINT).
//
// The watcher logs "Got interrupt, shutting down..." and starts the node's Stop in a task of its
// own; each of the next nine interrupts logs the warning "Already shutting down, interrupt more
// to panic." with times = 9, 8, ... 1; the tenth further interrupt ends the process at once.

#include <functional>
#include <memory>

#include "common/result.hpp"
#include "common/signal.hpp"
#include "ethlib/node/node.hpp"

namespace ethlib::node {

// Starts the node; on success installs the interrupt watcher for it.
Status StartNode(const std::shared_ptr<Node>& node);

// The watcher's body, on `interrupts` (a queue subscribed to SIGINT): `stop` runs in a new task
// at the first interrupt, `forceExit` at the eleventh (it normally does not return; when it
// does, the watcher ends). Returns after forceExit.
void watchInterrupts(brivane::SignalQueue& interrupts, std::function<void()> stop,
                     std::function<void()> forceExit);

}  // namespace ethlib::node
