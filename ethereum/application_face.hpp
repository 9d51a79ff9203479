#pragma once
// ApplicationFace: what the chain application sees of the Ethereum backend. The block
// operations run on the block work state (pending.hpp) under its lock; the chain reads give the
// application the head of the chain and a fresh world state at it.
//
// The Backend service implements it; tests of the application may put a fake in its place.
// Called from the one task that runs the application's operations (one at a time); the backend
// takes its own locks, and no call holds one when it returns.

#include <cstdint>
#include <memory>
#include <optional>

#include "common/result.hpp"
#include "ethlib/base/bytes.hpp"
#include "ethlib/state/world_state.hpp"
#include "ethlib/types/chain_config.hpp"
#include "ethlib/types/header.hpp"
#include "ethlib/types/transaction.hpp"

namespace brivane::ethereum {

class ApplicationFace {
  public:
    virtual ~ApplicationFace() = default;

    // Builds a new work state on the chain head with this coinbase, replacing any there.
    virtual Status ResetWork(const ethlib::Address& coinbase) = 0;
    // BeginBlock: the engine's block time (null: the engine gave none) and the number of
    // transactions it announced.
    virtual void UpdateHeaderWithTimeInfo(const uint64_t* time, uint64_t count) = 0;
    // Applies one transaction to the block being built.
    virtual Status DeliverTx(const ethlib::types::Transaction& tx) = 0;
    // Credits the block reward to the block's coinbase (chosen when the work state was made) and
    // writes the gas used.
    virtual void AccumulateRewards() = 0;
    // Commits the block into the chain and starts the next one with `coinbase`; the new block's
    // hash.
    virtual Result<ethlib::Hash> Commit(const ethlib::Address& coinbase) = 0;
    // The gas limit of the block being built: what one transaction may need at most. (What the
    // block has left does not matter to admission: a transaction that does not fit this block
    // goes into a later one.)
    virtual uint64_t GasLimit() = 0;
    // The sender of a transaction this node's pool holds (it came in through this node and was
    // forwarded to the engine): admission need not recover it again. Nothing for others.
    virtual std::optional<ethlib::Address> PooledSender(const ethlib::Hash& txHash) = 0;

    // The header of the chain's current head block.
    virtual ethlib::types::Header CurrentHeader() = 0;
    // The chain's configuration (which rules hold at a block). A face without a chain of its
    // own has none of the later forks.
    virtual ethlib::types::ChainConfig ChainConfig() { return {}; }
    // A world state opened anew at the head block's state root: the last committed block,
    // nothing of the block in progress.
    virtual Result<std::unique_ptr<ethlib::state::WorldState>> StateAtHead() = 0;
};

}  // namespace brivane::ethereum
