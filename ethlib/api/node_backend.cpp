/*
 * Implements the JSON-RPC Backend by forwarding to the borrowed chain, pool and event bus.
 * Transaction and receipt lookups try the chain's recent transactions first, then the database's
 * lookup entries and stored receipts, and for receipts finally the base Backend. orWarn turns
 * database failures along the way into absent values after logging a warning. The pending block
 * comes from the provider when one is set, else from the head block and its state. importChain and
 * setHead announce the new head on the bus's chainHead channel, and the chaindb methods work only
 * when the chain store is a LevelDbStore.
 */
#include "ethlib/api/node_backend.hpp"

#include "ethlib/core/chain_import.hpp"
#include "ethlib/kv/leveldb_store.hpp"

#include "ethlib/db/chain_db.hpp"
#include "log/root.hpp"

namespace ethlib::api {

namespace {

// A database failure during a lookup reads as "absent", after a warning.
template <class T>
std::optional<T> orWarn(Result<std::optional<T>> r, const char* what) {
    // Only a read error is logged. A successful read that finds nothing passes through as nullopt
    // with no warning.
    if (!r) {
        brivane::log::warn("Failed to read from the chain database", "what", what, "err",
                           r.error());
        return std::nullopt;
    }
    return std::move(*r);
}

}  // namespace

NodeBackend::NodeBackend(Parts parts) : p_(std::move(parts)) {}

std::optional<types::Header> NodeBackend::headerByNumber(uint64_t number) const {
    return p_.chain.headerByNumber(number);
}

std::optional<types::Header> NodeBackend::headerByHash(const Hash& hash) const {
    return p_.chain.headerByHash(hash);
}

std::optional<types::Block> NodeBackend::blockByNumber(uint64_t number) const {
    return p_.chain.blockByNumber(number);
}

std::optional<types::Block> NodeBackend::blockByHash(const Hash& hash) const {
    return p_.chain.blockByHash(hash);
}

std::optional<uint256> NodeBackend::totalDifficulty(const Hash& blockHash) const {
    return p_.chain.tdByHash(blockHash);
}

std::optional<std::vector<types::Receipt>> NodeBackend::receipts(const Hash& blockHash) const {
    return p_.chain.receiptsByHash(blockHash);
}

std::optional<types::Receipt> NodeBackend::receipt(const Hash& txHash,
                                                   const TxLocation& loc) const {
    // A recent transaction counts only if its block is the one named in loc. A pending location,
    // which has no block hash, never matches.
    if (auto recent = p_.chain.recentTransaction(txHash))
        if (recent->block->hash() == loc.blockHash) return recent->receipt();
    // Receipts are also stored one per canonical transaction: no need to decode the block's.
    auto r = orWarn(db::readReceipt(p_.chain.store(), txHash), "receipt");
    // The stored receipt is used only if it names this transaction; otherwise the base Backend's
    // receipt lookup decides.
    if (r && r->txHash == txHash) return r;
    return Backend::receipt(txHash, loc);
}

std::optional<std::pair<types::Transaction, TxLocation>> NodeBackend::transaction(
    const Hash& txHash) const {
    if (auto recent = p_.chain.recentTransaction(txHash)) {
        const types::Header& h = recent->block->header();
        // The location starts without a base fee; only a London block gets one from its header.
        TxLocation loc{recent->block->hash(), h.number, recent->index, std::nullopt};
        if (p_.chain.config().isLondon(h.number)) loc.baseFee = h.baseFee;
        return std::make_pair(recent->tx(), std::move(loc));
    }
    const db::KeyValueStore& kv = p_.chain.store();
    auto entry = orWarn(db::readTxLookupEntry(kv, txHash), "transaction lookup");
    if (!entry) return std::nullopt;
    // Only the canonical chain counts (a lookup entry of a block that left it is stale).
    auto canonical = p_.chain.canonicalHash(entry->blockNumber);
    // For example, if the entry names block 100 with hash H but the canonical hash at 100 is H',
    // nothing is returned.
    if (!canonical || *canonical != entry->blockHash) return std::nullopt;
    auto tx = orWarn(db::readTransaction(kv, txHash), "transaction");
    if (!tx) return std::nullopt;
    TxLocation loc{entry->blockHash, entry->blockNumber, entry->index, std::nullopt};
    if (p_.chain.config().isLondon(entry->blockNumber))
        if (auto header = p_.chain.headerByHash(entry->blockHash)) loc.baseFee = header->baseFee;
    return std::make_pair(std::move(*tx), std::move(loc));
}

Result<std::unique_ptr<state::WorldState>> NodeBackend::stateAt(const Hash& root) const {
    return p_.chain.stateAt(root);
}

std::function<Hash(uint64_t)> NodeBackend::ancestorHashes(const types::Header& parent) const {
    return p_.chain.ancestorHashes(parent);
}

std::optional<types::Bloom> NodeBackend::rangeBloom(uint64_t level, uint64_t number) const {
    // A read error and a missing index entry both give nullopt.
    return orWarn(db::readMipmapBloom(p_.chain.store(), level, number), "log bloom index");
}

Result<std::optional<Bytes>> NodeBackend::preimage(const Hash& hash) const {
    // The database result is returned as is, so unlike the lookups above, a read error reaches the
    // caller.
    return db::readPreimage(p_.chain.store(), hash);
}

std::shared_ptr<state::StateDatabase> NodeBackend::stateDatabase() const {
    return p_.chain.stateDatabase();
}

Result<PendingBlock> NodeBackend::pending() const {
    if (p_.pending) {
        // The provider's block and its own world state are moved into the PendingBlock, and the
        // provider's error is returned unchanged.
        auto p = p_.pending();
        if (!p) return p.error();
        return PendingBlock{std::move(p->first), std::move(p->second)};
    }
    // Without a provider, the pending block is a copy of the head with a state opened at its root.
    types::Block head = p_.chain.currentBlock();
    auto s = p_.chain.stateAt(head.header().stateRoot);
    if (!s) return s.error();
    return PendingBlock{std::move(head), std::move(*s)};
}

Status NodeBackend::sendTransaction(const types::Transaction& tx) {
    return p_.pool.addLocal(tx);
}

uint64_t NodeBackend::poolNonce(const Address& sender) const {
    return p_.pool.pendingNonce(sender);
}

std::optional<types::Transaction> NodeBackend::poolTransaction(const Hash& hash) const {
    return p_.pool.get(hash);
}

txpool::TxPool::Content NodeBackend::poolContent() const {
    return p_.pool.content();
}

txpool::TxPool::Stats NodeBackend::poolStats() const {
    return p_.pool.stats();
}

Result<std::string> NodeBackend::importChain(const std::string& path) {
    auto stats = core::importChainFile(p_.chain, path);
    if (!stats) return stats.error();
    const types::Block head = p_.chain.currentBlock();
    // The head is announced only when at least one block was imported. A file whose blocks were
    // all present gives "imported 0" and sends no event.
    if (stats->imported > 0) p_.bus.chainHead.send(core::ChainHeadEvent{head});
    return "imported " + std::to_string(stats->imported) + " blocks, skipped " +
           std::to_string(stats->skipped) + " already present; head #" +
           std::to_string(head.number()) + " " + head.hash().hex();
}

std::vector<BadBlock> NodeBackend::badBlocks() const {
    std::vector<BadBlock> out;
    // The block and reason are moved out of the list the chain returned.
    for (auto& b : p_.chain.badBlocks()) out.push_back({std::move(b.block), std::move(b.reason)});
    return out;
}

Status NodeBackend::setHead(uint64_t number) {
    if (Status st = p_.chain.setHead(number); !st) return st;
    // The head event is sent only after a successful setHead, with the chain's current block at
    // that moment.
    p_.bus.chainHead.send(core::ChainHeadEvent{p_.chain.currentBlock()});
    return {};
}

namespace {

db::LevelDbStore* levelDb(db::KeyValueStore& kv) {
    // dynamic_cast gives nullptr for any other store type, and both chaindb methods report that as
    // an error.
    return dynamic_cast<db::LevelDbStore*>(&kv);
}

}  // namespace

Result<std::string> NodeBackend::chaindbProperty(const std::string& property) const {
    db::LevelDbStore* ldb = levelDb(p_.chain.store());
    if (ldb == nullptr) return Error("the chain database is not a LevelDB database");
    // An empty name asks for the database's statistics.
    return ldb->property(property.empty() ? "leveldb.stats" : property);
}

Status NodeBackend::chaindbCompact() {
    db::LevelDbStore* ldb = levelDb(p_.chain.store());
    if (ldb == nullptr) return Error("the chain database is not a LevelDB database");
    brivane::log::info("Compacting chain database");
    ldb->compact();
    return {};
}

}  // namespace ethlib::api
