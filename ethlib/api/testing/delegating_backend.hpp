/*
 * Passes each Backend method unchanged to the wrapped `in_`. headerByNumber and receipts also bump
 * counters, so a test can check how often those reads were reached. A test subclass can override
 * one method to inject a failure while reaching the real backend through the protected `in_`. The
 * counters are mutable, because the counted methods are const, and atomic, so that calls from
 * other threads count without a data race.
 */
#pragma once
// DelegatingBackend: a Backend that passes every call to another one; tests derive from it to
// count calls or to make one of them fail. Header-only.

#include <atomic>
#include <memory>

#include "ethlib/api/backend.hpp"

namespace ethlib::api::testing {

class DelegatingBackend : public Backend {
  public:
    // `inner` must not be null: every method dereferences it without a check.
    explicit DelegatingBackend(std::shared_ptr<Backend> inner) : in_(std::move(inner)) {}

    const ApiConfig& config() const override { return in_->config(); }
    const types::ChainConfig& chainConfig() const override { return in_->chainConfig(); }
    types::Block currentBlock() const override { return in_->currentBlock(); }
    std::shared_ptr<const types::Block> headBlock() const override { return in_->headBlock(); }
    std::optional<types::Header> headerByNumber(uint64_t n) const override {
        // Counted before forwarding, so a read the inner backend fails still counts.
        ++headerReads;
        return in_->headerByNumber(n);
    }
    std::optional<types::Header> headerByHash(const Hash& h) const override {
        return in_->headerByHash(h);
    }
    std::optional<types::Block> blockByNumber(uint64_t n) const override {
        return in_->blockByNumber(n);
    }
    std::optional<types::Block> blockByHash(const Hash& h) const override {
        return in_->blockByHash(h);
    }
    std::optional<uint256> totalDifficulty(const Hash& h) const override {
        return in_->totalDifficulty(h);
    }
    std::optional<std::vector<types::Receipt>> receipts(const Hash& h) const override {
        // Counted the same way, before the call is forwarded.
        ++receiptReads;
        return in_->receipts(h);
    }
    std::optional<std::pair<types::Transaction, TxLocation>> transaction(
        const Hash& h) const override {
        return in_->transaction(h);
    }
    Result<std::unique_ptr<state::WorldState>> stateAt(const Hash& root) const override {
        return in_->stateAt(root);
    }
    std::function<Hash(uint64_t)> ancestorHashes(const types::Header& parent) const override {
        return in_->ancestorHashes(parent);
    }
    std::optional<types::Bloom> rangeBloom(uint64_t level, uint64_t number) const override {
        return in_->rangeBloom(level, number);
    }
    Result<std::optional<Bytes>> preimage(const Hash& h) const override { return in_->preimage(h); }
    std::shared_ptr<state::StateDatabase> stateDatabase() const override {
        return in_->stateDatabase();
    }
    Result<PendingBlock> pending() const override { return in_->pending(); }
    Status sendTransaction(const types::Transaction& tx) override {
        return in_->sendTransaction(tx);
    }
    uint64_t poolNonce(const Address& a) const override { return in_->poolNonce(a); }
    std::optional<types::Transaction> poolTransaction(const Hash& h) const override {
        return in_->poolTransaction(h);
    }
    txpool::TxPool::Content poolContent() const override { return in_->poolContent(); }
    txpool::TxPool::Stats poolStats() const override { return in_->poolStats(); }
    core::EventBus& events() override { return in_->events(); }
    AccountBackend* accounts() override { return in_->accounts(); }

    // Public so that tests can read them or reset them between phases.
    mutable std::atomic<int> headerReads{0};
    mutable std::atomic<int> receiptReads{0};

  protected:
    // Protected so that subclasses can call through to the real backend from their overrides.
    std::shared_ptr<Backend> in_;
};

}  // namespace ethlib::api::testing
