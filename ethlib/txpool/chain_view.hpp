#pragma once
// ChainView: what the transaction pool reads of the chain. The head block, the world state at a
// root and the chain configuration are all it needs; tests hand it an in-memory fake
// (testing/fake_chain.hpp), the node a `BlockchainView` over its `core::Blockchain`.
//
// Implementations must be safe to call from any thread.

#include <memory>

#include "common/result.hpp"
#include "ethlib/core/blockchain.hpp"
#include "ethlib/state/world_state.hpp"
#include "ethlib/types/block.hpp"
#include "ethlib/types/chain_config.hpp"

namespace ethlib::txpool {

class ChainView {
  public:
    virtual ~ChainView() = default;
    virtual types::Block currentBlock() const = 0;
    // A world state of the pool's own at `root`.
    virtual Result<std::unique_ptr<state::WorldState>> stateAt(const Hash& root) const = 0;
    virtual const types::ChainConfig& config() const = 0;
};

// The node's chain as the pool sees it. Does not own the chain, which must outlive the view.
class BlockchainView : public ChainView {
  public:
    explicit BlockchainView(const core::Blockchain& chain) : chain_(chain) {}
    types::Block currentBlock() const override { return chain_.currentBlock(); }
    Result<std::unique_ptr<state::WorldState>> stateAt(const Hash& root) const override {
        return chain_.stateAt(root);
    }
    const types::ChainConfig& config() const override { return chain_.config(); }

  private:
    const core::Blockchain& chain_;
};

}  // namespace ethlib::txpool
