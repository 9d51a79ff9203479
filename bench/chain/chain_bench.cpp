// Building and inserting blocks as the node does, into a LevelDB chain database: 1,000 blocks of
// 100 value transfers each (100 senders, each paying a fresh address per block, so the state grows
// by 100,000 accounts). Per block: the header from the parent, the transactions decoded from their
// bytes and applied (sender recovery included), the reward, the state committed (trie nodes into
// LevelDB), the block made and inserted (header checks, then one batch of block records). The
// chain's validator accepts everything, as the node's does.
//
// Counters: transfers per second over the whole run, and the share of the time spent executing
// (state opening, decoding, transactions, reward), committing the state, and inserting the block
// (its database writes). Two rule sets: Metropolis (a status byte per receipt) and EIP-158 (a
// state root per receipt, which hashes the state after every transaction).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "ethlib/core/blockchain.hpp"
#include "ethlib/core/genesis.hpp"
#include "ethlib/core/testing/chain_maker.hpp"
#include "ethlib/db/chain_db.hpp"

namespace {

using namespace ethlib;
using core::testing::ChainMaker;
using core::testing::TestAccount;

constexpr size_t kBlocks = 1000;
constexpr size_t kTxsPerBlock = 100;

struct AcceptAll : core::BlockValidator {
    Status validateBody(const types::Block&) override { return {}; }
    Status validateState(const types::Block&, const types::Header&, state::WorldState&,
                         std::span<const types::Receipt>, uint64_t) override {
        return {};
    }
};

// The signed transfers, block by block, as the bytes that reach the node. Made once.
const std::vector<std::vector<Bytes>>& signedBlocks() {
    static const std::vector<std::vector<Bytes>> blocks = [] {
        const types::Signer signer = types::Signer::eip155(uint256(1337));
        std::vector<TestAccount> senders;
        for (size_t i = 0; i < kTxsPerBlock; ++i) senders.push_back(TestAccount::fromSeed(i + 1));
        std::vector<std::vector<Bytes>> out(kBlocks);
        for (size_t b = 0; b < kBlocks; ++b) {
            for (size_t i = 0; i < kTxsPerBlock; ++i) {
                Address to;
                to[0] = 0xee;
                const uint64_t n = b * kTxsPerBlock + i;
                for (int k = 0; k < 8; ++k) to[19 - k] = static_cast<uint8_t>(n >> (8 * k));
                out[b].push_back(senders[i].transfer(signer, b, to, uint256(1000 + n)).encoded());
            }
        }
        return out;
    }();
    return blocks;
}

void buildAndInsert(benchmark::State& bs, bool metropolis) {
    const auto& blocks = signedBlocks();
    for (auto _ : bs) {
        std::string dir = (std::filesystem::temp_directory_path() / "chain-bench-XXXXXX").string();
        if (!mkdtemp(dir.data())) {
            bs.SkipWithError("mkdtemp");
            return;
        }
        core::Genesis genesis;
        genesis.config = types::ChainConfig{};
        genesis.config->chainId = uint256(1337);
        genesis.config->homesteadBlock = 0;
        genesis.config->eip150Block = 0;
        genesis.config->eip155Block = 0;
        genesis.config->eip158Block = 0;
        if (metropolis) genesis.config->metropolisBlock = 0;
        genesis.gasLimit = 8000000;
        genesis.difficulty = uint256(131072);
        for (size_t i = 0; i < kTxsPerBlock; ++i)
            genesis.alloc[TestAccount::fromSeed(i + 1).address].balance = uint256(1) << 100;

        std::shared_ptr<db::KeyValueStore> kv =
            db::openChainDatabase(dir + "/chaindata", 128, 512).value();
        auto setup = core::setupGenesisBlock(kv, &genesis).value();
        auto chain = core::Blockchain::open(kv, setup.config).value();
        chain->setValidator(std::make_shared<AcceptAll>());
        ChainMaker maker(*chain);
        core::testing::BuildTimes times;

        const auto t0 = std::chrono::steady_clock::now();
        for (size_t b = 0; b < kBlocks; ++b) {
            const auto d0 = std::chrono::steady_clock::now();
            std::vector<types::Transaction> txs;
            txs.reserve(kTxsPerBlock);
            for (const Bytes& raw : blocks[b])
                txs.push_back(types::Transaction::decode(raw).value());
            times.execute +=
                static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now() - d0)
                                          .count());
            auto added = maker.add(txs, 0, &times);
            if (!added || added->block.transactions().size() != kTxsPerBlock) {
                bs.SkipWithError(added ? "transfers left out" : added.error().text().c_str());
                return;
            }
        }
        const double total =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        bs.SetIterationTime(total);
        const double ns = total * 1e9;
        bs.counters["transfers/s"] = double(kBlocks * kTxsPerBlock) / total;
        bs.counters["execute%"] = 100.0 * double(times.execute) / ns;
        bs.counters["commit%"] = 100.0 * double(times.commit) / ns;
        bs.counters["insert%"] = 100.0 * double(times.insert) / ns;
        chain.reset();
        kv.reset();
        std::filesystem::remove_all(dir);
    }
}

BENCHMARK_CAPTURE(buildAndInsert, metropolis, true)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(buildAndInsert, eip158, false)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
