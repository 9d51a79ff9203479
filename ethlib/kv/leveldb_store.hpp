#pragma once
// LevelDbStore: a KeyValueStore in a LevelDB database directory (the chain database).
//
// LevelDB itself is thread-safe for these calls; this class adds no lock. The database is closed
// when the store is destroyed. Point lookups (trie nodes by hash) are the common read, so tables
// carry a bloom filter.

#include <memory>
#include <string>

#include "ethlib/kv/key_value_store.hpp"

namespace leveldb {
class DB;
class Cache;
class FilterPolicy;
struct WriteOptions;
}  // namespace leveldb

namespace ethlib::db {

struct LevelDbOptions {
    bool createIfMissing = true;
    size_t blockCacheBytes = 32u << 20;
    size_t writeBufferBytes = 16u << 20;
    int maxOpenFiles = 500;
    int bloomBitsPerKey = 10;  // 0: no filter
    bool compression = true;   // Snappy on table blocks
    // Every write waits until its log record reached the disk (survives a machine crash, not
    // only a process crash).
    bool syncWrites = false;
};

class LevelDbStore : public KeyValueStore {
  public:
    static Result<std::unique_ptr<LevelDbStore>> open(const std::string& path,
                                                      const LevelDbOptions& options = {});
    ~LevelDbStore() override;
    LevelDbStore(const LevelDbStore&) = delete;
    LevelDbStore& operator=(const LevelDbStore&) = delete;

    Result<bool> read(BytesView key, Bytes& out) const override;
    Result<bool> has(BytesView key) const override;
    Status put(BytesView key, BytesView value) override;
    Status del(BytesView key) override;
    Status write(const WriteBatch& batch) override;
    // Iterates over an implicit snapshot taken when the call begins.
    Status forEachWithPrefix(BytesView prefix, const Visitor& fn) const override;

    const std::string& path() const { return path_; }

    // LevelDB's own report named `property` ("leveldb.stats", "leveldb.sstables",
    // "leveldb.num-files-at-level<N>", ...); an error for a name LevelDB does not know.
    Result<std::string> property(const std::string& property) const;
    // Compacts the whole key range.
    void compact();

  private:
    LevelDbStore() = default;
    leveldb::WriteOptions writeOptions() const;

    std::string path_;
    std::unique_ptr<leveldb::Cache> cache_;
    std::unique_ptr<const leveldb::FilterPolicy> filter_;
    std::unique_ptr<leveldb::DB> db_;  // destroyed before cache_ and filter_
    bool sync_ = false;
};

}  // namespace ethlib::db
