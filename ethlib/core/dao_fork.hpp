#pragma once
// The DAO fork: the irregular state change of the block at the chain configuration's DAO fork
// block (when the chain supports the fork), which moves the balances of the DAO's accounts to a
// refund contract, and the extra data that the fork block and the blocks after it must carry.

#include <cstdint>
#include <vector>

#include "ethlib/base/bytes.hpp"
#include "ethlib/state/world_state.hpp"
#include "ethlib/types/chain_config.hpp"

namespace ethlib::core {

// The number of blocks from the fork block on whose extra data must be daoForkBlockExtra().
inline constexpr uint64_t kDaoForkExtraRange = 10;

// The contract that receives the drained balances.
const Address& daoRefundContract();
// The accounts drained, in the order the fork lists them.
const std::vector<Address>& daoDrainList();
// "dao-hard-fork": the extra data of the fork blocks on a chain that supports the fork.
const Bytes& daoForkBlockExtra();

// True for the block where the irregular state change happens.
inline bool isDAOForkBlock(const types::ChainConfig& config, uint64_t number) {
    return config.daoForkSupport && config.daoForkBlock && *config.daoForkBlock == number;
}

// Moves every drained account's balance to the refund contract (creating it when absent). The
// block processor calls it before the block's first transaction.
void applyDAOHardFork(state::WorldState& state);

}  // namespace ethlib::core
