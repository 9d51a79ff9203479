// Filling the transaction pool: 10,000 pre-signed value transfers from 100 senders (100 nonces
// each) added as remote transactions to an empty pool on an in-memory head state, with one
// subscriber taking the announcements.
//
//   RecoverSenders      decoding the 10,000 transactions and recovering their senders: the
//                       signature cost every add pays once
//   Decode              decoding alone, to tell it apart from the recovery
//   AddPrecovered/...   adds of transactions whose senders are already known: the pool's own
//                       work (checks against the head state, lists, promotion, announcements);
//                       in nonce order round-robin over the senders, or shuffled (most go
//                       through the queue first)
//   AddCold/threads:N   adds of freshly decoded transactions from N threads sharing the pool:
//                       recovery included, which runs outside the pool's lock
//
// Each counter `adds` is transactions per second over the timed part.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <thread>

#include "ethlib/core/testing/chain_maker.hpp"
#include "ethlib/txpool/testing/fake_chain.hpp"
#include "ethlib/txpool/tx_pool.hpp"

namespace {

using namespace ethlib;
using core::testing::TestAccount;

constexpr size_t kSenders = 100;
constexpr size_t kPerSender = 100;
constexpr size_t kTxs = kSenders * kPerSender;

struct Workload {
    std::shared_ptr<txpool::testing::FakeChain> chain =
        std::make_shared<txpool::testing::FakeChain>();
    std::vector<Bytes> encoded;  // round-robin order: nonce 0 of every sender, then nonce 1, ...
    std::vector<Bytes> shuffled;

    Workload() {
        std::vector<TestAccount> accounts;
        for (size_t i = 0; i < kSenders; ++i) accounts.push_back(TestAccount::fromSeed(i + 1));
        chain->advance([&](state::WorldState& s) {
            for (auto& a : accounts) s.setBalance(a.address, uint256(1) << 100);
        });
        const types::Signer signer = types::Signer::forBlock(chain->config(), 1);
        Address to;
        to.bytes[0] = 0xee;
        for (size_t n = 0; n < kPerSender; ++n)
            for (auto& a : accounts)
                encoded.push_back(a.transfer(signer, n, to, uint256(1), 1 + n % 7).encoded());
        shuffled = encoded;
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(1));
    }
};

const Workload& workload() {
    static const Workload w;
    return w;
}

std::vector<types::Transaction> decodeAll(const std::vector<Bytes>& enc) {
    std::vector<types::Transaction> txs;
    txs.reserve(enc.size());
    for (const auto& b : enc) txs.push_back(types::Transaction::decode(b).value());
    return txs;
}

txpool::TxPoolConfig roomyConfig() {
    // Room for the whole workload, so nothing is cut by the limits.
    return txpool::TxPoolConfig{
        .globalSlots = kTxs, .accountQueue = kPerSender, .globalQueue = kTxs};
}

void setAdds(benchmark::State& state) {
    state.counters["adds"] = benchmark::Counter(static_cast<double>(state.iterations() * kTxs),
                                                benchmark::Counter::kIsRate);
}

void BM_Decode(benchmark::State& state) {
    const auto& w = workload();
    for (auto _ : state) benchmark::DoNotOptimize(decodeAll(w.encoded));
    setAdds(state);
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);

void BM_RecoverSenders(benchmark::State& state) {
    const auto& w = workload();
    const types::Signer signer = types::Signer::forBlock(w.chain->config(), 1);
    for (auto _ : state) {
        auto txs = decodeAll(w.encoded);
        for (const auto& t : txs) benchmark::DoNotOptimize(signer.sender(t).value());
    }
    setAdds(state);
}
BENCHMARK(BM_RecoverSenders)->Unit(benchmark::kMillisecond);

void BM_AddPrecovered(benchmark::State& state) {
    const auto& w = workload();
    const bool shuffled = state.range(0) != 0;
    const types::Signer signer = types::Signer::forBlock(w.chain->config(), 1);
    auto txs = decodeAll(shuffled ? w.shuffled : w.encoded);
    for (const auto& t : txs) (void)signer.sender(t);  // the copies the pool makes keep it
    size_t pending = 0;
    for (auto _ : state) {
        state.PauseTiming();
        core::EventBus bus;
        auto sub = bus.newTxs.subscribe();
        auto pool = std::make_unique<txpool::TxPool>(roomyConfig(), w.chain, bus);
        state.ResumeTiming();
        for (const auto& t : txs)
            if (!pool->addRemote(t)) state.SkipWithError("add refused");
        state.PauseTiming();
        pending = pool->stats().pending;
        pool.reset();
        state.ResumeTiming();
    }
    if (pending != kTxs) state.SkipWithError("not every transaction became pending");
    setAdds(state);
}
BENCHMARK(BM_AddPrecovered)->ArgName("shuffled")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_AddCold(benchmark::State& state) {
    const auto& w = workload();
    const size_t threads = static_cast<size_t>(state.range(0));
    size_t pending = 0;
    for (auto _ : state) {
        state.PauseTiming();
        core::EventBus bus;
        auto sub = bus.newTxs.subscribe();
        auto pool = std::make_unique<txpool::TxPool>(roomyConfig(), w.chain, bus);
        const auto txs = decodeAll(w.shuffled);
        state.ResumeTiming();
        std::vector<std::thread> workers;
        for (size_t t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                for (size_t i = t; i < txs.size(); i += threads) (void)pool->addRemote(txs[i]);
            });
        for (auto& th : workers) th.join();
        state.PauseTiming();
        pending = pool->stats().pending;
        pool.reset();
        state.ResumeTiming();
    }
    if (pending != kTxs) state.SkipWithError("not every transaction became pending");
    setAdds(state);
}
BENCHMARK(BM_AddCold)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
