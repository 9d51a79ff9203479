#pragma once
// The EVM rule set that the chain configuration puts in force at a block.

#include <cstdint>

#include "ethlib/types/chain_config.hpp"
#include "ethlib/vm/revision.hpp"

namespace ethlib::core {

// The newest fork active at block `number` with timestamp `time`: Osaka, Prague, Cancun, Shanghai
// (which includes the Paris change of 0x44), Paris, London, Berlin, Istanbul, Petersburg,
// Constantinople, Metropolis (the fixtures' Byzantium), EIP-158 (Spurious Dragon), EIP-150
// (Tangerine Whistle), Homestead or Frontier.
inline vm::Revision revisionAt(const types::ChainConfig& config, uint64_t number,
                               uint64_t time = 0) {
    if (config.isOsaka(number, time)) return vm::Revision::Osaka;
    if (config.isPrague(number, time)) return vm::Revision::Prague;
    if (config.isCancun(number, time)) return vm::Revision::Cancun;
    if (config.isShanghai(number, time)) return vm::Revision::Shanghai;
    if (config.isParis(number, time)) return vm::Revision::Paris;
    if (config.isLondon(number)) return vm::Revision::London;
    if (config.isBerlin(number)) return vm::Revision::Berlin;
    if (config.isIstanbul(number)) return vm::Revision::Istanbul;
    if (config.isPetersburg(number)) return vm::Revision::Petersburg;
    if (config.isConstantinople(number)) return vm::Revision::Constantinople;
    if (config.isMetropolis(number)) return vm::Revision::Byzantium;
    if (config.isEIP158(number)) return vm::Revision::SpuriousDragon;
    if (config.isEIP150(number)) return vm::Revision::TangerineWhistle;
    if (config.isHomestead(number)) return vm::Revision::Homestead;
    return vm::Revision::Frontier;
}

}  // namespace ethlib::core
