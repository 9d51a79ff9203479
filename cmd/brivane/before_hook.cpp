#include "cmd/brivane/commands.hpp"
#include "cmd/utils/console.hpp"
#include "cmd/utils/target_gas_limit.hpp"

namespace brivane::cmd {

Status beforeHook(const utils::Context& ctx) {
    if (Status s = utils::Setup(ctx); !s) return s;
    utils::setTargetGasLimit(ctx.uint64(utils::TargetGasLimitFlag));
    return {};
}

}  // namespace brivane::cmd
