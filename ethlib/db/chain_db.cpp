/*
 * Stores and loads chain data in a key-value store. The keys namespace builds every byte key. Each
 * read fetches one key and decodes it. A read returns an empty optional when the key is absent,
 * the store's error when the get fails, and a "corrupt ... in chain database" error when the bytes
 * do not decode. Writers only queue puts and deletes on a caller's WriteBatch.
 * checkDatabaseVersion commits its own batch, and writeMipmapBlooms also reads the store.
 * openChainDatabase creates the directory and opens LevelDB with options derived from the cache
 * and handle budget.
 */
#include "ethlib/db/chain_db.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include "ethlib/base/rlp.hpp"

namespace ethlib::db {

namespace {

// Fixed keys, stored as their plain ASCII bytes through textView.
constexpr std::string_view kHeadHeader = "LastHeader";
constexpr std::string_view kHeadBlock = "LastBlock";
constexpr std::string_view kHeadFast = "LastFast";
constexpr std::string_view kVersion = "BlockchainVersion";
constexpr std::string_view kReceiptPrefix = "receipts-";
constexpr std::string_view kBloomPrefix = "mipmap-log-bloom-";
constexpr std::string_view kPreimagePrefix = "secure-key-";
constexpr std::string_view kConfigPrefix = "ethereum-config-";

// Reinterprets the characters as bytes without copying, so the view is valid only as long as s is.
BytesView textView(std::string_view s) {
    return BytesView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// prefix + num8 + hash + suffix
Bytes numberHashKey(char prefix, uint64_t number, const Hash& hash, std::string_view suffix = {}) {
    // Layout: one prefix byte, the 8-byte big-endian number, the 32-byte hash, then the suffix.
    // For example, header(1, h) is 'h', then 00 00 00 00 00 00 00 01, then h, 41 bytes in all; td
    // adds 't' for 42 bytes.
    Bytes k;
    k.reserve(1 + 8 + 32 + suffix.size());
    k.push_back(static_cast<uint8_t>(prefix));
    auto n = encodeNumber(number);
    k.insert(k.end(), n.begin(), n.end());
    k.insert(k.end(), hash.begin(), hash.end());
    k.insert(k.end(), suffix.begin(), suffix.end());
    return k;
}

// Concatenates a text prefix and raw bytes, for example the preimage prefix followed by the
// 32-byte hash.
Bytes prefixed(std::string_view prefix, BytesView rest) {
    Bytes k;
    k.reserve(prefix.size() + rest.size());
    k.insert(k.end(), prefix.begin(), prefix.end());
    k.insert(k.end(), rest.begin(), rest.end());
    return k;
}

// Tags a decoding failure with what was being read.
Error corrupt(std::string_view what, const Error& e) {
    return Error("corrupt " + std::string(what) + " in chain database: " + e.text());
}

// Reads a 32-byte hash value.
Result<std::optional<Hash>> readHashValue(const KeyValueStore& kv, BytesView key,
                                          std::string_view what) {
    // An absent key gives an empty optional. A present value must be exactly 32 bytes, or the read
    // reports corruption rather than truncating or padding it.
    auto v = kv.get(key);
    if (!v) return v.error();
    if (!*v) return std::optional<Hash>();
    if ((*v)->size() != 32)
        return corrupt(what, Error("want 32 bytes, have " + std::to_string((*v)->size())));
    return std::optional<Hash>(Hash::fromView(**v));
}

// The RLP encoding of one integer, used for the total difficulty and layout version values.
Bytes encodeUintValue(const uint256& v) {
    Bytes out;
    rlp::appendUint(out, v);
    return out;
}

}  // namespace

std::array<uint8_t, 8> encodeNumber(uint64_t n) {
    std::array<uint8_t, 8> b;
    // Fills from the last byte backwards, shifting 8 bits each step: 258 gives 00 00 00 00 00 00
    // 01 02. Big-endian order makes byte-wise key order follow number order.
    for (int i = 7; i >= 0; --i, n >>= 8) b[i] = static_cast<uint8_t>(n);
    return b;
}

// ---------------------------------------------------------------- keys

namespace keys {
BytesView headHeader() {
    return textView(kHeadHeader);
}
BytesView headBlock() {
    return textView(kHeadBlock);
}
BytesView headFast() {
    return textView(kHeadFast);
}
BytesView version() {
    return textView(kVersion);
}
Bytes header(uint64_t number, const Hash& hash) {
    return numberHashKey('h', number, hash);
}
Bytes td(uint64_t number, const Hash& hash) {
    return numberHashKey('h', number, hash, "t");
}
Bytes canonical(uint64_t number) {
    Bytes k;
    // 'h', the 8-byte number, then 'n': 10 bytes, sharing its first 9 bytes with header keys but
    // shorter than any of them.
    k.reserve(10);
    k.push_back('h');
    auto n = encodeNumber(number);
    k.insert(k.end(), n.begin(), n.end());
    k.push_back('n');
    return k;
}
Bytes number(const Hash& hash) {
    // The key that maps a hash to its block number: 'H' plus the 32-byte hash.
    return prefixed("H", hash.view());
}
Bytes body(uint64_t number, const Hash& hash) {
    return numberHashKey('b', number, hash);
}
Bytes receipts(uint64_t number, const Hash& hash) {
    return numberHashKey('r', number, hash);
}
Bytes txLookup(const Hash& txHash) {
    // The hash followed by 0x01, 33 bytes in all, so it never equals the bare 32-byte hash under
    // which writeTxLookupEntries stores the transaction itself.
    Bytes k(txHash.begin(), txHash.end());
    k.push_back(0x01);
    return k;
}
Bytes receipt(const Hash& txHash) {
    return prefixed(kReceiptPrefix, txHash.view());
}
Bytes bloom(uint64_t level, uint64_t number) {
    // Example: level 1000 and block 12345 give the range start 12000. The key is then the prefix,
    // 00 00 00 00 00 00 03 e8, then 2e e0. Block 999 gets only the prefix and the level.
    Bytes k = prefixed(kBloomPrefix, encodeNumber(level));
    // The range's first block as the shortest big-endian string (nothing for 0).
    Bytes start = uint256(number / level * level).toMinimalBytes();
    k.insert(k.end(), start.begin(), start.end());
    return k;
}
Bytes preimage(const Hash& hash) {
    return prefixed(kPreimagePrefix, hash.view());
}
Bytes config(const Hash& genesisHash) {
    return prefixed(kConfigPrefix, genesisHash.view());
}
}  // namespace keys

// ---------------------------------------------------------------- head markers

Result<std::optional<Hash>> readHeadHeaderHash(const KeyValueStore& kv) {
    return readHashValue(kv, keys::headHeader(), "head header hash");
}
Result<std::optional<Hash>> readHeadBlockHash(const KeyValueStore& kv) {
    return readHashValue(kv, keys::headBlock(), "head block hash");
}
Result<std::optional<Hash>> readHeadFastBlockHash(const KeyValueStore& kv) {
    return readHashValue(kv, keys::headFast(), "head fast block hash");
}
// Head markers hold the bare 32-byte hash, the form readHashValue expects.
void writeHeadHeaderHash(WriteBatch& b, const Hash& hash) {
    b.put(keys::headHeader(), hash.view());
}
void writeHeadBlockHash(WriteBatch& b, const Hash& hash) {
    b.put(keys::headBlock(), hash.view());
}
void writeHeadFastBlockHash(WriteBatch& b, const Hash& hash) {
    b.put(keys::headFast(), hash.view());
}

// ---------------------------------------------------------------- canonical chain

Result<std::optional<Hash>> readCanonicalHash(const KeyValueStore& kv, uint64_t number) {
    return readHashValue(kv, keys::canonical(number), "canonical hash");
}
void writeCanonicalHash(WriteBatch& b, uint64_t number, const Hash& hash) {
    b.put(keys::canonical(number), hash.view());
}
void deleteCanonicalHash(WriteBatch& b, uint64_t number) {
    b.del(keys::canonical(number));
}

// ---------------------------------------------------------------- headers, bodies, blocks

Result<std::optional<uint64_t>> readHeaderNumber(const KeyValueStore& kv, const Hash& hash) {
    auto v = kv.get(keys::number(hash));
    if (!v) return v.error();
    if (!*v) return std::optional<uint64_t>();
    if ((*v)->size() != 8) return corrupt("block number", Error("want 8 bytes"));
    uint64_t n = 0;
    // Rebuilds the big-endian number that writeHeader stores: six zero bytes followed by 01 02
    // give 258.
    for (uint8_t x : **v) n = (n << 8) | x;
    return std::optional<uint64_t>(n);
}

Result<std::optional<Bytes>> readHeaderRlp(const KeyValueStore& kv, const Hash& hash,
                                           uint64_t number) {
    // Returns the stored bytes as they are, without decoding them.
    return kv.get(keys::header(number, hash));
}

Result<std::optional<types::Header>> readHeader(const KeyValueStore& kv, const Hash& hash,
                                                uint64_t number) {
    auto v = readHeaderRlp(kv, hash, number);
    if (!v) return v.error();
    if (!*v) return std::optional<types::Header>();
    auto h = types::Header::decodeExact(**v);
    if (!h) return corrupt("header", h.error());
    return std::optional<types::Header>(std::move(*h));
}

void writeHeader(WriteBatch& b, const Hash& hash, const types::Header& header) {
    // Writes the hash-to-number index together with the header, so readHeaderNumber can supply the
    // number that every number-and-hash key needs.
    auto n = encodeNumber(header.number);
    b.put(keys::number(hash), n);
    b.put(keys::header(header.number, hash), header.encode());
}

Result<std::optional<types::Body>> readBody(const KeyValueStore& kv, const Hash& hash,
                                            uint64_t number) {
    auto v = kv.get(keys::body(number, hash));
    if (!v) return v.error();
    if (!*v) return std::optional<types::Body>();
    auto body = types::Body::decodeExact(**v);
    if (!body) return corrupt("body", body.error());
    return std::optional<types::Body>(std::move(*body));
}

void writeBody(WriteBatch& b, const Hash& hash, uint64_t number, const types::Block& block) {
    Bytes out;
    // Only the body part of the block is encoded here; the header lives under its own key.
    block.encodeBody(out);
    b.put(keys::body(number, hash), out);
}

Result<std::optional<types::Block>> readBlock(const KeyValueStore& kv, const Hash& hash,
                                              uint64_t number) {
    auto header = readHeader(kv, hash, number);
    if (!header) return header.error();
    // A block needs both records: a missing header or body gives an empty result, not an error.
    if (!*header) return std::optional<types::Block>();
    auto body = readBody(kv, hash, number);
    if (!body) return body.error();
    if (!*body) return std::optional<types::Block>();
    return std::optional<types::Block>(types::Block(std::move(**header), std::move(**body)));
}

void writeBlock(WriteBatch& b, const types::Block& block) {
    // The hash is computed once and used for both keys, so header and body share the same number
    // and hash.
    const Hash hash = block.hash();
    writeHeader(b, hash, block.header());
    writeBody(b, hash, block.number(), block);
}

Result<std::optional<uint256>> readTd(const KeyValueStore& kv, const Hash& hash, uint64_t number) {
    auto v = kv.get(keys::td(number, hash));
    if (!v) return v.error();
    if (!*v) return std::optional<uint256>();
    // The value is a single RLP item holding the integer, as encodeUintValue writes it.
    auto item = rlp::decodeExact(**v);
    if (!item) return corrupt("total difficulty", item.error());
    auto td = rlp::toUint256(*item);
    if (!td) return corrupt("total difficulty", td.error());
    return std::optional<uint256>(*td);
}

void writeTd(WriteBatch& b, const Hash& hash, uint64_t number, const uint256& td) {
    b.put(keys::td(number, hash), encodeUintValue(td));
}

// ---------------------------------------------------------------- receipts

Result<std::optional<std::vector<types::Receipt>>> readReceipts(const KeyValueStore& kv,
                                                                const Hash& hash, uint64_t number) {
    using R = std::optional<std::vector<types::Receipt>>;
    auto v = kv.get(keys::receipts(number, hash));
    if (!v) return v.error();
    if (!*v) return R();
    // All receipts of the block are stored together as one value in the storage encoding.
    auto rs = types::decodeReceiptsFromStorage(**v);
    if (!rs) return corrupt("receipts", rs.error());
    return R(std::move(*rs));
}

void writeReceipts(WriteBatch& b, const Hash& hash, uint64_t number,
                   std::span<const types::Receipt> receipts) {
    b.put(keys::receipts(number, hash), types::encodeReceiptsForStorage(receipts));
}

Result<std::optional<types::Receipt>> readReceipt(const KeyValueStore& kv, const Hash& txHash) {
    auto v = kv.get(keys::receipt(txHash));
    if (!v) return v.error();
    if (!*v) return std::optional<types::Receipt>();
    auto r = types::Receipt::decodeStorage(BytesView(**v));
    if (!r) return corrupt("receipt", r.error());
    return std::optional<types::Receipt>(std::move(*r));
}

void writeReceiptEntries(WriteBatch& b, std::span<const types::Receipt> receipts) {
    Bytes out;
    for (const auto& r : receipts) {
        // One buffer is reused for every receipt; clearing it keeps each entry from carrying the
        // previous receipt's bytes.
        out.clear();
        r.encodeStorage(out);
        // Each receipt is also indexed on its own by its transaction hash, which readReceipt reads
        // back.
        b.put(keys::receipt(r.txHash), out);
    }
}

void deleteReceiptEntry(WriteBatch& b, const Hash& txHash) {
    b.del(keys::receipt(txHash));
}

// ---------------------------------------------------------------- transactions

Result<std::optional<TxLookupEntry>> readTxLookupEntry(const KeyValueStore& kv,
                                                       const Hash& txHash) {
    auto v = kv.get(keys::txLookup(txHash));
    if (!v) return v.error();
    if (!*v) return std::optional<TxLookupEntry>();
    // The entry is an RLP list of block hash, block number and index, read in the order
    // writeTxLookupEntries appends them; finish() then checks the end of the list.
    auto list = rlp::readList(**v);
    if (!list) return corrupt("transaction position", list.error());
    TxLookupEntry e;
    auto hash = list->nextHash();
    if (!hash) return corrupt("transaction position", hash.error());
    auto number = list->nextUint64();
    if (!number) return corrupt("transaction position", number.error());
    auto index = list->nextUint64();
    if (!index) return corrupt("transaction position", index.error());
    if (auto st = list->finish(); !st) return corrupt("transaction position", st.error());
    e.blockHash = *hash;
    e.blockNumber = *number;
    e.index = *index;
    return std::optional<TxLookupEntry>(e);
}

Result<std::optional<types::Transaction>> readTransaction(const KeyValueStore& kv,
                                                          const Hash& txHash) {
    // The transaction itself sits under its bare hash, with no prefix.
    auto v = kv.get(txHash.view());
    if (!v) return v.error();
    if (!*v) return std::optional<types::Transaction>();
    auto tx = types::Transaction::decodeExact(**v);
    if (!tx) return corrupt("transaction", tx.error());
    return std::optional<types::Transaction>(std::move(*tx));
}

void writeTxLookupEntries(WriteBatch& b, const types::Block& block) {
    const Hash blockHash = block.hash();
    Bytes entry;
    const auto& txs = block.transactions();
    for (size_t i = 0; i < txs.size(); ++i) {
        const Hash h = txs[i].hash();
        // Two records per transaction: its encoding under the bare hash and its position under
        // keys::txLookup.
        b.put(h.view(), txs[i].encoded());
        entry.clear();
        // The position entry is [block hash, block number, i]; the third transaction of block 5
        // gets [hash, 5, 2].
        size_t mark = rlp::beginList(entry);
        rlp::appendBytes(entry, blockHash.view());
        rlp::appendUint(entry, block.number());
        rlp::appendUint(entry, static_cast<uint64_t>(i));
        rlp::endList(entry, mark);
        b.put(keys::txLookup(h), entry);
    }
}

void deleteTxLookupEntries(WriteBatch& b, const Hash& txHash) {
    // Removes both records that writeTxLookupEntries wrote for the transaction.
    b.del(txHash.view());
    b.del(keys::txLookup(txHash));
}

// ---------------------------------------------------------------- log-bloom index

Result<std::optional<types::Bloom>> readMipmapBloom(const KeyValueStore& kv, uint64_t level,
                                                    uint64_t number) {
    auto v = kv.get(keys::bloom(level, number));
    if (!v) return v.error();
    if (!*v) return std::optional<types::Bloom>();
    // A stored bloom must be exactly Bloom::size() bytes; any other length is reported as
    // corruption.
    if ((*v)->size() != types::Bloom::size())
        return corrupt("log bloom", Error("want 256 bytes, have " + std::to_string((*v)->size())));
    return std::optional<types::Bloom>(types::Bloom::fromView(**v));
}

Status writeMipmapBlooms(const KeyValueStore& kv, WriteBatch& b, uint64_t number,
                         std::span<const types::Receipt> receipts,
                         std::map<Bytes, types::Bloom>* pending) {
    types::Bloom blockBloom;
    // The block's bloom is the OR of the blooms of all its receipts' logs.
    for (const auto& r : receipts) blockBloom |= types::logsBloom(r.logs);
    // For each level, the range bloom accumulates by OR the blooms of every block written into
    // that range.
    for (uint64_t level : kBloomLevels) {
        Bytes key = keys::bloom(level, number);
        types::Bloom merged = blockBloom;
        bool inBatch = false;
        // Puts in an uncommitted batch are not visible through kv, so pending carries merged
        // blooms across several blocks written in one batch. A key this function put there already
        // includes the stored bloom merged on its first use, so the store is not read again.
        if (pending) {
            if (auto it = pending->find(key); it != pending->end()) {
                merged |= it->second;
                inBatch = true;
            }
        }
        if (!inBatch) {
            auto stored = readMipmapBloom(kv, level, number);
            // A failed read returns at once; puts already made for earlier levels stay in the
            // batch.
            if (!stored) return stored.error();
            if (*stored) merged |= **stored;
        }
        // The batch receives the merged value, and pending is updated too, so the next block in
        // the same range starts from it.
        b.put(key, merged.view());
        if (pending) (*pending)[key] = merged;
    }
    return {};
}

// ---------------------------------------------------------------- preimages

Result<std::optional<Bytes>> readPreimage(const KeyValueStore& kv, const Hash& hash) {
    return kv.get(keys::preimage(hash));
}

void writePreimages(WriteBatch& b, const std::unordered_map<Hash, Bytes>& preimages) {
    // Each preimage is stored under the preimage prefix followed by its hash.
    for (const auto& [hash, preimage] : preimages) b.put(keys::preimage(hash), preimage);
}

// ---------------------------------------------------------------- chain configuration

Result<std::optional<std::string>> readChainConfigJson(const KeyValueStore& kv,
                                                       const Hash& genesisHash) {
    auto v = kv.get(keys::config(genesisHash));
    if (!v) return v.error();
    if (!*v) return std::optional<std::string>();
    // The stored bytes are returned unchanged as text.
    return std::optional<std::string>(std::string((*v)->begin(), (*v)->end()));
}

void writeChainConfigJson(WriteBatch& b, const Hash& genesisHash, std::string_view json) {
    // Stored as the raw characters of the JSON text.
    b.put(keys::config(genesisHash), textView(json));
}

// ---------------------------------------------------------------- layout version

Result<std::optional<uint64_t>> readDatabaseVersion(const KeyValueStore& kv) {
    auto v = kv.get(keys::version());
    if (!v) return v.error();
    if (!*v) return std::optional<uint64_t>();
    auto item = rlp::decodeExact(**v);
    if (!item) return corrupt("database version", item.error());
    auto n = rlp::toUint64(*item);
    if (!n) return corrupt("database version", n.error());
    return std::optional<uint64_t>(*n);
}

void writeDatabaseVersion(WriteBatch& b, uint64_t version) {
    b.put(keys::version(), encodeUintValue(version));
}

Status checkDatabaseVersion(KeyValueStore& kv) {
    auto stored = readDatabaseVersion(kv);
    if (!stored) return stored.error();
    // A missing version reads as 0. Like a stored 0, it is replaced by kBlockchainVersion below,
    // while any other differing value stops with an error.
    const uint64_t have = stored->value_or(0);
    if (have != 0 && have != kBlockchainVersion)
        return Error("Blockchain DB version mismatch (" + std::to_string(have) + " / " +
                     std::to_string(kBlockchainVersion) +
                     "). Upgrade the chain database before starting the node.");
    if (have == kBlockchainVersion) return {};
    WriteBatch b;
    writeDatabaseVersion(b, kBlockchainVersion);
    // Unlike the other writers, this one commits its batch immediately.
    return kv.write(b);
}

// ---------------------------------------------------------------- opening

LevelDbOptions chainDatabaseOptions(int cacheMb, int handles) {
    // Budgets below the minimums are raised to them before the split below.
    if (cacheMb < kMinCacheMb) cacheMb = kMinCacheMb;
    if (handles < kMinHandles) handles = kMinHandles;
    LevelDbOptions o;
    o.createIfMissing = true;
    // Half the cache budget goes to the block cache and a quarter to the write buffer, divided in
    // whole MiB first: 25 gives 12 MiB and 6 MiB.
    o.blockCacheBytes = static_cast<size_t>(cacheMb) / 2 * (1u << 20);
    o.writeBufferBytes = static_cast<size_t>(cacheMb) / 4 * (1u << 20);
    o.maxOpenFiles = handles;
    return o;
}

Result<std::unique_ptr<LevelDbStore>> openChainDatabase(const std::string& path, int cacheMb,
                                                        int handles) {
    std::error_code ec;
    // Creates the whole directory tree first; an already existing directory does not set ec.
    std::filesystem::create_directories(path, ec);
    if (ec) return Error("mkdir " + path + ": " + ec.message());
    return LevelDbStore::open(path, chainDatabaseOptions(cacheMb, handles));
}

}  // namespace ethlib::db
