#pragma once
// BlockProcessor: runs the transactions of a whole block on its parent's world state, in order,
// and credits the block's rewards. In the DAO fork block of a chain that takes the fork the
// fork's balance moves come first. The caller checks the outcome (BlockValidator) and commits.

#include <cstdint>
#include <functional>
#include <vector>

#include "ethlib/base/bytes.hpp"
#include "ethlib/core/evm_host.hpp"
#include "ethlib/state/world_state.hpp"
#include "ethlib/types/block.hpp"
#include "ethlib/types/chain_config.hpp"
#include "ethlib/types/log.hpp"
#include "ethlib/types/receipt.hpp"

namespace ethlib::core {

struct ProcessResult {
    std::vector<types::Receipt> receipts;
    std::vector<types::Log> logs;  // every log of the block, in order
    uint64_t usedGas = 0;
};

class BlockProcessor {
  public:
    explicit BlockProcessor(const types::ChainConfig& config) : config_(config) {}

    // Runs `block` on `state` (the parent's state, changed in place). `blockHash` answers
    // BLOCKHASH for earlier blocks. A transaction that cannot be applied makes the block invalid:
    // "could not apply tx %d [%x]: %v".
    Result<ProcessResult> process(const types::Block& block, state::WorldState& state,
                                  std::function<Hash(uint64_t)> blockHash,
                                  const VmConfig& vmConfig = {}) const;

  private:
    const types::ChainConfig& config_;
};

}  // namespace ethlib::core
