/*
 * Adapts LevelDB to the KeyValueStore interface. open() turns LevelDbOptions into
 * leveldb::Options, builds the optional block cache and bloom filter that the store owns, and
 * opens the database. Each read, has and write bumps a named metrics counter, and writes take the
 * store's sync setting through writeOptions(). Reads and batch writes reuse thread-local buffers
 * so that repeated calls avoid reallocation, and they drop those buffers once they grow large.
 * Failures come back as errors that start with "leveldb" and the operation's name.
 */
#include "ethlib/kv/leveldb_store.hpp"

#include "common/metrics.hpp"

#include <cstring>
#include <optional>

#include <leveldb/cache.h>
#include <leveldb/db.h>
#include <leveldb/filter_policy.h>
#include <leveldb/write_batch.h>

namespace ethlib::db {

namespace {

// Makes a view of the same bytes without copying, so the slice is valid only while the caller's
// storage lives.
leveldb::Slice slice(BytesView b) {
    return leveldb::Slice(reinterpret_cast<const char*>(b.data()), b.size());
}

BytesView view(const leveldb::Slice& s) {
    return BytesView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// For example, a failed open yields "leveldb open: " followed by LevelDB's status text, and the
// open test looks for that prefix.
Error storeError(const char* what, const leveldb::Status& s) {
    return Error(std::string("leveldb ") + what + ": " + s.ToString());
}

}  // namespace

Result<std::unique_ptr<LevelDbStore>> LevelDbStore::open(const std::string& path,
                                                         const LevelDbOptions& options) {
    // The constructor is private, so the store is built with new. The cache and filter are held
    // here because leveldb::Options only points at them, and they must outlive db_.
    std::unique_ptr<LevelDbStore> store(new LevelDbStore());
    store->path_ = path;
    leveldb::Options o;
    o.create_if_missing = options.createIfMissing;
    o.write_buffer_size = options.writeBufferBytes;
    o.max_open_files = options.maxOpenFiles;
    o.compression = options.compression ? leveldb::kSnappyCompression : leveldb::kNoCompression;
    store->sync_ = options.syncWrites;
    // With 0 the option stays unset and LevelDB uses its own cache. The same holds for the filter
    // below, where 0 means no filter.
    if (options.blockCacheBytes > 0) {
        store->cache_.reset(leveldb::NewLRUCache(options.blockCacheBytes));
        o.block_cache = store->cache_.get();
    }
    if (options.bloomBitsPerKey > 0) {
        store->filter_.reset(leveldb::NewBloomFilterPolicy(options.bloomBitsPerKey));
        o.filter_policy = store->filter_.get();
    }
    leveldb::DB* db = nullptr;
    leveldb::Status s = leveldb::DB::Open(o, path, &db);
    // On failure the partly built store goes out of scope here, freeing the cache and filter it
    // already made.
    if (!s.ok()) return storeError("open", s);
    store->db_.reset(db);
    return store;
}

leveldb::WriteOptions LevelDbStore::writeOptions() const {
    leveldb::WriteOptions o;
    o.sync = sync_;
    return o;
}

LevelDbStore::~LevelDbStore() {
    // Closes the database before cache_ and filter_ are destroyed, because LevelDB still uses them
    // while it closes.
    db_.reset();
}

// A thread's read buffer larger than this (after a large block body) is given back.
constexpr size_t kKeepReadBuffer = 1 << 20;

Result<bool> LevelDbStore::read(BytesView key, Bytes& out) const {
    static auto& reads = brivane::metrics::counter("db/chaindata/reads");
    reads.inc();
    // Cleared first so that `out` is empty on the not-found and error paths as well.
    out.clear();
    // PinnableSlice is not in LevelDB's API: the value comes through a string, one per thread so
    // that its buffer is reused, and moves into `out` in one block copy.
    thread_local std::string value;
    leveldb::Status s = db_->Get(leveldb::ReadOptions(), slice(key), &value);
    if (s.IsNotFound()) return false;
    if (!s.ok()) return storeError("get", s);
    out.resize(value.size());
    if (!value.empty()) std::memcpy(out.data(), value.data(), value.size());
    // A buffer grown past 1 MiB by one large value is freed, so that memory does not stay pinned
    // in every thread that read it.
    if (value.capacity() > kKeepReadBuffer) std::string().swap(value);
    return true;
}

// LevelDB offers only Get for this, so the whole value is fetched into a per-thread buffer and
// thrown away; a large value costs a full read.
Result<bool> LevelDbStore::has(BytesView key) const {
    static auto& reads = brivane::metrics::counter("db/chaindata/reads");
    reads.inc();
    thread_local std::string value;
    leveldb::Status s = db_->Get(leveldb::ReadOptions(), slice(key), &value);
    if (s.IsNotFound()) return false;
    if (!s.ok()) return storeError("get", s);
    if (value.capacity() > kKeepReadBuffer) std::string().swap(value);
    return true;
}

Status LevelDbStore::put(BytesView key, BytesView value) {
    static auto& writes = brivane::metrics::counter("db/chaindata/writes");
    writes.inc();
    leveldb::Status s = db_->Put(writeOptions(), slice(key), slice(value));
    if (!s.ok()) return storeError("put", s);
    return {};
}

Status LevelDbStore::del(BytesView key) {
    static auto& writes = brivane::metrics::counter("db/chaindata/writes");
    writes.inc();
    leveldb::Status s = db_->Delete(writeOptions(), slice(key));
    if (!s.ok()) return storeError("delete", s);
    return {};
}

Status LevelDbStore::write(const WriteBatch& batch) {
    static auto& batches = brivane::metrics::counter("db/chaindata/batches");
    static auto& writes = brivane::metrics::counter("db/chaindata/writes");
    static auto& timer = brivane::metrics::timer("db/chaindata/batchwrite");
    brivane::metrics::ScopedTimer timed(timer);
    batches.inc();
    // Counts operations, not batches: a batch of 7 entries adds 7.
    writes.inc(batch.count());
    // LevelDB takes its own batch format: the operations are copied once into a batch this
    // thread reuses. A block's commit is a few MiB: a fresh batch would grow to that by doubling,
    // with every new page faulted in, on every block.
    thread_local std::optional<leveldb::WriteBatch> reused;
    if (!reused) reused.emplace();
    leveldb::WriteBatch& wb = *reused;
    // Emptied before filling so the batch holds only this call's operations.
    wb.Clear();
    batch.forEach([&](const WriteBatch::Entry& e) {
        if (e.op == WriteBatch::Op::Put)
            wb.Put(slice(e.key), slice(e.value));
        else
            wb.Delete(slice(e.key));
    });
    leveldb::Status s = db_->Write(writeOptions(), &wb);
    // Runs whether or not the write failed. A batch whose LevelDB encoding grew past
    // kKeepReusedBytes (64 MiB) is freed; a smaller one is emptied but keeps its capacity for this
    // thread's next commit.
    if (wb.ApproximateSize() > WriteBatch::kKeepReusedBytes) {
        reused.reset();
    } else {
        wb.Clear();
    }
    if (!s.ok()) return storeError("write", s);
    return {};
}

Status LevelDbStore::forEachWithPrefix(BytesView prefix, const Visitor& fn) const {
    leveldb::ReadOptions ro;
    ro.fill_cache = false;  // a scan should not evict the hot blocks
    std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(ro));
    // Seek lands on the first key not less than the prefix. Keys that share the prefix are
    // contiguous in byte order, so the first key without it ends the scan. With an empty prefix
    // the memcmp is skipped and every key is visited.
    for (it->Seek(slice(prefix)); it->Valid(); it->Next()) {
        BytesView k = view(it->key());
        if (k.size() < prefix.size() ||
            (!prefix.empty() && std::memcmp(k.data(), prefix.data(), prefix.size()) != 0))
            break;
        if (!fn(k, view(it->value()))) break;
    }
    // An iterator error is reported even when fn has already seen some entries, so a caller can
    // get a partial visit followed by an error.
    if (!it->status().ok()) return storeError("iterate", it->status());
    return {};
}

Result<std::string> LevelDbStore::property(const std::string& property) const {
    std::string value;
    // GetProperty returns false for a name it does not know, and that becomes the error.
    if (!db_->GetProperty(property, &value)) return Error("property " + property + " not found");
    return value;
}

void LevelDbStore::compact() {
    // Null bounds cover everything from the first key to the last. The call returns once
    // compaction is done, so the table files exist afterwards.
    db_->CompactRange(nullptr, nullptr);
}

}  // namespace ethlib::db
