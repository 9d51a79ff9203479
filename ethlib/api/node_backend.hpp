#pragma once
// NodeBackend: the JSON-RPC Backend of a running node, over the node's chain, transaction pool,
// event bus, pending-block provider and accounts.
//
//   NodeBackend::Parts parts{chain, pool, bus};
//   parts.pending = [&work] { return work.Pending(); };   // the block work state
//   parts.accounts = std::make_shared<KeyStoreAccounts>(manager, keyStore);
//   parts.config.networkId = ...;
//   auto backend = std::make_shared<NodeBackend>(std::move(parts));
//
// The chain, pool and bus are borrowed: they must outlive the backend and every service made on
// it (the node stops its JSON-RPC endpoints before it stops the Ethereum service).
//
// Without a pending provider, the pending block is the head block with its state.
//
// Thread safety: every member may be called from any thread; the parts do their own locking and
// the pending provider takes the work-state lock inside.

#include <functional>
#include <memory>
#include <utility>

#include "ethlib/api/backend.hpp"
#include "ethlib/core/blockchain.hpp"
#include "ethlib/txpool/tx_pool.hpp"

namespace ethlib::api {

// The pending block and a world state of the caller's own (the block work state's Pending()).
using PendingProvider =
    std::function<Result<std::pair<types::Block, std::unique_ptr<state::WorldState>>>()>;

class NodeBackend final : public Backend {
  public:
    struct Parts {
        core::Blockchain& chain;
        txpool::TxPool& pool;
        core::EventBus& bus;
        PendingProvider pending;                   // optional
        std::shared_ptr<AccountBackend> accounts;  // optional
        ApiConfig config;
    };

    explicit NodeBackend(Parts parts);

    const ApiConfig& config() const override { return p_.config; }
    const types::ChainConfig& chainConfig() const override { return p_.chain.config(); }

    types::Block currentBlock() const override { return p_.chain.currentBlock(); }
    std::shared_ptr<const types::Block> headBlock() const override { return p_.chain.headBlock(); }
    std::optional<types::Header> headerByNumber(uint64_t number) const override;
    std::optional<types::Header> headerByHash(const Hash& hash) const override;
    std::optional<types::Block> blockByNumber(uint64_t number) const override;
    std::optional<types::Block> blockByHash(const Hash& hash) const override;
    std::optional<uint256> totalDifficulty(const Hash& blockHash) const override;
    std::optional<std::vector<types::Receipt>> receipts(const Hash& blockHash) const override;
    std::optional<types::Receipt> receipt(const Hash& txHash, const TxLocation& loc) const override;
    std::optional<std::pair<types::Transaction, TxLocation>> transaction(
        const Hash& txHash) const override;
    Result<std::unique_ptr<state::WorldState>> stateAt(const Hash& root) const override;
    std::function<Hash(uint64_t)> ancestorHashes(const types::Header& parent) const override;
    std::optional<types::Bloom> rangeBloom(uint64_t level, uint64_t number) const override;
    Result<std::optional<Bytes>> preimage(const Hash& hash) const override;
    std::shared_ptr<state::StateDatabase> stateDatabase() const override;

    Result<PendingBlock> pending() const override;

    Status sendTransaction(const types::Transaction& tx) override;
    uint64_t poolNonce(const Address& sender) const override;
    std::optional<types::Transaction> poolTransaction(const Hash& hash) const override;
    txpool::TxPool::Content poolContent() const override;
    txpool::TxPool::Stats poolStats() const override;

    core::EventBus& events() override { return p_.bus; }
    AccountBackend* accounts() override { return p_.accounts.get(); }

    Result<std::string> importChain(const std::string& path) override;
    std::vector<BadBlock> badBlocks() const override;
    Status setHead(uint64_t number) override;
    Result<std::string> chaindbProperty(const std::string& property) const override;
    Status chaindbCompact() override;

  private:
    Parts p_;
};

}  // namespace ethlib::api
