// The chain application's throughput for value transfers, on a LevelDB chain database:
//
//   CheckTx        admission of signed transfers (decode, head state, sender recovery, checks)
//   Block          BeginBlock, 1,000 DeliverTx, EndBlock, Commit per block, each transfer from
//                  one of 1,000 funded senders to a fresh address (the state grows every block);
//                  once with raw deliveries, once with every transfer admitted by CheckTx before
//                  its block (untimed), as the engine does, so delivery reuses the sender;
//                  and once with raw deliveries handed to PrepareDeliverTx as the socket
//                  server's reader does when the engine sends a block's requests at once (timed:
//                  the recoveries run on the application's workers during the block)
//   Recover        what signature recovery alone costs per transfer: decoding and the EIP-155
//                  sender (signing hash and public key recovery), and the bare key recovery
//
// Counters: transfers/s; for Block also the share of the block time spent in Commit, and of the
// Commit time the share of the world state's commit, of the block's insertion into the chain and
// of the LevelDB writes (measured at the store, so they overlap the other two).
// The application is called directly: the OVIX socket's own cost is bench/ovix's.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/brivane_application.hpp"
#include "app/sender_prefetch.hpp"
#include "ethereum/backend.hpp"
#include "ethlib/core/genesis.hpp"
#include "ethlib/core/testing/chain_maker.hpp"
#include "ethlib/crypto/secp256k1.hpp"
#include "ethlib/db/chain_db.hpp"
#include "log/root.hpp"

namespace {

using namespace brivane;
using ethlib::core::testing::TestAccount;
using Clock = std::chrono::steady_clock;

constexpr size_t kSenders = 1000;
constexpr size_t kTxsPerBlock = 1000;
constexpr size_t kBlocks = 30;
constexpr uint64_t kChainId = 1337;

uint64_t nanosSince(Clock::time_point t) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t).count());
}

// A store that adds up the time its writes take.
class TimingStore final : public ethlib::db::KeyValueStore {
  public:
    explicit TimingStore(std::shared_ptr<ethlib::db::KeyValueStore> s) : s_(std::move(s)) {}
    ethlib::Result<bool> read(ethlib::BytesView k, ethlib::Bytes& out) const override {
        return s_->read(k, out);
    }
    ethlib::Result<bool> has(ethlib::BytesView k) const override { return s_->has(k); }
    ethlib::Status put(ethlib::BytesView k, ethlib::BytesView v) override {
        auto t = Clock::now();
        auto r = s_->put(k, v);
        writeNs += nanosSince(t);
        return r;
    }
    ethlib::Status del(ethlib::BytesView k) override {
        auto t = Clock::now();
        auto r = s_->del(k);
        writeNs += nanosSince(t);
        return r;
    }
    ethlib::Status write(const ethlib::db::WriteBatch& b) override {
        auto t = Clock::now();
        auto r = s_->write(b);
        writeNs += nanosSince(t);
        return r;
    }
    ethlib::Status forEachWithPrefix(ethlib::BytesView p, const Visitor& fn) const override {
        return s_->forEachWithPrefix(p, fn);
    }
    std::atomic<uint64_t> writeNs{0};

  private:
    std::shared_ptr<ethlib::db::KeyValueStore> s_;
};

const std::vector<TestAccount>& senders() {
    static const std::vector<TestAccount> s = [] {
        std::vector<TestAccount> v;
        for (size_t i = 0; i < kSenders; ++i) v.push_back(TestAccount::fromSeed(i + 1));
        return v;
    }();
    return s;
}

// Block b: sender i pays a fresh address with nonce b. Made once, as the bytes the engine sends.
const std::vector<std::vector<codec::Bytes>>& signedBlocks() {
    static const std::vector<std::vector<codec::Bytes>> blocks = [] {
        const auto signer = ethlib::types::Signer::eip155(ethlib::uint256(kChainId));
        std::vector<std::vector<codec::Bytes>> out(kBlocks);
        for (size_t b = 0; b < kBlocks; ++b) {
            for (size_t i = 0; i < kTxsPerBlock; ++i) {
                ethlib::Address to;
                to[0] = 0xee;
                const uint64_t n = b * kTxsPerBlock + i;
                for (int k = 0; k < 8; ++k) to[19 - k] = static_cast<uint8_t>(n >> (8 * k));
                auto tx = senders()[i].transfer(signer, b, to, ethlib::uint256(1000 + n));
                out[b].push_back(codec::Bytes(tx.encoded()));
            }
        }
        return out;
    }();
    return blocks;
}

// A node's backend and application on a fresh LevelDB database funding the senders.
struct Node {
    std::string dir;
    std::shared_ptr<TimingStore> store;
    std::shared_ptr<ethereum::Backend> backend;
    std::shared_ptr<app::BrivaneApplication> application;

    Node() {
        dir = (std::filesystem::temp_directory_path() / "app-bench-XXXXXX").string();
        if (!mkdtemp(dir.data())) std::abort();
        std::shared_ptr<ethlib::db::KeyValueStore> ldb =
            ethlib::db::openChainDatabase(dir + "/chaindata", 128, 512).value();
        ethlib::core::Genesis g;
        g.config = ethlib::types::ChainConfig{};
        g.config->chainId = ethlib::uint256(kChainId);
        g.config->homesteadBlock = g.config->eip150Block = g.config->eip155Block =
            g.config->eip158Block = g.config->metropolisBlock = 0;
        g.gasLimit = 100000000;
        g.difficulty = 131072;
        for (const auto& s : senders()) g.alloc[s.address].balance = ethlib::uint256(1) << 100;
        if (!ethlib::core::setupGenesisBlock(ldb, &g)) std::abort();
        store = std::make_shared<TimingStore>(ldb);
        backend = ethereum::Backend::open(store, {}).value();
        application = app::NewBrivaneApplication(backend, nullptr, nullptr).value();
    }
    ~Node() {
        application.reset();
        backend.reset();
        store.reset();
        std::filesystem::remove_all(dir);
    }
};

void CheckTx(benchmark::State& bs) {
    Node node;
    const auto& txs = signedBlocks()[0];
    size_t i = 0, refused = 0;
    for (auto _ : bs) {
        refused += node.application->CheckTx(txs[i]).IsErr();
        if (++i == txs.size()) i = 0;
    }
    if (refused) bs.SkipWithError("a transfer was refused");
    bs.SetItemsProcessed(bs.iterations());
    bs.counters["transfers/s"] =
        benchmark::Counter(double(bs.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(CheckTx)->Unit(benchmark::kMicrosecond);

enum class Arrival {
    Delivered,  // raw deliveries, one after another
    // Every transfer went through CheckTx before its block, as the engine sends them (untimed
    // here; its cost is CheckTx's), so delivery finds the sender admission recovered.
    CheckedFirst,
    // Each delivery's bytes handed to PrepareDeliverTx just before the block, as the reader of
    // the socket server does with the requests it reads ahead (timed).
    ReadAhead,
};

void Block(benchmark::State& bs, Arrival arrival) {
    const bool checkedFirst = arrival == Arrival::CheckedFirst;
    Node node;
    const auto& blocks = signedBlocks();
    uint64_t height = 0, blockNs = 0, commitNs = 0, stateNs = 0, insertNs = 0, dbNs = 0;
    for (auto _ : bs) {
        if (height == kBlocks) {
            bs.SkipWithError("out of pre-signed blocks");
            break;
        }
        if (checkedFirst) {
            for (const auto& tx : blocks[height]) {
                if (node.application->CheckTx(tx).IsErr()) {
                    bs.SkipWithError("a transfer was not admitted");
                    return;
                }
            }
        }
        const auto t0 = Clock::now();
        if (arrival == Arrival::ReadAhead)
            for (const auto& tx : blocks[height]) node.application->PrepareDeliverTx(tx);
        ::types::Header h;
        h.set_time(1600000000 + height);
        h.set_num_txs(kTxsPerBlock);
        node.application->BeginBlock({}, &h);
        for (const auto& tx : blocks[height]) {
            if (node.application->DeliverTx(tx).IsErr()) {
                bs.SkipWithError("a transfer was refused");
                return;
            }
        }
        node.application->EndBlock(height + 1);
        const uint64_t dbBefore = node.store->writeNs;
        const auto tc = Clock::now();
        if (!node.application->Commit().IsOK()) {
            bs.SkipWithError("commit failed");
            return;
        }
        commitNs += nanosSince(tc);
        blockNs += nanosSince(t0);
        dbNs += node.store->writeNs - dbBefore;
        auto times = node.backend->workState().lastCommitTimes();
        stateNs += times.stateCommit;
        insertNs += times.insert;
        ++height;
        bs.SetIterationTime(double(nanosSince(t0)) / 1e9);
    }
    bs.SetItemsProcessed(int64_t(height * kTxsPerBlock));
    bs.counters["transfers/s"] = double(height * kTxsPerBlock) / (double(blockNs) / 1e9);
    bs.counters["commit%"] = 100.0 * double(commitNs) / double(blockNs);
    bs.counters["commit:state%"] = 100.0 * double(stateNs) / double(commitNs);
    bs.counters["commit:insert%"] = 100.0 * double(insertNs) / double(commitNs);
    bs.counters["commit:leveldb%"] = 100.0 * double(dbNs) / double(commitNs);
}
BENCHMARK_CAPTURE(Block, delivered, Arrival::Delivered)
    ->Iterations(kBlocks)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Block, read_ahead_then_delivered, Arrival::ReadAhead)
    ->Iterations(kBlocks)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Block, checked_then_delivered, Arrival::CheckedFirst)
    ->Iterations(kBlocks)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Signature recovery alone, per transfer: decode and sender (signing hash and recovery).
void RecoverSender(benchmark::State& bs) {
    const auto& txs = signedBlocks()[0];
    const auto signer = ethlib::types::Signer::eip155(ethlib::uint256(kChainId));
    size_t i = 0;
    for (auto _ : bs) {
        auto tx = ethlib::types::Transaction::decode(txs[i].view()).value();
        benchmark::DoNotOptimize(signer.sender(tx));
        if (++i == txs.size()) i = 0;
    }
    bs.counters["transfers/s"] =
        benchmark::Counter(double(bs.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(RecoverSender)->Unit(benchmark::kMicrosecond);

// A block's senders recovered on 1, 2 or 4 workers (the application uses half the hardware
// threads, at most 4): the 1,000 transfers decoded and submitted, until every sender is in the
// cache; per block.
void RecoverSendersOnWorkers(benchmark::State& bs) {
    const auto& blocks = signedBlocks();
    app::SenderCache cache;
    size_t b = 0;
    for (auto _ : bs) {
        app::SenderPrefetch prefetch(cache, static_cast<unsigned>(bs.range(0)));
        std::vector<ethlib::Hash> hashes;
        for (const auto& bytes : blocks[b]) {
            auto tx = ethlib::types::Transaction::decode(bytes.view()).value();
            hashes.push_back(tx.hash());
            prefetch.submit(std::move(tx));
        }
        // A take() would call off a recovery not finished: wait until all are done.
        while (cache.size() < hashes.size()) std::this_thread::yield();
        for (const auto& h : hashes)
            if (!cache.take(h)) bs.SkipWithError("a sender was not recovered");
        if (++b == blocks.size()) b = 0;
    }
    bs.counters["transfers/s"] =
        benchmark::Counter(double(bs.iterations() * kTxsPerBlock), benchmark::Counter::kIsRate);
}
BENCHMARK(RecoverSendersOnWorkers)
    ->ArgName("workers")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The bare public key recovery from a known digest.
void RecoverKey(benchmark::State& bs) {
    const ethlib::Hash digest = ethlib::keccak256(ethlib::toBytes("digest"));
    const auto sig = ethlib::crypto::sign(digest, senders()[0].key).value();
    for (auto _ : bs) benchmark::DoNotOptimize(ethlib::crypto::recoverAddress(digest, sig));
    bs.counters["recoveries/s"] =
        benchmark::Counter(double(bs.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(RecoverKey)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
