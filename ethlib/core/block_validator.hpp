#pragma once
// BlockValidator: the body and state checks the chain applies to a block, beside the header rules
// it always applies. The chain holds one and lets its owner replace it (a node whose blocks are
// ordered elsewhere installs one that accepts everything).
//
// StandardValidator holds the standard Ethereum checks:
//   body:  at most two uncles, the uncle hash, each uncle a valid header whose parent is one of
//          the block's seven ancestors other than its parent, neither an ancestor nor an uncle
//          already included, nor included twice; the transactions root;
//   state: gas used, bloom, receipts root, and the state root after the block.

#include <cstdint>
#include <span>

#include "ethlib/base/bytes.hpp"
#include "ethlib/state/world_state.hpp"
#include "ethlib/types/block.hpp"
#include "ethlib/types/header.hpp"
#include "ethlib/types/receipt.hpp"

namespace ethlib::core {

class Blockchain;

class BlockValidator {
  public:
    virtual ~BlockValidator() = default;
    // Checks before the block's transactions run (the header rules have passed).
    virtual Status validateBody(const types::Block& block) = 0;
    // Checks after they ran on the parent's state: `state` is the state after the block and its
    // rewards, `usedGas` the gas the transactions used.
    virtual Status validateState(const types::Block& block, const types::Header& parent,
                                 state::WorldState& state, std::span<const types::Receipt> receipts,
                                 uint64_t usedGas) = 0;
};

class StandardValidator : public BlockValidator {
  public:
    // `chain` (for the uncles' ancestry) must outlive the validator.
    explicit StandardValidator(const Blockchain& chain) : chain_(chain) {}

    Status validateBody(const types::Block& block) override;
    Status validateState(const types::Block& block, const types::Header& parent,
                         state::WorldState& state, std::span<const types::Receipt> receipts,
                         uint64_t usedGas) override;

  private:
    Status verifyUncles(const types::Block& block);

    const Blockchain& chain_;
};

}  // namespace ethlib::core
