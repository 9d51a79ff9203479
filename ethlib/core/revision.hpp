#pragma once
// The EVM rule set that the chain configuration puts in force at a block.

#include <cstdint>

#include "ethlib/types/chain_config.hpp"
#include "ethlib/vm/revision.hpp"

namespace ethlib::core {

// The newest fork active at block `number`: Metropolis (the fixtures' Byzantium), EIP-158
// (Spurious Dragon), EIP-150 (Tangerine Whistle), Homestead or Frontier.
inline vm::Revision revisionAt(const types::ChainConfig& config, uint64_t number) {
    if (config.isMetropolis(number)) return vm::Revision::Byzantium;
    if (config.isEIP158(number)) return vm::Revision::SpuriousDragon;
    if (config.isEIP150(number)) return vm::Revision::TangerineWhistle;
    if (config.isHomestead(number)) return vm::Revision::Homestead;
    return vm::Revision::Frontier;
}

}  // namespace ethlib::core
