/*
 * Keeps a block chain in a key-value store. Opening it finds the genesis and the last head;
 * lookups read blocks, headers, receipts and total difficulty by hash or by canonical number.
 * Inserts go through checkBlock (header and body), then validateState on the executed state, then
 * writeBlock. writeBlock moves the head when the total difficulty wins and calls reorganise when
 * the new head does not extend the old one. The head sits under mu_, inserts and rewinds run one
 * at a time under insertMu_, and the recent-block and recent-transaction caches have their own
 * locks.
 */
#include "ethlib/core/blockchain.hpp"

#include <algorithm>
#include <unordered_set>

#include "common/metrics.hpp"
#include "ethlib/core/chain_config_json.hpp"
#include "ethlib/core/genesis.hpp"
#include "ethlib/core/header_verifier.hpp"
#include "ethlib/db/chain_db.hpp"
#include "log/root.hpp"

namespace ethlib::core {

namespace {

// Generations of chain heads, counted across every chain of the process (see headBlock).
std::atomic<uint64_t> gHeadGenerations{0};
// Returns values from 1 upward, so 0 means no head has been published yet.
uint64_t nextHeadGeneration() {
    return gHeadGenerations.fetch_add(1, std::memory_order_relaxed) + 1;
}

// A read's value, or nullopt after logging a database failure.
template <class T>
std::optional<T> orLog(Result<std::optional<T>> r, std::string_view what) {
    // A failed read is logged and becomes nullopt, so callers see a database failure the same way
    // as a missing entry.
    if (!r) {
        brivane::log::error("Failed to read chain database", "what", std::string(what), "err",
                            r.error());
        return std::nullopt;
    }
    return std::move(*r);
}

}  // namespace

Blockchain::Blockchain(std::shared_ptr<db::KeyValueStore> kv, types::ChainConfig config)
    : kv_(std::move(kv)),
      stateDb_(std::make_shared<state::StateDatabase>(kv_)),
      config_(std::move(config)),
      processor_(config_) {}

Result<std::unique_ptr<Blockchain>> Blockchain::open(std::shared_ptr<db::KeyValueStore> kv,
                                                     types::ChainConfig config) {
    // The chain is heap-allocated before any field is filled, so its address is fixed; the
    // validator built below keeps a reference to it.
    std::unique_ptr<Blockchain> chain(new Blockchain(std::move(kv), std::move(config)));
    const db::KeyValueStore& store = *chain->kv_;

    // The genesis is the canonical block at number 0; opening fails without it.
    auto genesisHash = db::readCanonicalHash(store, 0);
    if (!genesisHash) return genesisHash.error();
    if (!*genesisHash) return Error("no genesis block in the chain database");
    auto genesis = db::readBlock(store, **genesisHash, 0);
    if (!genesis) return genesis.error();
    if (!*genesis) return Error("genesis block missing from the chain database");
    chain->genesis_ = std::move(**genesis);

    // The head as the last run left it, or the genesis when the markers are gone.
    std::optional<types::Block> head;
    std::optional<uint256> td;
    auto headHash = db::readHeadBlockHash(store);
    if (!headHash) return headHash.error();
    if (*headHash) {
        // The head is used only when the store maps its hash to a number and holds both the block
        // and its total difficulty. Otherwise the chain falls back to the genesis.
        if (auto n = chain->blockNumber(**headHash)) {
            head = chain->blockByHash(**headHash);
            td = chain->tdByHash(**headHash);
        }
    }
    if (!head || !td) {
        brivane::log::warn("Head block missing, resetting chain", "hash",
                           headHash->value_or(Hash{}));
        head = chain->genesis_;
        td = chain->tdByHash(chain->genesis_.hash());
        if (!td) return Error("total difficulty of the genesis block missing");
    }
    // Opening the head's state confirms it exists; the opened state itself is dropped.
    if (auto st = chain->stateAt(head->header().stateRoot); !st)
        return Error("state of the head block missing: " + st.error().text());

    chain->current_ = std::make_shared<const types::Block>(std::move(*head));
    chain->currentTd_ = *td;
    chain->headNumber_.store(chain->current_->number(), std::memory_order_release);
    // The first generation is published here, which enables the lock-free path in headBlock.
    chain->headGen_.store(nextHeadGeneration(), std::memory_order_release);
    chain->validator_ = std::make_shared<StandardValidator>(*chain);
    chain->remember(chain->current_);
    brivane::log::info("Loaded most recent local full block", "number", chain->current_->number(),
                       "hash", chain->current_->hash(), "td", chain->currentTd_);
    return chain;
}

// ---------------------------------------------------------------- head

types::Block Blockchain::currentBlock() const {
    return *headBlock();
}

std::shared_ptr<const types::Block> Blockchain::headBlock() const {
    // Every I/O thread asks for the head on most calls. Each thread keeps the head it saw last
    // with its generation, unique among all chains of the process: while the head stays, the
    // answer takes no lock.
    struct Seen {
        uint64_t gen = 0;
        std::shared_ptr<const types::Block> block;
    };
    thread_local Seen seen;
    // The zero check keeps a thread's initial record, whose gen is 0, from matching a chain that
    // has not yet published a head.
    if (uint64_t gen = headGen_.load(std::memory_order_acquire); gen != 0 && gen == seen.gen)
        return seen.block;
    std::lock_guard lock(mu_);
    // Under mu_ the generation and current_ are read together; writeBlock and setHead change both
    // while holding mu_.
    seen.gen = headGen_.load(std::memory_order_relaxed);
    seen.block = current_;
    return current_;
}

Blockchain::Head Blockchain::head() const {
    std::lock_guard lock(mu_);
    // Hash, number and total difficulty are read under one lock, so they all describe the same
    // head.
    return Head{current_->hash(), current_->number(), currentTd_};
}

uint256 Blockchain::currentTd() const {
    std::lock_guard lock(mu_);
    return currentTd_;
}

Result<std::unique_ptr<state::WorldState>> Blockchain::state() const {
    // Opens the head's state root afresh on each call.
    return stateAt(headBlock()->header().stateRoot);
}

Result<std::unique_ptr<state::WorldState>> Blockchain::stateAt(const Hash& root) const {
    return state::WorldState::open(stateDb_, root);
}

// ---------------------------------------------------------------- lookups

std::optional<Hash> Blockchain::canonicalHash(uint64_t number) const {
    return orLog(db::readCanonicalHash(*kv_, number), "canonical hash");
}

std::optional<uint64_t> Blockchain::blockNumber(const Hash& hash) const {
    return orLog(db::readHeaderNumber(*kv_, hash), "block number");
}

std::optional<types::Header> Blockchain::headerByHash(const Hash& hash) const {
    // The recent-block cache is tried first. Otherwise the hash is mapped to its number, which the
    // header read takes along with the hash.
    if (auto b = recent(hash)) return b->header();
    auto n = blockNumber(hash);
    if (!n) return std::nullopt;
    return orLog(db::readHeader(*kv_, hash, *n), "header");
}

std::optional<types::Header> Blockchain::headerByNumber(uint64_t number) const {
    // Goes through the canonical number-to-hash mapping, so a side-branch block at that number is
    // never returned.
    auto h = canonicalHash(number);
    if (!h) return std::nullopt;
    if (auto b = recent(*h)) return b->header();
    return orLog(db::readHeader(*kv_, *h, number), "header");
}

std::optional<types::Block> Blockchain::blockByHash(const Hash& hash) const {
    if (auto b = recent(hash)) return *b;
    auto n = blockNumber(hash);
    if (!n) return std::nullopt;
    return orLog(db::readBlock(*kv_, hash, *n), "block");
}

std::optional<types::Block> Blockchain::blockByNumber(uint64_t number) const {
    auto h = canonicalHash(number);
    if (!h) return std::nullopt;
    if (auto b = recent(*h)) return *b;
    return orLog(db::readBlock(*kv_, *h, number), "block");
}

std::shared_ptr<const types::Block> Blockchain::recent(const Hash& hash) const {
    std::shared_lock lock(recentMu_);
    auto it = recentByHash_.find(hash);
    return it == recentByHash_.end() ? nullptr : it->second;
}

void Blockchain::remember(std::shared_ptr<const types::Block> block) const {
    std::unique_lock lock(recentMu_);
    // A block already cached keeps its place; it is not moved to the back.
    if (!recentByHash_.emplace(block->hash(), block).second) return;  // already here
    // At kRecentBlocks entries the oldest inserted block is evicted, first in, first out.
    if (recent_.size() == kRecentBlocks) {
        recentByHash_.erase(recent_.front()->hash());
        recent_.pop_front();
    }
    recent_.push_back(std::move(block));
}

void Blockchain::forgetRecent() const {
    std::unique_lock lock(recentMu_);
    recent_.clear();
    recentByHash_.clear();
}

std::optional<Blockchain::RecentTx> Blockchain::recentTransaction(const Hash& txHash) const {
    std::shared_lock lock(recentTxMu_);
    auto it = recentTxs_.find(txHash);
    if (it == recentTxs_.end()) return std::nullopt;
    return it->second;
}

void Blockchain::indexCanonical(CanonicalBlock b) {
    const auto& txs = b.block->transactions();
    if (b.receipts->size() != txs.size()) return;  // not a block's full receipts: leave it out
    std::unique_lock lock(recentTxMu_);
    for (uint32_t i = 0; i < txs.size(); ++i)
        recentTxs_.insert_or_assign(txs[i].hash(), RecentTx{b.block, b.receipts, i});
    canonicalTxs_ += txs.size();
    canonical_.push_back(std::move(b));
    // Whole blocks are dropped from the front while the count exceeds kRecentTxs, but the newest
    // block always stays, even when it alone holds more.
    while (canonical_.size() > 1 && canonicalTxs_ > kRecentTxs) {
        const CanonicalBlock& old = canonical_.front();
        for (const auto& tx : old.block->transactions()) {
            // The same transaction may sit in a newer block too (a replayed legacy transaction):
            // only the entry of this block goes.
            auto it = recentTxs_.find(tx.hash());
            if (it != recentTxs_.end() && it->second.block == old.block) recentTxs_.erase(it);
        }
        canonicalTxs_ -= old.block->transactions().size();
        canonical_.pop_front();
    }
}

void Blockchain::forgetCanonical() {
    std::unique_lock lock(recentTxMu_);
    canonical_.clear();
    canonicalTxs_ = 0;
    recentTxs_.clear();
}

std::optional<uint256> Blockchain::tdByHash(const Hash& hash) const {
    auto n = blockNumber(hash);
    if (!n) return std::nullopt;
    return orLog(db::readTd(*kv_, hash, *n), "total difficulty");
}

std::optional<std::vector<types::Receipt>> Blockchain::receiptsByHash(const Hash& hash) const {
    auto n = blockNumber(hash);
    if (!n) return std::nullopt;
    return orLog(db::readReceipts(*kv_, hash, *n), "receipts");
}

bool Blockchain::hasBlock(const Hash& hash) const {
    auto n = blockNumber(hash);
    if (!n) return false;
    auto has = kv_->has(db::keys::body(*n, hash));
    return has && *has;
}

std::function<Hash(uint64_t)> Blockchain::ancestorHashes(const types::Header& parent) const {
    // On the canonical branch every ancestor is one canonical lookup away; on a side branch the
    // parent links are followed (and remembered) down to the number asked for.
    struct Walk {
        const Blockchain* chain;
        bool canonical;
        std::vector<Hash> hashes;  // hashes[i]: the ancestor at parent.number - i
        Hash nextParent;           // parent hash of the oldest ancestor walked so far
        uint64_t top;
    };
    auto w = std::make_shared<Walk>();
    w->chain = this;
    w->top = parent.number;
    const Hash parentHash = parent.hash();
    // Whether the parent is canonical is decided once, when the function is built.
    w->canonical = canonicalHash(parent.number) == parentHash;
    w->hashes.push_back(parentHash);
    w->nextParent = parent.parentHash;
    // Copies of the returned function share the walk through a shared pointer, so they reuse
    // hashes already found. Numbers above the parent, and ancestors that cannot be found, give the
    // zero hash.
    return [w](uint64_t n) -> Hash {
        if (n > w->top) return Hash{};
        if (w->canonical) return w->chain->canonicalHash(n).value_or(Hash{});
        // Example: parent 100 on a side branch, asked for 97. The depth is 3, so three headers are
        // loaded to push the hashes of 99, 98 and 97. A later call for 98 reads hashes[2] with no
        // load.
        const uint64_t depth = w->top - n;
        while (w->hashes.size() <= depth) {
            auto h = w->chain->headerByHash(w->nextParent);
            if (!h) return Hash{};
            w->hashes.push_back(w->nextParent);
            w->nextParent = h->parentHash;
        }
        return w->hashes[depth];
    };
}

// ---------------------------------------------------------------- validation

void Blockchain::setValidator(std::shared_ptr<BlockValidator> validator) {
    std::lock_guard lock(mu_);
    validator_ = std::move(validator);
}

std::shared_ptr<BlockValidator> Blockchain::validator() const {
    std::lock_guard lock(mu_);
    return validator_;
}

Status Blockchain::verifyHeader(const types::Header& header) const {
    auto parent = headerByHash(header.parentHash);
    // A parent that exists but is not exactly one below the header is reported the same way as a
    // missing one.
    if (!parent || parent->number + 1 != header.number)
        return Error(std::string(kErrUnknownAncestor));
    return core::verifyHeader(config_, header, *parent);
}

Status Blockchain::checkBlock(const types::Block& block, bool& known, types::Header& parent,
                              BlockValidator& validator) {
    // A block already stored is accepted without checks; known tells the caller to stop, and
    // parent is left as it was.
    known = hasBlock(block.hash());
    if (known) return {};
    auto p = headerByHash(block.parentHash());
    if (!p || p->number + 1 != block.number()) return Error(std::string(kErrUnknownAncestor));
    parent = std::move(*p);
    if (auto st = core::verifyHeader(config_, block.header(), parent); !st) return st;
    // Body checks run only after the header passes against its parent.
    return validator.validateBody(block);
}

// ---------------------------------------------------------------- insertion

Status Blockchain::insertBlock(const types::Block& block, std::span<const types::Receipt> receipts,
                               state::WorldState& state, uint64_t usedGas) {
    // The caller has already run the block: state is its result, and only the checks and the write
    // remain here.
    std::lock_guard lock(insertMu_);
    static auto& timer = brivane::metrics::timer("chain/inserts");
    brivane::metrics::ScopedTimer timed(timer);
    bool known = false;
    types::Header parent;
    // The validator is taken once, so a replacement installed midway cannot split one insert
    // across two validators.
    const std::shared_ptr<BlockValidator> v = validator();
    if (auto st = checkBlock(block, known, parent, *v); !st) return st;
    if (known) return {};
    if (auto st = v->validateState(block, parent, state, receipts, usedGas); !st) return st;
    return writeBlock(block, receipts, state.preimages());
}

Status Blockchain::importBlock(const types::Block& block, bool fullChecks) {
    std::lock_guard lock(insertMu_);
    static auto& timer = brivane::metrics::timer("chain/imports");
    brivane::metrics::ScopedTimer timed(timer);
    // With full checks a fresh standard validator is used, whatever validator is installed.
    const std::shared_ptr<BlockValidator> v =
        fullChecks ? std::make_shared<StandardValidator>(*this) : validator();
    // Check, execution and validation failures are recorded as bad blocks before they are
    // returned. Store failures, such as a missing parent state, are returned without a record.
    auto refuse = [&](Status st) {
        recordBadBlock(block, st.error().text());
        return st;
    };
    bool known = false;
    types::Header parent;
    if (auto st = checkBlock(block, known, parent, *v); !st) {
        if (st.error().text() == kErrUnknownAncestor) return st;  // not bad: only out of place
        return refuse(st);
    }
    if (known) return {};

    auto opened = stateAt(parent.stateRoot);
    if (!opened) return opened.error();
    state::WorldState& state = **opened;
    // Transactions run on the parent's state, with ancestor hashes resolved along the parent's own
    // branch.
    auto result = processor_.process(block, state, ancestorHashes(parent));
    if (!result) return refuse(result.error());
    // A state read that failed during execution is returned as it is, not counted against the
    // block.
    if (state.error()) return *state.error();
    if (auto st = v->validateState(block, parent, state, result->receipts, result->usedGas); !st)
        return refuse(st);
    // The state is committed before the block is written.
    auto root = state.commit(config_.isEIP158(block.number()));
    if (!root) return root.error();
    return writeBlock(block, result->receipts, state.preimages());
}

void Blockchain::recordBadBlock(const types::Block& block, const std::string& reason) {
    std::lock_guard lk(mu_);
    const Hash hash = block.hash();
    // A block already recorded keeps its first reason; at kMaxBadBlocks the oldest record is
    // dropped.
    for (const BadBlock& b : badBlocks_)
        if (b.block.hash() == hash) return;
    if (badBlocks_.size() == kMaxBadBlocks) badBlocks_.erase(badBlocks_.begin());
    badBlocks_.push_back({block, reason});
}

std::vector<Blockchain::BadBlock> Blockchain::badBlocks() const {
    std::lock_guard lk(mu_);
    return badBlocks_;
}

// Rewinds only backwards: a number at or above the head is refused. The target's block, total
// difficulty and state must all be present before anything is deleted.
Status Blockchain::setHead(uint64_t number) {
    std::lock_guard lock(insertMu_);
    const Head current = head();
    if (number >= current.number)
        return Error("cannot rewind to #" + std::to_string(number) + ": the head is #" +
                     std::to_string(current.number));
    auto target = blockByNumber(number);
    if (!target) return Error("block #" + std::to_string(number) + " not found");
    auto td = tdByHash(target->hash());
    if (!td) return Error("total difficulty of block #" + std::to_string(number) + " missing");
    if (auto st = stateAt(target->header().stateRoot); !st)
        return Error("state of block #" + std::to_string(number) +
                     " missing: " + st.error().text());

    db::WriteBatch batch;
    // Example: head 12, rewind to 10. In one batch, blocks 11 and 12 lose their transaction and
    // receipt entries, header, body, total difficulty, receipts, number mapping and canonical
    // hash.
    for (uint64_t n = number + 1; n <= current.number; ++n) {
        auto block = blockByNumber(n);
        if (!block) continue;
        const Hash hash = block->hash();
        for (const auto& tx : block->transactions()) {
            db::deleteTxLookupEntries(batch, tx.hash());
            db::deleteReceiptEntry(batch, tx.hash());
        }
        // The block itself goes too, so that it can be inserted again later.
        batch.del(db::keys::header(n, hash));
        batch.del(db::keys::body(n, hash));
        batch.del(db::keys::td(n, hash));
        batch.del(db::keys::receipts(n, hash));
        // Deleting the number mapping makes hasBlock false for this hash, so checkBlock will not
        // treat the block as known.
        batch.del(db::keys::number(hash));
        db::deleteCanonicalHash(batch, n);
    }
    const Hash hash = target->hash();
    db::writeHeadBlockHash(batch, hash);
    forgetCanonical();  // before the write: no reader may find a deleted transaction there
    db::writeHeadHeaderHash(batch, hash);
    db::writeHeadFastBlockHash(batch, hash);
    if (auto st = kv_->write(batch); !st) return st;
    forgetRecent();  // it may hold the blocks just deleted
    {
        // The head changes only after the batch is written. It changes under mu_ with a new
        // generation, so threads drop their cached head.
        std::lock_guard lk(mu_);
        current_ = std::make_shared<const types::Block>(std::move(*target));
        currentTd_ = *td;
        headNumber_.store(current_->number(), std::memory_order_release);
        headGen_.store(nextHeadGeneration(), std::memory_order_release);
    }
    brivane::log::warn("Rewound the chain", "number", number, "hash", hash, "dropped",
                       current.number - number);
    return {};
}

Status Blockchain::writeBlock(const types::Block& block, std::span<const types::Receipt> receipts,
                              const std::unordered_map<Hash, Bytes>& preimages) {
    const Hash hash = block.hash();
    const uint64_t number = block.number();
    auto parentTd = tdByHash(block.parentHash());
    // A block is written only when its parent's total difficulty is stored; otherwise it fails
    // before anything is batched.
    if (!parentTd) return writeFailed(Error("total difficulty of the parent block missing"));
    // Saturating: a sum past 256 bits would otherwise make the heaviest branch look light.
    uint256 td = *parentTd + block.header().difficulty;
    if (td < *parentTd) td = ~uint256(0);

    static auto& blocks = brivane::metrics::counter("chain/blocks");
    static auto& txs = brivane::metrics::counter("chain/transactions");
    blocks.inc();
    txs.inc(block.transactions().size());

    // The batch of the thread's previous block, emptied: its memory is reused.
    thread_local db::WriteBatch batch;
    // Emptied first, since the same thread's previous write left its contents there.
    batch.clearAndTrim();
    db::writeTd(batch, hash, number, td);
    db::writeBlock(batch, block);
    db::writeReceipts(batch, hash, number, receipts);
    db::writePreimages(batch, preimages);

    // head() is read once; insertMu_, held by both callers, keeps the head from changing until the
    // write.
    const Head current = head();
    // After the main network's merge the difficulty is 0 and no longer picks the head: the
    // newest block imported on it does (its consensus engine chose it).
    const types::Header& h = block.header();
    const bool postMerge = config_.mainnetConsensus && config_.isParis(h.number, h.time);
    // Example: after the merge a block adds difficulty 0, so a child of the head ties with it and
    // still becomes head. Before the merge, or under this chain's own rule, a tie leaves the
    // current head in place.
    const bool becomesHead = td > current.td || (postMerge && td == current.td);
    if (becomesHead) {
        std::map<Bytes, types::Bloom> blooms;
        // Only a block whose parent is not the current head needs the branch below it rewritten as
        // canonical.
        if (block.parentHash() != current.hash) {
            if (auto st = reorganise(batch, block, blooms); !st) return st;
            forgetCanonical();  // the blocks it holds may be leaving the canonical chain
        }
        // Canonical numbers above the new head belong to the branch it replaces.
        for (uint64_t n = number + 1; n <= current.number; ++n) db::deleteCanonicalHash(batch, n);
        db::writeCanonicalHash(batch, number, hash);
        db::writeTxLookupEntries(batch, block);
        db::writeReceiptEntries(batch, receipts);
        // Receives the same blooms map that reorganise filled.
        if (auto st = db::writeMipmapBlooms(*kv_, batch, number, receipts, &blooms); !st)
            return writeFailed(st.error());
        db::writeHeadHeaderHash(batch, hash);
        db::writeHeadBlockHash(batch, hash);
        db::writeHeadFastBlockHash(batch, hash);
    }
    // One write stores the block and, when it becomes head, every canonical and head marker with
    // it.
    if (auto st = kv_->write(batch); !st) return writeFailed(st.error());

    // The caches and the head change only after the write succeeded; a failed write leaves them as
    // they were.
    auto stored = std::make_shared<const types::Block>(block);
    remember(stored);
    if (becomesHead) {
        // The receipts are copied into shared storage so the transaction index can keep them.
        indexCanonical({stored, std::make_shared<const std::vector<types::Receipt>>(
                                    receipts.begin(), receipts.end())});
        std::lock_guard lock(mu_);
        current_ = std::move(stored);
        currentTd_ = td;
        headNumber_.store(current_->number(), std::memory_order_release);
        headGen_.store(nextHeadGeneration(), std::memory_order_release);
    } else {
        brivane::log::debug("Inserted forked block", "number", number, "hash", hash, "td", td);
    }
    return {};
}

// Adds to the caller's batch the canonical entries for the branch leading to block; the caller
// writes the block's own entries.
Status Blockchain::reorganise(db::WriteBatch& batch, const types::Block& block,
                              std::map<Bytes, types::Bloom>& blooms) {
    // The new branch from the block's parent down to the first canonical block.
    std::vector<types::Block> added;
    types::Header cursor = block.header();
    // Walks parents until one is canonical: that one is the common ancestor. The blocks passed on
    // the way form the new branch, collected newest first and then reversed.
    for (;;) {
        auto parent = blockByHash(cursor.parentHash);
        if (!parent) return writeFailed(Error("ancestor of a new head block missing"));
        if (canonicalHash(parent->number()) == parent->hash()) {
            cursor = parent->header();
            break;
        }
        cursor = parent->header();
        added.push_back(std::move(*parent));
    }
    const uint64_t ancestor = cursor.number;
    std::reverse(added.begin(), added.end());

    // Transactions of the old branch that the new one does not carry lose their entries.
    std::unordered_set<Hash> kept;
    for (const auto& b : added)
        for (const auto& tx : b.transactions()) kept.insert(tx.hash());
    // Example: canonical 9 and 10 (head), and a new block 11 on 10' whose parent is 9. Then added
    // is [10'], the ancestor is 9, block 10 is dropped, and the log counts 1 dropped and 2 added.
    for (const auto& tx : block.transactions()) kept.insert(tx.hash());
    const uint64_t oldHead = head().number;
    size_t dropped = 0;
    for (uint64_t n = ancestor + 1; n <= oldHead; ++n) {
        auto old = blockByNumber(n);
        if (!old) continue;
        ++dropped;
        for (const auto& tx : old->transactions()) {
            const Hash h = tx.hash();
            if (kept.count(h)) continue;
            db::deleteTxLookupEntries(batch, h);
            db::deleteReceiptEntry(batch, h);
        }
    }

    for (const auto& b : added) {
        // Receipts are read back from the store; a block without stored receipts gets an empty
        // list.
        auto receipts = receiptsByHash(b.hash()).value_or(std::vector<types::Receipt>{});
        db::writeCanonicalHash(batch, b.number(), b.hash());
        db::writeTxLookupEntries(batch, b);
        db::writeReceiptEntries(batch, receipts);
        if (auto st = db::writeMipmapBlooms(*kv_, batch, b.number(), receipts, &blooms); !st)
            return writeFailed(st.error());
    }
    brivane::log::info("Chain split detected", "number", ancestor, "drop", dropped, "add",
                       added.size() + 1);
    return {};
}

// Logs the cause and returns it with a prefix, so every write failure reads the same to callers.
Error Blockchain::writeFailed(const Error& e) const {
    brivane::log::error("Failed to write block into the chain database", "err", e);
    return Error("failed to write block: " + e.text());
}

Result<std::unique_ptr<Blockchain>> openNodeChain(std::shared_ptr<db::KeyValueStore> kv) {
    // The database version is checked before anything else. setupGenesisBlock gets no genesis of
    // its own and returns the configuration the chain opens with.
    if (auto st = db::checkDatabaseVersion(*kv); !st) return st.error();
    auto setup = setupGenesisBlock(kv, nullptr);
    if (!setup) return setup.error();
    brivane::log::info("Initialised chain configuration", "config",
                       encodeChainConfigJson(setup->config));
    return Blockchain::open(std::move(kv), setup->config);
}

}  // namespace ethlib::core
