#pragma once
// The program's actions and the hook that runs before each of them.

#include "cmd/utils/context.hpp"
#include "common/result.hpp"

namespace brivane::cmd {

// Runs before any command or the default action: the console log at --verbosity, and the target
// gas limit from --targetgaslimit.
Status beforeHook(const utils::Context& ctx);

// `version`: prints the version on a line of its own.
Status versionCmd(const utils::Context& ctx);

// `init genesis.json`: writes the genesis block into the chain database of --datadir. Failures
// are fatal stops.
Status initCmd(const utils::Context& ctx);

// The default action: assembles the node, serves the application over OVIX and waits for a
// signal. Never returns: it ends through the signal trap or a failure, always with status 1.
[[noreturn]] void brivaneCmd(const utils::Context& ctx);

}  // namespace brivane::cmd
