#pragma once
// Backend: everything the JSON-RPC namespaces read and do, behind one interface so that the
// services can be tested with fakes. The node's implementation is NodeBackend
// (node_backend.hpp), over its chain, transaction pool, event bus, pending-block provider and
// accounts.
//
//   - the chain: canonical lookups by number and hash, receipts, transaction positions, world
//     states at a root, and the log-bloom index;
//   - the pending block: the block under construction with a world state of the caller's own;
//   - the transaction pool: submitting, the next nonce of a sender, the pool's content;
//   - the event bus that filters and subscriptions follow;
//   - the accounts (possibly none) and the node's settings.
//
// Implementations are safe to call from any thread; world states handed out belong to the
// caller.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "ethlib/api/account_backend.hpp"
#include "ethlib/api/encoding.hpp"
#include "ethlib/api/marshal.hpp"
#include "ethlib/base/bytes.hpp"
#include "ethlib/base/uint256.hpp"
#include "ethlib/core/event_bus.hpp"
#include "ethlib/state/state_database.hpp"
#include "ethlib/state/world_state.hpp"
#include "ethlib/txpool/tx_pool.hpp"
#include "ethlib/types/block.hpp"
#include "ethlib/types/bloom.hpp"
#include "ethlib/types/chain_config.hpp"
#include "ethlib/types/receipt.hpp"

namespace ethlib::api {

// The node's settings that the namespaces answer with or act by.
struct ApiConfig {
    uint64_t networkId = 1;
    // The node's gas price in wei (--gasprice): what the gas-price oracle suggests while the
    // recent blocks hold no transactions.
    uint256 gasPrice = uint256(18'000'000'000ull);
    uint64_t gpoBlocks = 10;      // --gpoblocks: recent blocks the oracle looks at
    uint64_t gpoPercentile = 50;  // --gpopercentile
    // The address that receives block rewards and fees (eth_coinbase).
    Address etherbase;
    // The most gas eth_call and eth_estimateGas run a message with.
    uint64_t rpcGasCap = 50'000'000;
    // The longest one eth_call or eth_estimateGas may run (wall time; 0: no limit). Past it the
    // call fails with "execution aborted (timeout = 5s)".
    std::chrono::milliseconds rpcEVMTimeout{5000};
    // --vmdebug: the EVM records SHA3 preimages (eth_call keeps that setting).
    bool enablePreimageRecording = false;
};

// A block the chain refused, with why.
struct BadBlock {
    types::Block block;
    std::string reason;
};

// The block under construction and a world state of the caller's own after its transactions.
struct PendingBlock {
    types::Block block;
    std::unique_ptr<state::WorldState> state;
};

class Backend {
  public:
    virtual ~Backend() = default;

    virtual const ApiConfig& config() const = 0;
    virtual const types::ChainConfig& chainConfig() const = 0;

    // ---- the canonical chain
    virtual types::Block currentBlock() const = 0;
    // The head without a copy of its transactions, for the calls that read only a field or two.
    virtual std::shared_ptr<const types::Block> headBlock() const {
        return std::make_shared<const types::Block>(currentBlock());
    }
    virtual std::optional<types::Header> headerByNumber(uint64_t number) const = 0;
    virtual std::optional<types::Header> headerByHash(const Hash& hash) const = 0;
    virtual std::optional<types::Block> blockByNumber(uint64_t number) const = 0;
    virtual std::optional<types::Block> blockByHash(const Hash& hash) const = 0;
    virtual std::optional<uint256> totalDifficulty(const Hash& blockHash) const = 0;
    virtual std::optional<std::vector<types::Receipt>> receipts(const Hash& blockHash) const = 0;
    // A transaction of the canonical chain and where it lies.
    virtual std::optional<std::pair<types::Transaction, TxLocation>> transaction(
        const Hash& txHash) const = 0;
    // The receipt of a transaction of the canonical chain at `loc` (as transaction() found it).
    // The default takes it from its block's receipts; a backend with receipts stored per
    // transaction reads only the one.
    virtual std::optional<types::Receipt> receipt(const Hash& txHash, const TxLocation& loc) const {
        (void)txHash;
        if (!loc.blockHash) return std::nullopt;
        auto all = receipts(*loc.blockHash);
        if (!all || loc.index >= all->size()) return std::nullopt;
        return std::move((*all)[loc.index]);
    }
    // A world state of the caller's own at a committed root.
    virtual Result<std::unique_ptr<state::WorldState>> stateAt(const Hash& root) const = 0;
    // The hashes of the blocks before a child of `parent` (for BLOCKHASH).
    virtual std::function<Hash(uint64_t)> ancestorHashes(const types::Header& parent) const = 0;
    // The OR of the log blooms of the blocks in the range of `level` blocks (one of the chain
    // database's bloom levels) that holds `number`; nullopt when the index has no entry.
    virtual std::optional<types::Bloom> rangeBloom(uint64_t level, uint64_t number) const = 0;
    // The preimage of a hash the node recorded (trie paths, SHA3 inputs with --vmdebug).
    virtual Result<std::optional<Bytes>> preimage(const Hash& hash) const = 0;
    // The database of world states (dumps and storage ranges walk its tries).
    virtual std::shared_ptr<state::StateDatabase> stateDatabase() const = 0;

    // ---- the pending block
    virtual Result<PendingBlock> pending() const = 0;

    // ---- the transaction pool
    // Adds a transaction sent to this node (a local one).
    virtual Status sendTransaction(const types::Transaction& tx) = 0;
    // The nonce the sender's next transaction should carry, counting its pooled ones.
    virtual uint64_t poolNonce(const Address& sender) const = 0;
    virtual std::optional<types::Transaction> poolTransaction(const Hash& hash) const = 0;
    virtual txpool::TxPool::Content poolContent() const = 0;
    virtual txpool::TxPool::Stats poolStats() const = 0;

    // ---- events
    virtual core::EventBus& events() = 0;

    // ---- accounts; null when the node has none
    virtual AccountBackend* accounts() = 0;

    // ---- chain administration. A backend without a chain of its own answers each with an
    // error (the defaults).
    // Imports a chain file (RLP blocks one after another), checking every block in full; the
    // text reports what was done.
    virtual Result<std::string> importChain(const std::string& path);
    // Blocks the chain refused, oldest first.
    virtual std::vector<BadBlock> badBlocks() const { return {}; }
    // Rewinds the canonical chain to block `number`.
    virtual Status setHead(uint64_t number);
    // The chain database's property report and full compaction (LevelDB).
    virtual Result<std::string> chaindbProperty(const std::string& property) const;
    virtual Status chaindbCompact();
};

// ---------------------------------------------------------------- lookups by number or tag

// The header of the named block: a canonical number, the head ("latest"), the genesis
// ("earliest") or the pending block; nullopt when there is no such block.
std::optional<types::Header> headerByNumber(const Backend& b, const BlockNumber& n);
std::optional<types::Block> blockByNumber(const Backend& b, const BlockNumber& n);

// The header of the named block and a world state of the caller's own after it. Errors: "block
// not found" (-32000 for the caller) and failures to open the state.
struct StateAndHeader {
    types::Header header;
    std::unique_ptr<state::WorldState> state;
};
Result<StateAndHeader> stateAndHeaderByNumber(const Backend& b, const BlockNumber& n);
Result<StateAndHeader> stateAndHeaderByHash(const Backend& b, const Hash& hash);

}  // namespace ethlib::api
