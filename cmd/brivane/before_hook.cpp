/*
 * Before-hook: hands the parsed context to utils::Setup and returns its Status to run.
 */
#include "cmd/brivane/commands.hpp"
#include "cmd/utils/console.hpp"

namespace brivane::cmd {

Status beforeHook(const utils::Context& ctx) {
    return utils::Setup(ctx);
}

}  // namespace brivane::cmd
