#pragma once
// FakeChain: an in-memory chain for the pool's tests and benchmarks. The head is a bare block
// whose state root points into an in-memory state database; `advance` changes accounts in the
// head state and makes the result the next head (as a mined block would). Header-only.

#include <functional>
#include <memory>
#include <mutex>

#include "ethlib/kv/memory_store.hpp"
#include "ethlib/state/state_database.hpp"
#include "ethlib/txpool/chain_view.hpp"

namespace ethlib::txpool::testing {

class FakeChain : public ChainView {
  public:
    // A chain with chain id 1 and every fork up to EIP-158 from block 0.
    static types::ChainConfig defaultConfig() {
        types::ChainConfig c;
        c.chainId = uint256(1);
        c.homesteadBlock = 0;
        c.eip150Block = 0;
        c.eip155Block = 0;
        c.eip158Block = 0;
        return c;
    }

    explicit FakeChain(types::ChainConfig config = defaultConfig(), uint64_t gasLimit = 8'000'000)
        : config_(std::move(config)),
          db_(std::make_shared<state::StateDatabase>(std::make_shared<db::MemoryStore>())) {
        types::Header h;
        h.stateRoot = state::kEmptyRoot;
        h.gasLimit = gasLimit;
        head_ = types::Block(h, std::vector<types::Transaction>{});
    }

    // Applies `change` to the head state, commits it and makes a new head on it with the next
    // number (and `gasLimit`, when not 0). Returns the new head.
    types::Block advance(const std::function<void(state::WorldState&)>& change,
                         uint64_t gasLimit = 0) {
        std::lock_guard lk(mu_);
        auto s = std::move(*state::WorldState::open(db_, head_.header().stateRoot));
        change(*s);
        types::Header h;
        h.parentHash = head_.hash();
        h.number = head_.number() + 1;
        h.gasLimit = gasLimit ? gasLimit : head_.header().gasLimit;
        h.stateRoot = s->commit(false).value();
        head_ = types::Block(h, std::vector<types::Transaction>{});
        return head_;
    }

    types::Block currentBlock() const override {
        std::lock_guard lk(mu_);
        return head_;
    }
    Result<std::unique_ptr<state::WorldState>> stateAt(const Hash& root) const override {
        return state::WorldState::open(db_, root);
    }
    const types::ChainConfig& config() const override { return config_; }

  private:
    const types::ChainConfig config_;
    std::shared_ptr<state::StateDatabase> db_;
    mutable std::mutex mu_;
    types::Block head_;  // guarded by mu_
};

}  // namespace ethlib::txpool::testing
