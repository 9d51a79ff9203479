#pragma once
// The program's actions and the hook that runs before each of them.

#include <memory>

#include "cmd/utils/context.hpp"
#include "common/result.hpp"
#include "ethlib/node/node.hpp"

namespace brivane::cmd {

// Runs before any command or the default action: the console log at --verbosity. (The target gas
// limit from --targetgaslimit reaches the node through its Ethereum settings.)
Status beforeHook(const utils::Context& ctx);

// `version`: prints the version on a line of its own.
Status versionCmd(const utils::Context& ctx);

// `init genesis.json`: writes the genesis block into the chain database of --datadir. Failures
// are fatal stops.
Status initCmd(const utils::Context& ctx);

// Starts the node container (fatal stop "Error starting protocol stack: %v"), unlocks the
// accounts of --unlock and starts the wallet-event task.
void startNode(const utils::Context& ctx, const std::shared_ptr<ethlib::node::Node>& node);

// The default action: assembles the node, serves the application over OVIX and waits for a
// signal. Never returns: it ends through the signal trap or a failure, always with status 1.
[[noreturn]] void brivaneCmd(const utils::Context& ctx);

}  // namespace brivane::cmd
