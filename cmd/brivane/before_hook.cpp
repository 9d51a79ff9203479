#include "cmd/brivane/commands.hpp"
#include "cmd/utils/console.hpp"
#include "ethlib/core/block_rules.hpp"

namespace brivane::cmd {

Status beforeHook(const utils::Context& ctx) {
    if (Status s = utils::Setup(ctx); !s) return s;
    ethlib::core::setTargetGasLimit(ctx.uint64(utils::TargetGasLimitFlag));
    return {};
}

}  // namespace brivane::cmd
