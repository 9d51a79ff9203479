#pragma once
// The chain database: the keys under which the chain keeps its blocks, receipts, lookups, head
// markers and configuration, and accessors that read and write them.
//
//   "LastHeader" / "LastBlock" / "LastFast"   head header / head block / fast-sync head: a hash
//   "h" + num8 + hash                           header, RLP
//   "h" + num8 + hash + "t"                     total difficulty up to the block, RLP integer
//   "h" + num8 + "n"                            canonical block hash at that number
//   "H" + hash                                  block number, num8
//   "b" + num8 + hash                           body, RLP [transactions, uncles]
//   "r" + num8 + hash                           receipts in storage form, RLP list
//   tx hash                                     the transaction, RLP
//   tx hash + 01                                RLP [block hash, block number, index]
//   "receipts-" + tx hash                       the transaction's receipt, storage form
//   "mipmap-log-bloom-" + level8 + start        OR of the log blooms of a range of blocks
//   "secure-key-" + hash                        preimage of a state trie path
//   "ethereum-config-" + genesis hash           chain configuration, JSON
//   "BlockchainVersion"                         RLP integer, the layout version (3)
// num8 is a block number as 8 bytes big-endian. Trie nodes and contract code live under their
// own hashes (written by the world state's commit).
//
// Reads return nullopt for an absent key and an error when the store fails or a value does not
// decode. Writes go into a WriteBatch that the caller applies at once.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "ethlib/base/bytes.hpp"
#include "ethlib/base/uint256.hpp"
#include "ethlib/kv/key_value_store.hpp"
#include "ethlib/kv/leveldb_store.hpp"
#include "ethlib/kv/write_batch.hpp"
#include "ethlib/types/block.hpp"
#include "ethlib/types/bloom.hpp"
#include "ethlib/types/header.hpp"
#include "ethlib/types/receipt.hpp"
#include "ethlib/types/transaction.hpp"

namespace ethlib::db {

// The layout version this code reads and writes.
inline constexpr uint64_t kBlockchainVersion = 3;

// The block ranges of the log-bloom index, in the order they are written.
inline constexpr std::array<uint64_t, 5> kBloomLevels = {1000000, 500000, 100000, 50000, 1000};

// ---------------------------------------------------------------- keys
namespace keys {
BytesView headHeader();  // "LastHeader"
BytesView headBlock();   // "LastBlock"
BytesView headFast();    // "LastFast"
BytesView version();     // "BlockchainVersion"

Bytes header(uint64_t number, const Hash& hash);
Bytes td(uint64_t number, const Hash& hash);
Bytes canonical(uint64_t number);
Bytes number(const Hash& hash);
Bytes body(uint64_t number, const Hash& hash);
Bytes receipts(uint64_t number, const Hash& hash);
Bytes txLookup(const Hash& txHash);  // tx hash + 01 (the transaction itself: its bare hash)
Bytes receipt(const Hash& txHash);
Bytes bloom(uint64_t level, uint64_t number);  // the range of `level` that holds `number`
Bytes preimage(const Hash& hash);
Bytes config(const Hash& genesisHash);
}  // namespace keys

// num8 encoding.
std::array<uint8_t, 8> encodeNumber(uint64_t n);

// ---------------------------------------------------------------- head markers
Result<std::optional<Hash>> readHeadHeaderHash(const KeyValueStore& kv);
Result<std::optional<Hash>> readHeadBlockHash(const KeyValueStore& kv);
Result<std::optional<Hash>> readHeadFastBlockHash(const KeyValueStore& kv);
void writeHeadHeaderHash(WriteBatch& b, const Hash& hash);
void writeHeadBlockHash(WriteBatch& b, const Hash& hash);
void writeHeadFastBlockHash(WriteBatch& b, const Hash& hash);

// ---------------------------------------------------------------- canonical chain
Result<std::optional<Hash>> readCanonicalHash(const KeyValueStore& kv, uint64_t number);
void writeCanonicalHash(WriteBatch& b, uint64_t number, const Hash& hash);
void deleteCanonicalHash(WriteBatch& b, uint64_t number);

// ---------------------------------------------------------------- headers, bodies, blocks
Result<std::optional<uint64_t>> readHeaderNumber(const KeyValueStore& kv, const Hash& hash);
Result<std::optional<Bytes>> readHeaderRlp(const KeyValueStore& kv, const Hash& hash,
                                           uint64_t number);
Result<std::optional<types::Header>> readHeader(const KeyValueStore& kv, const Hash& hash,
                                                uint64_t number);
// The header and the number lookup of its hash.
void writeHeader(WriteBatch& b, const Hash& hash, const types::Header& header);

Result<std::optional<types::Body>> readBody(const KeyValueStore& kv, const Hash& hash,
                                            uint64_t number);
void writeBody(WriteBatch& b, const Hash& hash, uint64_t number, const types::Block& block);

// Header and body together; nullopt when either is absent.
Result<std::optional<types::Block>> readBlock(const KeyValueStore& kv, const Hash& hash,
                                              uint64_t number);
// Header (with the number lookup) and body.
void writeBlock(WriteBatch& b, const types::Block& block);

Result<std::optional<uint256>> readTd(const KeyValueStore& kv, const Hash& hash, uint64_t number);
void writeTd(WriteBatch& b, const Hash& hash, uint64_t number, const uint256& td);

// ---------------------------------------------------------------- receipts
Result<std::optional<std::vector<types::Receipt>>> readReceipts(const KeyValueStore& kv,
                                                                const Hash& hash, uint64_t number);
void writeReceipts(WriteBatch& b, const Hash& hash, uint64_t number,
                   std::span<const types::Receipt> receipts);

// The per-transaction receipt ("receipts-" + tx hash).
Result<std::optional<types::Receipt>> readReceipt(const KeyValueStore& kv, const Hash& txHash);
// One entry per receipt, under the receipt's transaction hash.
void writeReceiptEntries(WriteBatch& b, std::span<const types::Receipt> receipts);
void deleteReceiptEntry(WriteBatch& b, const Hash& txHash);

// ---------------------------------------------------------------- transactions
// Where a transaction lies in the canonical chain.
struct TxLookupEntry {
    Hash blockHash;
    uint64_t blockNumber = 0;
    uint64_t index = 0;
    bool operator==(const TxLookupEntry&) const = default;
};

Result<std::optional<TxLookupEntry>> readTxLookupEntry(const KeyValueStore& kv, const Hash& txHash);
// The transaction stored under its hash.
Result<std::optional<types::Transaction>> readTransaction(const KeyValueStore& kv,
                                                          const Hash& txHash);
// For every transaction of the block: the transaction under its hash and its position.
void writeTxLookupEntries(WriteBatch& b, const types::Block& block);
void deleteTxLookupEntries(WriteBatch& b, const Hash& txHash);

// ---------------------------------------------------------------- log-bloom index
Result<std::optional<types::Bloom>> readMipmapBloom(const KeyValueStore& kv, uint64_t level,
                                                    uint64_t number);
// ORs the blooms of the block's logs into the range of every level that holds `number`. The
// existing ranges are read from `kv`; the merged values go into the batch. `pending` holds ranges
// already merged into this batch (for several blocks in one batch); it may be null.
Status writeMipmapBlooms(const KeyValueStore& kv, WriteBatch& b, uint64_t number,
                         std::span<const types::Receipt> receipts,
                         std::map<Bytes, types::Bloom>* pending = nullptr);

// ---------------------------------------------------------------- preimages
Result<std::optional<Bytes>> readPreimage(const KeyValueStore& kv, const Hash& hash);
void writePreimages(WriteBatch& b, const std::unordered_map<Hash, Bytes>& preimages);

// ---------------------------------------------------------------- chain configuration
// The JSON text of the configuration stored for the chain with this genesis.
Result<std::optional<std::string>> readChainConfigJson(const KeyValueStore& kv,
                                                       const Hash& genesisHash);
void writeChainConfigJson(WriteBatch& b, const Hash& genesisHash, std::string_view json);

// ---------------------------------------------------------------- layout version
// The stored version; nullopt when none is stored.
Result<std::optional<uint64_t>> readDatabaseVersion(const KeyValueStore& kv);
void writeDatabaseVersion(WriteBatch& b, uint64_t version);
// Run when a node starts on the database: refuses a database of another layout version (naming
// both), else stores kBlockchainVersion. An absent version counts as 0 and passes.
Status checkDatabaseVersion(KeyValueStore& kv);

// ---------------------------------------------------------------- opening
// The smallest cache and file-handle count the chain database is opened with.
inline constexpr int kMinCacheMb = 16;
inline constexpr int kMinHandles = 16;

// LevelDB settings for a cache of `cacheMb` megabytes and `handles` open files, each raised to
// its minimum: half the cache for blocks, a quarter for the write buffer.
LevelDbOptions chainDatabaseOptions(int cacheMb, int handles);
// Opens (creating when absent, with the parent directories) the chain database at `path`.
Result<std::unique_ptr<LevelDbStore>> openChainDatabase(const std::string& path, int cacheMb,
                                                        int handles);

}  // namespace ethlib::db
