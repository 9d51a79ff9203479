#pragma once
// The block work state: the Ethereum block being built for the consensus engine's current block,
// and the node's "pending" block and state.
//
// `Work` is one block in the making: its header, the parent it builds on, the world state that
// the block's transactions change in place, the transactions applied so far with their receipts
// and logs, the gas used and the gas left. `WorkState` (the `pending` guard) owns the current
// Work behind the work-state lock and runs the block operations on it:
//
//   resetWork        a new Work on the chain head: header (parent hash, number, gas limit,
//                    coinbase), state at the head, full gas pool, no transactions
//   updateHeaderWithTimeInfo   BeginBlock: the block's time and difficulty
//   deliverTx        one transaction through the state transition
//   accumulateRewards          EndBlock: the block reward to the coinbase, the gas used
//   commit           the block built, inserted into the chain, and a new Work on the new head
//   Pending          copies of the block so far and its state, for JSON-RPC readers, made from a
//                    snapshot that is rebuilt only after the Work changed
//
// Choices where the block life cycle left the behaviour open, or where the plain sequence would
// lose or corrupt data:
//   - A transaction the state transition refuses leaves no trace: the state is rolled back to a
//     snapshot taken before it and the gas pool and gas counter are restored.
//   - After a failed commit the Work stays as it was, and the next BeginBlock keeps the
//     transactions, receipts and logs already applied (only time and difficulty are set anew), so
//     the next block that commits carries them: no applied transaction is lost from the chain.
//     The block reward is credited once per Ethereum block, however many EndBlocks it saw.
//   - A block operation that arrives without the block's BeginBlock, and a BeginBlock without a
//     header, give the block the time max(now, parent's time + 1) (Unix seconds) and the
//     difficulty for that time, so every block the node builds has a time strictly later than its
//     parent's and a difficulty by the chain's rule.
//   - The pending view before the first BeginBlock shows the time the block would get now; before
//     the first Work exists it shows the head block and its state.
//
// Thread safety: every operation holds mtx_ for its whole run (resetWork only builds a record and
// takes no lock), except that Pending copies the snapshot's state for its caller after releasing
// it: a snapshot is never changed once made, so readers do not hold up DeliverTx. Lock order: the
// OVIX application lock, then mtx_, then the chain's own locks; nothing called under mtx_ takes
// another lock of this program.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "ethlib/core/block_rules.hpp"
#include "ethlib/core/blockchain.hpp"
#include "ethlib/core/gas_pool.hpp"
#include "ethlib/state/world_state.hpp"
#include "ethlib/types/block.hpp"
#include "ethlib/types/header.hpp"
#include "ethlib/types/log.hpp"
#include "ethlib/types/receipt.hpp"
#include "ethlib/types/transaction.hpp"
#include "ethlib/vm/analysis.hpp"

namespace brivane::ethereum {

struct Work {
    ethlib::types::Header header;
    ethlib::types::Block parent;
    std::unique_ptr<ethlib::state::WorldState> state;
    uint64_t txIndex = 0;
    std::vector<ethlib::types::Transaction> transactions;
    std::vector<ethlib::types::Receipt> receipts;
    std::vector<ethlib::types::Log> allLogs;
    uint64_t totalUsedGas = 0;
    ethlib::core::GasPool gp;

    // The block has its time and difficulty (from BeginBlock or the fallback).
    bool timeSet = false;
    // The block reward is in `state` (set at the first EndBlock of this block).
    bool rewarded = false;
};

// Where the time of the last successful commit went, in nanoseconds (diagnostics, benchmarks).
struct CommitTimes {
    uint64_t stateCommit = 0;  // the world state's tries and code written to the database
    uint64_t buildBlock = 0;   // roots, bloom, block hash
    uint64_t insert = 0;       // the chain's checks and its batch of block records
    uint64_t reset = 0;        // the next block's work state on the new head
};

// Unix seconds now; tests pass a clock of their own.
using SecondsClock = std::function<uint64_t()>;
uint64_t systemSeconds();

// A new header on `parent`: parent hash, number, gas limit by the chain's gas-limit rule (toward
// `targetGasLimit`; from twice the parent's at the London block), coinbase and, from London, the
// base fee; everything else empty. The fields of the forks that go by time are set with the time.
ethlib::types::Header newBlockHeader(const ethlib::types::ChainConfig& config,
                                     const ethlib::Address& coinbase,
                                     const ethlib::types::Block& parent, uint64_t targetGasLimit);

// A Work on the chain's current head. Takes no lock.
Result<std::unique_ptr<Work>> resetWork(const ethlib::core::Blockchain& chain,
                                        const ethlib::Address& coinbase, uint64_t targetGasLimit);

class WorkState {
  public:
    // `chain` must outlive this. `preimages` turns on the EVM's recording of SHA3 preimages;
    // the blocks' gas limits rise toward `targetGasLimit`.
    explicit WorkState(ethlib::core::Blockchain& chain, bool preimages = false,
                       SecondsClock clock = systemSeconds,
                       uint64_t targetGasLimit = ethlib::core::kDefaultTargetGasLimit);

    // Stores a Work made by resetWork.
    void setWork(std::unique_ptr<Work> work);
    bool hasWork() const;

    // BeginBlock: the engine's time (null: no header, see above) and announced count.
    void updateHeaderWithTimeInfo(const uint64_t* time, uint64_t count);
    Status deliverTx(const ethlib::types::Transaction& tx);
    // The reward goes to the coinbase the Work was made with.
    void accumulateRewards();
    Result<ethlib::Hash> commit(const ethlib::Address& coinbase);

    // Copies of the block so far (header, transactions, no uncles, receipts) and of its state.
    // The caller owns both; nothing done to them reaches the work state. Calls between two
    // changes of the Work share one snapshot (the fallback time of a block without BeginBlock
    // counts as a change when the clock moves on).
    Result<std::pair<ethlib::types::Block, std::unique_ptr<ethlib::state::WorldState>>> Pending()
        const;

    // The gas left in the block being built (0 before the first Work).
    uint64_t gasLimit() const;
    // The gas limit of the block being built (0 before the first Work).
    uint64_t blockGasLimit() const;

    CommitTimes lastCommitTimes() const;

    // Runs `fn` on the Work under the lock (tests and diagnostics). No Work: not called.
    void inspect(const std::function<void(const Work&)>& fn) const;

  private:
    // The block's time when nothing else gave one: strictly later than the parent's.
    uint64_t fallbackTime(const Work& w) const;
    void setTime(Work& w, uint64_t time);
    // Gives the block a time and difficulty if BeginBlock did not (mtx_ held).
    void ensureTime(Work& w);
    // Every change of work_ calls this (mtx_ held): the pending snapshot no longer shows it.
    void changed() { ++version_; }

    // The pending block and state as of one version of the Work; never changed once made.
    struct PendingSnapshot {
        uint64_t version;
        uint64_t time;  // the block's time in `block` (the fallback time may move on)
        ethlib::types::Block block;
        std::unique_ptr<const ethlib::state::WorldState> state;
    };

    ethlib::core::Blockchain& chain_;
    const bool preimages_;
    const SecondsClock clock_;
    const uint64_t targetGasLimit_;

    mutable std::mutex mtx_;
    std::unique_ptr<Work> work_;                              // guarded by mtx_
    CommitTimes commitTimes_;                                 // guarded by mtx_
    ethlib::vm::AnalysisCache analyses_{512};                 // guarded by mtx_
    uint64_t version_ = 0;                                    // guarded by mtx_
    mutable std::shared_ptr<const PendingSnapshot> pending_;  // guarded by mtx_
};

}  // namespace brivane::ethereum
