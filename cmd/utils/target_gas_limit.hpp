#pragma once
// The target gas limit: the floor toward which the gas-limit rule raises a new block's gas limit
// when the limit derived from its parent lies below it. Process-wide; the command line's
// before-hook sets it from --targetgaslimit before any action runs.
//
// The block rules of the chain code read this setting when they compute a new header. The chain
// code sits below this layer, so when it lands the setting moves next to the gas-limit rule and
// these two functions forward to it.

#include <cstdint>

namespace brivane::utils {

void setTargetGasLimit(uint64_t limit);
uint64_t targetGasLimit();  // GenesisGasLimit until set

}  // namespace brivane::utils
