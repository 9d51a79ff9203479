#pragma once
// The console log of the program: one handler on standard error (glogger), coloured when
// standard error is a terminal and TERM is not "dumb", and its set-up from --verbosity.

#include <memory>

#include "cmd/utils/context.hpp"
#include "common/result.hpp"
#include "log/handler.hpp"

namespace brivane::utils {

// The console handler, made on first use (the program makes it at load) and never replaced:
// verbosity filter (0 until Setup) -> one lock -> console line format -> standard error. The
// colour decision is taken when it is made.
const std::shared_ptr<log::LevelFilterHandler>& glogger();

// Applies --verbosity to glogger and makes it the root logger's handler. Never fails.
Status Setup(const Context& ctx);

}  // namespace brivane::utils
