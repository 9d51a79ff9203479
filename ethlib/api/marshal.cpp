/*
 * Turns chain types into the JSON objects of the JSON-RPC API, using hexQuantity and hexData for
 * numbers and bytes. senderOf finds the sender shown by transactions and receipts by trying three
 * sources in turn: the transaction's own cache, a process-wide cache keyed by transaction hash,
 * and finally signature recovery. blockJson builds on headerJson and, for full transactions, on
 * txJson with one TxLocation per index. receiptJson rewrites each log's position and passes it to
 * logJson. A location without a block hash marks the pending block, and no location at all marks a
 * pool transaction; both turn the matching fields into null.
 */
#include "ethlib/api/marshal.hpp"

#include <mutex>
#include <unordered_map>

#include "ethlib/api/args.hpp"
#include "ethlib/api/encoding.hpp"
#include "ethlib/types/signer.hpp"

namespace ethlib::api {

namespace {

// Senders recovered before, by transaction hash: blocks and receipts are read anew from the
// database for every request, and recovering a signature costs far more than a lookup. Bounded:
// emptied when full.
class SenderCache {
  public:
    // The cache holds 65536 entries. When full, put empties the whole map, so senders are
    // recovered from signatures again until it refills.
    static constexpr size_t kMaxEntries = 1 << 16;

    std::optional<Address> get(const Hash& txHash) {
        std::lock_guard lk(mu_);
        auto it = map_.find(txHash);
        if (it == map_.end()) return std::nullopt;
        return it->second;
    }
    void put(const Hash& txHash, const Address& from) {
        std::lock_guard lk(mu_);
        // Clearing before the emplace keeps the map at or below kMaxEntries. emplace leaves an
        // existing entry for the same hash unchanged.
        if (map_.size() >= kMaxEntries) map_.clear();
        map_.emplace(txHash, from);
    }

  private:
    std::mutex mu_;
    std::unordered_map<Hash, Address> map_;  // guarded by mu_
};

SenderCache& senderCache() {
    // The cache is never deleted, so no destructor runs at exit and calls made during shutdown
    // still find it.
    static SenderCache* cache = new SenderCache();
    return *cache;
}

}  // namespace

Address senderOf(const types::Transaction& tx) {
    // A sender already cached on the transaction skips both hashing and the map lock.
    if (const Address* cached = tx.cachedSender()) return *cached;
    const Hash hash = tx.hash();
    if (auto known = senderCache().get(hash)) {
        // The shared result is also stored on the transaction, so the next call on this object
        // returns at the first check.
        tx.cacheSender(*known);
        return *known;
    }
    // The signer follows the transaction itself. A typed one uses its chain id and type, a
    // protected legacy one uses EIP-155 with its own chain id, and any other uses the frontier
    // rules.
    const types::Signer signer = tx.isTyped()       ? types::Signer::typed(tx.chainId(), tx.type())
                                 : tx.isProtected() ? types::Signer::eip155(tx.chainId())
                                                    : types::Signer::frontier();
    auto from = signer.sender(tx);
    // A failed recovery gives the zero address and is not cached, so it is tried again on every
    // call.
    if (!from) return Address{};
    senderCache().put(hash, *from);
    return *from;
}

json headerJson(const types::Header& h, bool pending) {
    json o = json::object();
    o["number"] = hexQuantity(h.number);
    // A pending header has no hash or nonce yet, so both show as null.
    o["hash"] = pending ? json(nullptr) : json(h.hash().hex());
    o["parentHash"] = h.parentHash.hex();
    o["nonce"] = pending ? json(nullptr) : json(hexData(h.nonce.view()));
    o["mixHash"] = h.mixDigest.hex();
    o["sha3Uncles"] = h.uncleHash.hex();
    o["logsBloom"] = hexData(h.bloom.view());
    o["stateRoot"] = h.stateRoot.hex();
    o["miner"] = h.coinbase.hex();
    o["difficulty"] = hexQuantity(h.difficulty);
    o["extraData"] = hexData(h.extra);
    o["gasLimit"] = hexQuantity(h.gasLimit);
    o["gasUsed"] = hexQuantity(h.gasUsed);
    o["timestamp"] = hexQuantity(h.time);
    o["transactionsRoot"] = h.txHash.hex();
    o["receiptsRoot"] = h.receiptHash.hex();
    // Fields of later forks appear only when the header has them, so older headers keep their
    // older shape.
    if (h.baseFee) o["baseFeePerGas"] = hexQuantity(*h.baseFee);
    if (h.withdrawalsRoot) o["withdrawalsRoot"] = h.withdrawalsRoot->hex();
    if (h.blobGasUsed) o["blobGasUsed"] = hexQuantity(*h.blobGasUsed);
    if (h.excessBlobGas) o["excessBlobGas"] = hexQuantity(*h.excessBlobGas);
    if (h.parentBeaconRoot) o["parentBeaconBlockRoot"] = h.parentBeaconRoot->hex();
    return o;
}

json blockJson(const types::Block& b, bool fullTx, const std::optional<uint256>& td, bool pending) {
    json o = headerJson(b.header(), pending);
    // The size is the byte length of the whole block's encoding.
    o["size"] = hexQuantity(uint64_t(b.encode().size()));
    // The total difficulty is null when it is unknown or when the block is pending.
    o["totalDifficulty"] = td && !pending ? json(hexQuantity(*td)) : json(nullptr);
    json uncles = json::array();
    for (const auto& u : b.uncles()) uncles.push_back(u.hash().hex());
    o["uncles"] = std::move(uncles);
    if (b.header().withdrawalsRoot) o["withdrawals"] = json::array();
    json txs = json::array();
    const auto& list = b.transactions();
    for (size_t i = 0; i < list.size(); ++i) {
        if (fullTx) {
            TxLocation loc;
            // A pending block leaves blockHash empty. txJson then shows a null block hash but
            // keeps the number and index.
            if (!pending) loc.blockHash = b.hash();
            loc.blockNumber = b.number();
            loc.index = i;
            // Passing the base fee lets txJson show the type, chain id and paid gas price of each
            // transaction in a London block.
            loc.baseFee = b.header().baseFee;
            txs.push_back(txJson(list[i], loc));
        } else {
            txs.push_back(list[i].hash().hex());
        }
    }
    o["transactions"] = std::move(txs);
    return o;
}

json txJson(const types::Transaction& tx, const std::optional<TxLocation>& loc) {
    json o = json::object();
    // Without a location, as for a pool transaction, block hash, number and index are all null.
    o["blockHash"] = loc && loc->blockHash ? json(loc->blockHash->hex()) : json(nullptr);
    o["blockNumber"] = loc ? json(hexQuantity(loc->blockNumber)) : json(nullptr);
    o["from"] = senderOf(tx).hex();
    o["gas"] = hexQuantity(tx.gas());
    o["gasPrice"] = hexQuantity(tx.gasPrice());
    o["hash"] = tx.hash().hex();
    o["input"] = hexData(tx.data());
    o["nonce"] = hexQuantity(tx.nonce());
    o["to"] = tx.to() ? json(tx.to()->hex()) : json(nullptr);
    o["transactionIndex"] = loc ? json(hexQuantity(loc->index)) : json(nullptr);
    o["value"] = hexQuantity(tx.value());
    o["v"] = hexQuantity(tx.v());
    o["r"] = hexQuantity(tx.r());
    o["s"] = hexQuantity(tx.s());
    // The typed fields: a typed transaction always has them; a legacy one shows its type and
    // chain id once it lies in a London block.
    const bool london = loc && loc->baseFee;
    // For example, a legacy transaction in a block with a base fee shows type 0x0. It shows a
    // chainId only if its signature is protected.
    if (tx.isTyped() || london) {
        o["type"] = hexQuantity(uint64_t{tx.type()});
        if (tx.isProtected()) o["chainId"] = hexQuantity(tx.chainId());
    }
    if (tx.isTyped()) {
        o["accessList"] = accessListJson(tx.accessList());
        // yParity repeats v, which for a typed transaction is the signature's parity bit.
        o["yParity"] = hexQuantity(tx.v());
    }
    if (tx.type() == types::kDynamicFeeTxType || tx.type() == types::kBlobTxType) {
        o["maxFeePerGas"] = hexQuantity(tx.gasFeeCap());
        o["maxPriorityFeePerGas"] = hexQuantity(tx.gasTipCap());
        // In a block the price paid; in the pool the most it may pay.
        if (london)
            if (auto paid = tx.effectiveGasPrice(*loc->baseFee)) o["gasPrice"] = hexQuantity(*paid);
    }
    if (tx.type() == types::kBlobTxType) {
        o["maxFeePerBlobGas"] = hexQuantity(tx.maxFeePerBlobGas());
        json hashes = json::array();
        for (const auto& h : tx.blobHashes()) hashes.push_back(h.hex());
        o["blobVersionedHashes"] = std::move(hashes);
    }
    return o;
}

json receiptJson(const types::Receipt& r, const types::Transaction& tx, const TxLocation& loc) {
    json o = json::object();
    o["blockHash"] = loc.blockHash ? json(loc.blockHash->hex()) : json(nullptr);
    o["blockNumber"] = hexQuantity(loc.blockNumber);
    o["transactionHash"] = tx.hash().hex();
    o["transactionIndex"] = hexQuantity(loc.index);
    o["from"] = senderOf(tx).hex();
    o["to"] = tx.to() ? json(tx.to()->hex()) : json(nullptr);
    o["gasUsed"] = hexQuantity(r.gasUsed);
    o["cumulativeGasUsed"] = hexQuantity(r.cumulativeGasUsed);
    // contractAddress is filled only for a creation and is null otherwise, whatever the receipt
    // holds.
    o["contractAddress"] = tx.isCreation() ? json(r.contractAddress.hex()) : json(nullptr);
    json logs = json::array();
    // Each log is copied, so its positions can be overwritten without changing the receipt.
    for (types::Log l : r.logs) {
        // The positions come from where the transaction lies; the stored ones agree for a
        // canonical block, and the pending block has no hash yet.
        l.blockHash = loc.blockHash ? *loc.blockHash : Hash{};
        l.blockNumber = loc.blockNumber;
        l.txHash = tx.hash();
        l.txIndex = loc.index;
        // A location without a block hash marks the log as pending, so logJson prints a null block
        // hash for it.
        logs.push_back(logJson(l, false, !loc.blockHash));
    }
    o["logs"] = std::move(logs);
    o["logsBloom"] = hexData(r.bloom.view());
    // A receipt with a status shows "0x1" or "0x0"; one without shows its post-state root instead.
    if (r.hasStatus())
        o["status"] = r.status ? "0x1" : "0x0";
    else
        o["root"] = r.postState->hex();
    o["type"] = hexQuantity(uint64_t{tx.type()});
    std::optional<uint256> price = tx.gasPrice();
    // In a block with a base fee, the price paid replaces the gas price. If effectiveGasPrice
    // gives nothing, the line below falls back to gasPrice().
    if (loc.baseFee) price = tx.effectiveGasPrice(*loc.baseFee);
    o["effectiveGasPrice"] = hexQuantity(price ? *price : tx.gasPrice());
    return o;
}

json logJson(const types::Log& l, bool removed, bool pending) {
    json o = json::object();
    o["address"] = l.address.hex();
    json topics = json::array();
    for (const auto& t : l.topics) topics.push_back(t.hex());
    o["topics"] = std::move(topics);
    o["data"] = hexData(l.data);
    o["blockNumber"] = hexQuantity(l.blockNumber);
    o["transactionHash"] = l.txHash.hex();
    o["transactionIndex"] = hexQuantity(l.txIndex);
    // A pending log prints a null block hash, whatever l.blockHash holds.
    o["blockHash"] = pending ? json(nullptr) : json(l.blockHash.hex());
    o["logIndex"] = hexQuantity(l.index);
    // Every log built in this file passes false here; only an outside caller of logJson can pass
    // true.
    o["removed"] = removed;
    return o;
}

json logsJson(std::span<const types::Log> logs, bool pending) {
    json a = json::array();
    for (const auto& l : logs) a.push_back(logJson(l, false, pending));
    return a;
}

}  // namespace ethlib::api
