#pragma once
// Blockchain: the chain of blocks kept in the chain database, its head, and the insertion of new
// blocks.
//
// A block enters the chain in one of two ways:
//   - insertBlock: a block built here (its transactions already run and its state committed by
//     the builder), with its receipts;
//   - importBlock: a whole block from elsewhere (a chain file, a test), which the chain runs itself
//     on its parent's state (BlockProcessor) before committing that state.
// Either way the header must meet the header rules against its parent (proof of work is not
// checked), the validator's body and state checks must pass, and the block is then written in one
// batch: header, body, total difficulty, receipts and, when it becomes canonical, the
// transaction entries, per-transaction receipts, log-bloom ranges, canonical hash and head
// markers. A block becomes the head when its total difficulty exceeds the head's; when it is not
// a child of the head, the canonical chain switches over to its branch.
//
// Thread-safety: inserts are serialised by insertMu_; the head is guarded by mu_ and read as a
// copy or a shared pointer; lookups read the recent-block caches (recentMu_, recentTxMu_) or the
// database, which is safe from any thread. A write that the database refuses while a block is
// stored leaves the stored chain and the head as they were, and is answered as an error.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "ethlib/base/bytes.hpp"
#include "ethlib/base/uint256.hpp"
#include "ethlib/core/block_processor.hpp"
#include "ethlib/core/block_validator.hpp"
#include "ethlib/kv/key_value_store.hpp"
#include "ethlib/kv/write_batch.hpp"
#include "ethlib/state/state_database.hpp"
#include "ethlib/state/world_state.hpp"
#include "ethlib/types/block.hpp"
#include "ethlib/types/bloom.hpp"
#include "ethlib/types/chain_config.hpp"
#include "ethlib/types/receipt.hpp"

namespace ethlib::core {

inline constexpr std::string_view kErrUnknownAncestor = "unknown ancestor";

class Blockchain {
  public:
    // Opens the chain in `kv`, whose genesis must be set up (setupGenesisBlock), and reads back
    // its head. The validator is the StandardValidator until replaced.
    static Result<std::unique_ptr<Blockchain>> open(std::shared_ptr<db::KeyValueStore> kv,
                                                    types::ChainConfig config);

    Blockchain(const Blockchain&) = delete;
    Blockchain& operator=(const Blockchain&) = delete;

    const types::ChainConfig& config() const { return config_; }
    db::KeyValueStore& store() const { return *kv_; }
    const std::shared_ptr<state::StateDatabase>& stateDatabase() const { return stateDb_; }

    // ---- head
    types::Block currentBlock() const;
    // The head without copying it: the block stays valid while held, whatever the chain does.
    std::shared_ptr<const types::Block> headBlock() const;
    // The head's number, without a lock.
    uint64_t headNumber() const { return headNumber_.load(std::memory_order_acquire); }
    uint256 currentTd() const;
    const types::Block& genesis() const { return genesis_; }
    // The world state at the head, and at any committed root.
    Result<std::unique_ptr<state::WorldState>> state() const;
    Result<std::unique_ptr<state::WorldState>> stateAt(const Hash& root) const;

    // ---- lookups (nullopt when absent; a database failure is logged and reads as absent)
    std::optional<Hash> canonicalHash(uint64_t number) const;
    std::optional<uint64_t> blockNumber(const Hash& hash) const;
    std::optional<types::Header> headerByHash(const Hash& hash) const;
    std::optional<types::Header> headerByNumber(uint64_t number) const;  // canonical
    std::optional<types::Block> blockByHash(const Hash& hash) const;
    std::optional<types::Block> blockByNumber(uint64_t number) const;  // canonical
    std::optional<uint256> tdByHash(const Hash& hash) const;
    std::optional<std::vector<types::Receipt>> receiptsByHash(const Hash& hash) const;
    bool hasBlock(const Hash& hash) const;

    // A transaction of one of the newest canonical blocks, with its block and receipt, read
    // without the database (what wallets poll right after sending). nullopt when the
    // transaction is older or unknown: the caller then reads the database.
    struct RecentTx {
        std::shared_ptr<const types::Block> block;
        std::shared_ptr<const std::vector<types::Receipt>> receipts;
        uint32_t index;
        const types::Transaction& tx() const { return block->transactions()[index]; }
        const types::Receipt& receipt() const { return (*receipts)[index]; }
    };
    std::optional<RecentTx> recentTransaction(const Hash& txHash) const;

    // The hashes of the ancestors of a block whose parent is `parent`, for BLOCKHASH: the hash at
    // number n < parent.number + 1, zero when unknown.
    std::function<Hash(uint64_t)> ancestorHashes(const types::Header& parent) const;

    // ---- validation
    void setValidator(std::shared_ptr<BlockValidator> validator);
    std::shared_ptr<BlockValidator> validator() const;
    // The header rules against the header's parent, which must be in the chain.
    Status verifyHeader(const types::Header& header) const;

    // ---- insertion
    // Inserts a block built on a block of this chain: its transactions ran on the parent's state,
    // giving `state` (already committed, so the block's state root is in the database),
    // `receipts` and `usedGas`. A block already in the chain is accepted as is.
    Status insertBlock(const types::Block& block, std::span<const types::Receipt> receipts,
                       state::WorldState& state, uint64_t usedGas);
    // Runs a whole block on its parent's state, checks it and inserts it. With `fullChecks` the
    // standard body and state checks apply whatever validator the chain holds (a chain file is
    // checked in full even on a node that takes its blocks as they come).
    Status importBlock(const types::Block& block, bool fullChecks = false);

    // ---- bad blocks: blocks refused by importBlock, newest last, at most kMaxBadBlocks
    static constexpr size_t kMaxBadBlocks = 10;
    struct BadBlock {
        types::Block block;
        std::string reason;
    };
    std::vector<BadBlock> badBlocks() const;

    // ---- rewinding
    // Makes the canonical block `number` the head: the canonical blocks above it, their
    // transaction and receipt entries and their canonical numbers are deleted, and the head
    // markers point at the new head. Errors: a number at or above the head, a missing block or
    // state.
    Status setHead(uint64_t number);

  private:
    Blockchain(std::shared_ptr<db::KeyValueStore> kv, types::ChainConfig config);

    // Header checks and body checks (under insertMu_). Sets `known` when the block is already
    // stored, and `parent` to its parent's header.
    Status checkBlock(const types::Block& block, bool& known, types::Header& parent,
                      BlockValidator& validator);
    void recordBadBlock(const types::Block& block, const std::string& reason);
    // Writes the block and, when it becomes the head, the canonical records (under insertMu_),
    // in one batch. A failed read or write leaves the stored chain and the head as they were.
    Status writeBlock(const types::Block& block, std::span<const types::Receipt> receipts,
                      const std::unordered_map<Hash, Bytes>& preimages);
    // Adds to `batch` the canonical switch from the current head's branch to the branch that ends
    // in `block`'s parent.
    Status reorganise(db::WriteBatch& batch, const types::Block& block,
                      std::map<Bytes, types::Bloom>& blooms);
    struct Head {
        Hash hash;
        uint64_t number;
        uint256 td;
    };
    Head head() const;
    // Logs a block that could not be written; the error to return.
    Error writeFailed(const Error& e) const;

    std::shared_ptr<db::KeyValueStore> kv_;
    std::shared_ptr<state::StateDatabase> stateDb_;
    const types::ChainConfig config_;
    BlockProcessor processor_;
    types::Block genesis_;

    // Recent blocks by hash, newest last: what clients read most (the head and the blocks just
    // before it) without a database read and decoding. Blocks are content-addressed, so an entry
    // stays right across reorganisations; setHead, which deletes blocks, empties it.
    static constexpr size_t kRecentBlocks = 64;
    std::shared_ptr<const types::Block> recent(const Hash& hash) const;
    void remember(std::shared_ptr<const types::Block> block) const;
    void forgetRecent() const;

    std::mutex insertMu_;  // held by insertBlock and importBlock for their whole run

    // Readers share the lock: every I/O thread looks here on every header or block lookup.
    mutable std::shared_mutex recentMu_;
    mutable std::deque<std::shared_ptr<const types::Block>> recent_;  // guarded by recentMu_
    mutable std::unordered_map<Hash, std::shared_ptr<const types::Block>>
        recentByHash_;  // guarded by recentMu_: the blocks of recent_

    // The transactions of the newest canonical blocks: consecutive blocks ending at the head,
    // added when a block extends the head, emptied before any write that takes blocks off the
    // canonical chain (a reorganisation or setHead), so an entry is never stale. Holds blocks
    // while they have at most kRecentTxs transactions together (and always the head).
    static constexpr size_t kRecentTxs = 8192;
    struct CanonicalBlock {
        std::shared_ptr<const types::Block> block;
        std::shared_ptr<const std::vector<types::Receipt>> receipts;
    };
    void indexCanonical(CanonicalBlock b);
    void forgetCanonical();
    mutable std::shared_mutex recentTxMu_;
    std::deque<CanonicalBlock> canonical_;          // guarded by recentTxMu_, newest last
    size_t canonicalTxs_ = 0;                       // guarded by recentTxMu_
    std::unordered_map<Hash, RecentTx> recentTxs_;  // guarded by recentTxMu_

    std::atomic<uint64_t> headNumber_{0};  // the number of current_, set with it
    std::atomic<uint64_t> headGen_{0};     // the generation of current_, set with it

    mutable std::mutex mu_;
    std::shared_ptr<const types::Block> current_;  // guarded by mu_
    uint256 currentTd_;                            // guarded by mu_
    std::shared_ptr<BlockValidator> validator_;    // guarded by mu_
    std::vector<BadBlock> badBlocks_;              // guarded by mu_
};

// A node's start on its chain database: refuses a database of another layout version (and
// stores this one on a new database), sets up the genesis (the main network's on an empty
// database, the stored one otherwise), logs "Initialised chain configuration" and opens the chain
// at its stored head.
Result<std::unique_ptr<Blockchain>> openNodeChain(std::shared_ptr<db::KeyValueStore> kv);

}  // namespace ethlib::core
