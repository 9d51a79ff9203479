/*
 * Holds the target in one atomic, read and written with relaxed order. It starts at
 * GenesisGasLimit and keeps that value until setTargetGasLimit stores another.
 */
#include "cmd/utils/target_gas_limit.hpp"

#include <atomic>

#include "cmd/utils/flags.hpp"

namespace brivane::utils {
namespace {
std::atomic<uint64_t> target{GenesisGasLimit};
}

void setTargetGasLimit(uint64_t limit) {
    target.store(limit, std::memory_order_relaxed);
}
uint64_t targetGasLimit() {
    return target.load(std::memory_order_relaxed);
}

}  // namespace brivane::utils
