/*
 * Builds one Ethereum block at a time for the consensus engine. A Work from resetWork is stored,
 * timed at BeginBlock, fed transactions by deliverTx, rewarded at EndBlock and committed into the
 * chain, after which a Work on the new head replaces it. Operations that change the Work run under
 * mtx_ and call changed(). Pending rebuilds its cached snapshot only when that version or the
 * block time differs.
 */
#include "ethereum/work_state.hpp"

#include <algorithm>
#include <chrono>

#include "ethlib/core/block_rules.hpp"
#include "ethlib/core/evm_host.hpp"
#include "ethlib/core/state_transition.hpp"
#include "log/root.hpp"

namespace brivane::ethereum {

namespace core = ethlib::core;
using ethlib::Hash;

uint64_t systemSeconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

ethlib::types::Header newBlockHeader(const ethlib::types::ChainConfig& config,
                                     const ethlib::Address& coinbase,
                                     const ethlib::types::Block& parent, uint64_t targetGasLimit) {
    ethlib::types::Header h;
    h.parentHash = parent.hash();
    h.number = parent.number() + 1;
    // The limit moves from the parent's limit, as parentGasLimitFor gives it for this config,
    // toward targetGasLimit, given the parent's gas used.
    h.gasLimit = core::calcGasLimit(core::parentGasLimitFor(config, parent.header()),
                                    parent.header().gasUsed, targetGasLimit);
    h.coinbase = coinbase;
    // The time is still unset here; setTime calls setForkFields again once the block has its time,
    // so the time-dependent fork fields are redone then.
    core::setForkFields(config, h, parent.header());
    return h;
}

Result<std::unique_ptr<Work>> resetWork(const core::Blockchain& chain,
                                        const ethlib::Address& coinbase, uint64_t targetGasLimit) {
    // Fails with the chain's error when the head state cannot be opened, and no Work is made then.
    auto state = chain.state();
    if (!state) return state.error();
    auto w = std::make_unique<Work>();
    w->parent = chain.currentBlock();
    w->header = newBlockHeader(chain.config(), coinbase, w->parent, targetGasLimit);
    w->state = std::move(*state);
    // The pool starts full at the header's gas limit; deliverTx draws from it and gasLimit()
    // reports what is left.
    w->gp = core::GasPool(w->header.gasLimit);
    return w;
}

WorkState::WorkState(core::Blockchain& chain, bool preimages, SecondsClock clock,
                     uint64_t targetGasLimit)
    : chain_(chain),
      preimages_(preimages),
      clock_(std::move(clock)),
      targetGasLimit_(targetGasLimit) {}

void WorkState::setWork(std::unique_ptr<Work> work) {
    std::lock_guard lock(mtx_);
    work_ = std::move(work);
    changed();
}

bool WorkState::hasWork() const {
    std::lock_guard lock(mtx_);
    return work_ != nullptr;
}

uint64_t WorkState::fallbackTime(const Work& w) const {
    // Example: clock 100 and parent time 100 give 101; clock 105 gives 105.
    return std::max(clock_(), w.parent.header().time + 1);
}

void WorkState::setTime(Work& w, uint64_t time) {
    w.header.time = time;
    // Difficulty depends on the time, so both are set together; a BeginBlock after a fallback
    // recomputes them.
    w.header.difficulty = core::calcDifficulty(chain_.config(), time, w.parent.header());
    core::setForkFields(chain_.config(), w.header, w.parent.header());
    w.timeSet = true;
}

void WorkState::ensureTime(Work& w) {
    if (!w.timeSet) setTime(w, fallbackTime(w));
}

void WorkState::updateHeaderWithTimeInfo(const uint64_t* time, uint64_t count) {
    std::lock_guard lock(mtx_);
    if (!work_) return;
    Work& w = *work_;
    changed();
    // The engine's time unchanged; without one, a time strictly later than the parent's.
    setTime(w, time ? *time : fallbackTime(w));
    // Room for the announced transactions. What a failed commit left in the lists stays: those
    // transactions are applied in `state` and go into the next block that commits.
    w.transactions.reserve(w.transactions.size() + count);
    w.receipts.reserve(w.receipts.size() + count);
}

Status WorkState::deliverTx(const ethlib::types::Transaction& tx) {
    std::lock_guard lock(mtx_);
    if (!work_) return Error("no block is being built");
    Work& w = *work_;
    ensureTime(w);

    // Logs are tagged with the transaction; the block's hash does not exist yet.
    w.state->prepare(tx.hash(), Hash(), w.txIndex);
    core::VmConfig vm;
    vm.enablePreimageRecording = preimages_;
    // The code-analysis cache is shared by every transaction this WorkState runs and is guarded by
    // mtx_.
    vm.analysisCache = &analyses_;
    const core::BlockContext block =
        core::blockContextOf(w.header, chain_.ancestorHashes(w.parent.header()));

    // A refused transaction must leave the block exactly as it was.
    const size_t snapshot = w.state->snapshot();
    // applyTransaction changes the gas pool and gas counter it is given, so both are copied for
    // the rollback below, alongside the state snapshot.
    const core::GasPool gp = w.gp;
    const uint64_t used = w.totalUsedGas;
    auto receipt =
        core::applyTransaction(chain_.config(), block, w.gp, *w.state, tx, w.totalUsedGas, vm);
    if (!receipt) {
        w.state->revertToSnapshot(snapshot);
        w.gp = gp;
        w.totalUsedGas = used;
        log::info("DeliverTx error", "err", receipt.error());
        return receipt.error();
    }
    // Only a successful transaction bumps the version here; a refused one was rolled back above.
    changed();
    std::vector<ethlib::types::Log> logs = w.state->logs(tx.hash());
    ++w.txIndex;
    w.transactions.push_back(tx);
    w.receipts.push_back(std::move(*receipt));
    w.allLogs.insert(w.allLogs.end(), logs.begin(), logs.end());
    return {};
}

void WorkState::accumulateRewards() {
    std::lock_guard lock(mtx_);
    if (!work_) return;
    Work& w = *work_;
    changed();
    ensureTime(w);
    // A second EndBlock for the same Work credits no second reward but still refreshes gasUsed
    // below.
    if (!w.rewarded) {
        core::accumulateRewards(*w.state, w.header, {});
        w.rewarded = true;
    }
    w.header.gasUsed = w.totalUsedGas;
}

Result<Hash> WorkState::commit(const ethlib::Address& coinbase) {
    std::lock_guard lock(mtx_);
    if (!work_) return Error("no block is being built");
    Work& w = *work_;
    // Even a commit that fails part-way has changed the Work (its time, its state's tries).
    changed();
    ensureTime(w);

    using Clock = std::chrono::steady_clock;
    auto since = [](Clock::time_point t) {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t).count());
    };
    CommitTimes times;
    auto t = Clock::now();
    auto root = w.state->commit(false);
    if (!root) return root.error();
    // The state root must be in the header before makeBlock, since the block hash covers it.
    w.header.stateRoot = *root;
    times.stateCommit = since(t);

    t = Clock::now();
    ethlib::types::Block block = core::makeBlock(w.header, w.transactions, {}, w.receipts);
    const Hash hash = block.hash();
    // allLogs holds copies of the receipts' logs, so the block hash and number are stamped into
    // both sets.
    for (auto& l : w.allLogs) {
        l.blockHash = hash;
        l.blockNumber = block.number();
    }
    for (auto& r : w.receipts) {
        for (auto& l : r.logs) {
            l.blockHash = hash;
            l.blockNumber = block.number();
        }
    }
    times.buildBlock = since(t);
    log::info("Committing block", "stateHash", *root, "blockHash", hash);
    t = Clock::now();
    // On a failed insert the function returns before resetWork, so work_ keeps this block's
    // transactions, receipts and state for the next commit.
    if (Status s = chain_.insertBlock(block, w.receipts, *w.state, w.totalUsedGas); !s) {
        log::info("Error inserting ethereum block in chain", "err", s.error());
        return s.error();
    }
    times.insert = since(t);

    t = Clock::now();
    auto next = resetWork(chain_, coinbase, targetGasLimit_);
    if (!next) return next.error();
    work_ = std::move(*next);
    changed();
    times.reset = since(t);
    // Only a commit that passes every step records its times.
    commitTimes_ = times;
    return hash;
}

CommitTimes WorkState::lastCommitTimes() const {
    std::lock_guard lock(mtx_);
    return commitTimes_;
}

Result<std::pair<ethlib::types::Block, std::unique_ptr<ethlib::state::WorldState>>>
WorkState::Pending() const {
    std::shared_ptr<const PendingSnapshot> snap;
    {
        std::lock_guard lock(mtx_);
        if (!work_) {
            // No block is being built yet: the head as it is.
            auto state = chain_.state();
            if (!state) return state.error();
            return std::make_pair(chain_.currentBlock(), std::move(*state));
        }
        const Work& w = *work_;
        const uint64_t time = w.timeSet ? w.header.time : fallbackTime(w);
        // Rebuilt when the Work changed since the last snapshot or its block time differs. For
        // example, without BeginBlock and with parent time 50, the fallback time follows the clock
        // from 100 to 101 and forces a new snapshot.
        if (!pending_ || pending_->version != version_ || pending_->time != time) {
            ethlib::types::Header header = w.header;
            // The fallback time goes only into a copy of the header, so reading the pending block
            // never fixes the Work's time.
            if (!w.timeSet) {
                header.time = time;
                header.difficulty = core::calcDifficulty(chain_.config(), time, w.parent.header());
                core::setForkFields(chain_.config(), header, w.parent.header());
            }
            pending_ = std::make_shared<const PendingSnapshot>(PendingSnapshot{
                version_, time, core::makeBlock(std::move(header), w.transactions, {}, w.receipts),
                w.state->copy()});
        }
        // Holding the shared pointer keeps this snapshot alive even if a later call replaces
        // pending_.
        snap = pending_;
    }
    // Outside the lock: the snapshot is immutable, and copying a state only reads it.
    return std::make_pair(snap->block, snap->state->copy());
}

uint64_t WorkState::blockGasLimit() const {
    std::lock_guard lock(mtx_);
    return work_ ? work_->header.gasLimit : 0;
}

uint64_t WorkState::gasLimit() const {
    std::lock_guard lock(mtx_);
    return work_ ? work_->gp.gas() : 0;
}

void WorkState::inspect(const std::function<void(const Work&)>& fn) const {
    std::lock_guard lock(mtx_);
    if (work_) fn(*work_);
}

}  // namespace brivane::ethereum
