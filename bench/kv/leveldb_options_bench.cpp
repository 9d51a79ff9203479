// LevelDB's write options on the chain database's kind of writes: one batch per block of trie
// nodes (32-byte hash keys, values of a few hundred bytes that are mostly hashes, so they hardly
// compress), written block after block into a growing database.
//
//   Blocks/<write buffer MiB>/<compression>/<sync>   ms per block of 5,000 nodes
//
// The database grows through several write buffers in each run, so memtable flushes and
// compactions are part of the figures. sync waits for the log to reach the disk at every batch.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <random>

#include "ethlib/base/keccak.hpp"
#include "ethlib/kv/leveldb_store.hpp"
#include "ethlib/kv/write_batch.hpp"

namespace {

using namespace ethlib;

constexpr size_t kNodesPerBlock = 5000;

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "bench-kv-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        path = tmpl;
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// A block's nodes: a branch-like node is up to 16 child hashes with a few bytes of framing.
void fillBlock(db::WriteBatch& batch, std::mt19937_64& rng) {
    batch.clear();
    Bytes value;
    for (size_t i = 0; i < kNodesPerBlock; ++i) {
        const size_t children = 2 + rng() % 15;
        value.assign(3 + 33 * children, 0x80);
        for (size_t c = 0; c < children; ++c) {
            uint64_t seed[4] = {rng(), rng(), rng(), rng()};
            const Hash h =
                keccak256(BytesView(reinterpret_cast<const uint8_t*>(seed), sizeof seed));
            std::copy(h.begin(), h.end(), value.begin() + 3 + 33 * c + 1);
        }
        batch.put(keccak256(value).view(), value);
    }
}

void Blocks(benchmark::State& bs) {
    TempDir dir;
    db::LevelDbOptions o;
    o.writeBufferBytes = static_cast<size_t>(bs.range(0)) << 20;
    o.compression = bs.range(1) != 0;
    o.syncWrites = bs.range(2) != 0;
    auto store = db::LevelDbStore::open(dir.path.string(), o);
    if (!store) {
        bs.SkipWithError(store.error().text().c_str());
        return;
    }
    std::mt19937_64 rng(1);
    db::WriteBatch batch;
    size_t bytes = 0;
    for (auto _ : bs) {
        bs.PauseTiming();
        fillBlock(batch, rng);
        bytes += batch.byteSize();
        bs.ResumeTiming();
        if (!(*store)->write(batch)) bs.SkipWithError("write failed");
    }
    bs.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(Blocks)
    ->ArgNames({"buffer_mib", "compression", "sync"})
    ->Args({4, 1, 0})
    ->Args({16, 1, 0})
    ->Args({64, 1, 0})
    ->Args({16, 0, 0})
    ->Args({64, 0, 0})
    ->Args({16, 1, 1})
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
