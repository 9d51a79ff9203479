// Trie benchmarks. The main one inserts 100,000 random 32-byte keys (values of 32..100 bytes)
// into an empty trie and computes the root; beside it stand the parts of that work (inserting
// alone, hashing alone) and the bound the hashing cannot beat: Keccak-256 over exactly the node
// encodings the trie hashes. Then committing to LevelDB, and a block-like workload on a stored
// trie (1,000 updates on a copy, root, commit).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <random>

#include "ethlib/base/keccak.hpp"
#include "ethlib/kv/leveldb_store.hpp"
#include "ethlib/trie/trie.hpp"

namespace {

using namespace ethlib;
using trie::Trie;

constexpr size_t kItems = 100000;

struct Data {
    std::vector<Bytes> keys, values;
};

const Data& data() {
    static const Data d = [] {
        Data d;
        std::mt19937_64 rng(42);
        for (size_t i = 0; i < kItems; ++i) {
            Bytes k(32), v(32 + rng() % 69);
            for (auto& x : k) x = static_cast<uint8_t>(rng());
            for (auto& x : v) x = static_cast<uint8_t>(rng());
            d.keys.push_back(std::move(k));
            d.values.push_back(std::move(v));
        }
        return d;
    }();
    return d;
}

Trie buildTrie(trie::NodeStore* store = nullptr) {
    const Data& d = data();
    Trie t(store);
    for (size_t i = 0; i < kItems; ++i) (void)t.update(d.keys[i], d.values[i]);
    return t;
}

// The node encodings the trie hashes for its root: what commit writes for a trie of fresh nodes
// (every node here is 32 bytes or more, since every leaf holds at least a 32-byte value).
const db::WriteBatch& nodeBytes() {
    static const db::WriteBatch batch = [] {
        db::WriteBatch b;
        Trie t = buildTrie();
        (void)t.commit(b);
        return b;
    }();
    return batch;
}

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "bench-trie-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) abort();
        path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

void BM_InsertAndRoot(benchmark::State& state) {
    data();
    for (auto _ : state) {
        Trie t = buildTrie();
        benchmark::DoNotOptimize(t.rootHash());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kItems));
}
BENCHMARK(BM_InsertAndRoot)->Unit(benchmark::kMillisecond);

void BM_InsertOnly(benchmark::State& state) {
    data();
    for (auto _ : state) {
        Trie t = buildTrie();
        benchmark::DoNotOptimize(t.empty());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kItems));
}
BENCHMARK(BM_InsertOnly)->Unit(benchmark::kMillisecond);

// Hashing a freshly built trie: encode every node and Keccak it.
void BM_RootOfBuiltTrie(benchmark::State& state) {
    data();
    for (auto _ : state) {
        state.PauseTiming();
        Trie t = buildTrie();
        state.ResumeTiming();
        benchmark::DoNotOptimize(t.rootHash());
        state.PauseTiming();
        t = Trie();  // freeing the nodes is not hashing
        state.ResumeTiming();
    }
    const db::WriteBatch& nodes = nodeBytes();
    state.counters["nodes"] = static_cast<double>(nodes.count());
    state.counters["node_bytes"] = static_cast<double>(nodes.byteSize() - 32 * nodes.count());
}
BENCHMARK(BM_RootOfBuiltTrie)->Unit(benchmark::kMillisecond);

// The bound: Keccak-256 of the same node encodings, nothing else.
void BM_KeccakOfNodeBytes(benchmark::State& state) {
    const db::WriteBatch& nodes = nodeBytes();
    uint8_t out[32];
    for (auto _ : state) {
        for (size_t i = 0; i < nodes.count(); ++i) {
            BytesView v = nodes[i].value;
            keccak256(v.data(), v.size(), out);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * (nodes.byteSize() - 32 * nodes.count())));
    state.counters["nodes"] = static_cast<double>(nodes.count());
}
BENCHMARK(BM_KeccakOfNodeBytes)->Unit(benchmark::kMillisecond);

// Build, commit every node into one batch, write it to a fresh LevelDB database.
void BM_InsertRootCommitLevelDb(benchmark::State& state) {
    data();
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<TempDir>();
        auto kv = db::LevelDbStore::open(dir->path.string());
        if (!kv) {
            state.SkipWithError(kv.error().text().c_str());
            break;
        }
        state.ResumeTiming();
        Trie t = buildTrie();
        db::WriteBatch batch;
        auto root = t.commit(batch);
        benchmark::DoNotOptimize(root);
        if (!(*kv)->write(batch)) state.SkipWithError("write failed");
        state.PauseTiming();
        kv->reset();
        dir.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kItems));
}
BENCHMARK(BM_InsertRootCommitLevelDb)->Unit(benchmark::kMillisecond);

// A block on a stored state-sized trie: copy the trie, update 1,000 random existing keys (loading
// the nodes on their paths through the node cache), compute the root and commit into a batch.
void BM_BlockOfUpdatesOnStoredTrie(benchmark::State& state) {
    const Data& d = data();
    TempDir dir;
    auto kv = db::LevelDbStore::open(dir.path.string());
    if (!kv) {
        state.SkipWithError(kv.error().text().c_str());
        return;
    }
    trie::CachingNodeStore store(**kv);
    Hash root;
    {
        Trie t = buildTrie(&store);
        db::WriteBatch batch;
        root = *t.commit(batch);
        (void)(*kv)->write(batch);
    }
    Trie base(&store, root);
    std::mt19937_64 rng(7);
    Bytes value(40);
    for (auto _ : state) {
        Trie t = base;
        for (int i = 0; i < 1000; ++i) {
            for (auto& x : value) x = static_cast<uint8_t>(rng());
            (void)t.update(d.keys[rng() % kItems], value);
        }
        db::WriteBatch batch;
        benchmark::DoNotOptimize(t.commit(batch));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 1000));
    auto s = store.stats();
    state.counters["cache_hit_rate"] =
        static_cast<double>(s.hits) / static_cast<double>(s.hits + s.misses);
}
BENCHMARK(BM_BlockOfUpdatesOnStoredTrie)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
