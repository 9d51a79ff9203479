// Token transfers through the full state transition: each transaction calls a token contract
// that moves a balance in its balance mapping and emits a Transfer event, under the Metropolis
// rules; the transaction is settled as a block would settle it (finalise per transaction, a
// state root per block of 100 transactions; the "commit" variant also writes each block into an
// in-memory database). Counters: gas and transactions per second, gas per transaction.

#include <benchmark/benchmark.h>

#include "ethlib/base/keccak.hpp"
#include "ethlib/core/state_transition.hpp"
#include "ethlib/kv/memory_store.hpp"
#include "ethlib/state/world_state.hpp"

namespace {

using namespace ethlib;

// transfer(to, amount) with call data = to (32 bytes) || amount (32 bytes); balances live at
// keccak256(holder || 0). Reverts when the caller's balance is short.
Bytes tokenCode() {
    Bytes c;
    auto op = [&](std::initializer_list<uint8_t> bytes) { c.insert(c.end(), bytes); };
    const Hash sig = keccak256(toBytes("Transfer(address,address,uint256)"));
    op({0x33, 0x60, 0x00, 0x52});        // mem[0] = CALLER
    op({0x60, 0x40, 0x60, 0x00, 0x20});  // k_from = SHA3(0, 64)
    op({0x80, 0x54});                    // k_from, bal_from
    op({0x60, 0x20, 0x35});              // k_from, bal_from, amount
    op({0x80, 0x82, 0x10});              // ..., amount, bal_from < amount
    const size_t patch = c.size() + 1;
    op({0x60, 0x00, 0x57});                    // JUMPI fail
    op({0x90, 0x03});                          // k_from, bal_from - amount
    op({0x90, 0x55});                          // SSTORE
    op({0x60, 0x00, 0x35, 0x60, 0x00, 0x52});  // mem[0] = to
    op({0x60, 0x40, 0x60, 0x00, 0x20});        // k_to
    op({0x80, 0x54, 0x60, 0x20, 0x35, 0x01});  // k_to, bal_to + amount
    op({0x90, 0x55});                          // SSTORE
    op({0x60, 0x20, 0x35, 0x60, 0x40, 0x52});  // mem[64] = amount
    op({0x60, 0x00, 0x35, 0x33, 0x7f});        // topics: to, from, PUSH32 signature
    c.insert(c.end(), sig.begin(), sig.end());
    op({0x60, 0x20, 0x60, 0x40, 0xa3, 0x00});  // LOG3(64, 32); STOP
    c[patch] = static_cast<uint8_t>(c.size());
    op({0x5b, 0x60, 0x00, 0x80, 0xfd});  // fail: REVERT(0, 0)
    return c;
}

Address addr(uint32_t n, uint8_t tag) {
    Address a;
    a[0] = tag;
    a[16] = static_cast<uint8_t>(n >> 24);
    a[17] = static_cast<uint8_t>(n >> 16);
    a[18] = static_cast<uint8_t>(n >> 8);
    a[19] = static_cast<uint8_t>(n);
    return a;
}

void tokenTransfers(benchmark::State& bs, bool commit) {
    constexpr uint64_t kBlockTxs = 100;
    auto db = std::make_shared<state::StateDatabase>(std::make_shared<db::MemoryStore>());
    auto ws = std::move(*state::WorldState::open(db, state::kEmptyRoot));
    const Address token = addr(0, 0x70), sender = addr(0, 0x5e);
    ws->setCode(token, tokenCode());
    {
        // The sender holds plenty of tokens: balances[sender] at keccak256(pad32(sender) || 0).
        Bytes key(64, 0);
        std::copy(sender.begin(), sender.end(), key.begin() + 12);
        ws->setStorage(token, uint256::fromHash(keccak256(key)), uint256(1) << 200);
    }
    ws->setBalance(sender, uint256(1) << 128);
    auto root = ws->commit(true);
    if (!root) {
        bs.SkipWithError(root.error().text().c_str());
        return;
    }

    core::BlockContext block;
    block.coinbase = addr(0, 0xcb);
    block.gasLimit = 8'000'000;
    block.number = 1;

    Bytes data(64, 0);
    data[63] = 1;  // amount 1
    uint64_t nonce = 0, gas = 0, txs = 0;
    core::GasPool gp(UINT64_MAX);
    for (auto _ : bs) {
        const Address to = addr(static_cast<uint32_t>(nonce + 1), 0x10);
        std::copy(to.begin(), to.end(), data.begin() + 12);
        core::Message m;
        m.from = sender;
        m.to = token;
        m.nonce = nonce++;
        m.gas = 100000;
        m.gasPrice = 1;
        m.data = data;
        ws->prepare(Hash(uint256(nonce).toHash()), Hash{}, nonce % kBlockTxs);
        auto r = core::applyMessage(vm::Revision::Byzantium, block, gp, *ws, m);
        if (!r || r->failed()) {
            bs.SkipWithError("transfer failed");
            return;
        }
        ws->finalise(true);
        gas += r->gasUsed;
        ++txs;
        if (nonce % kBlockTxs == 0) {
            if (commit) {
                auto root = ws->commit(true);
                benchmark::DoNotOptimize(root);
                // A block's state starts afresh from the committed root, as the node does.
                ws = std::move(*state::WorldState::open(db, *root));
            } else {
                benchmark::DoNotOptimize(ws->intermediateRoot(true));
            }
        }
    }
    // Rates print with SI prefixes: "gas=4.2G/s" is 4,200 Mgas/s.
    bs.counters["gas"] = benchmark::Counter(static_cast<double>(gas), benchmark::Counter::kIsRate);
    bs.counters["tx"] = benchmark::Counter(static_cast<double>(txs), benchmark::Counter::kIsRate);
    bs.counters["gas/tx"] = static_cast<double>(gas) / static_cast<double>(txs ? txs : 1);
}

void BM_TokenTransfer(benchmark::State& s) {
    tokenTransfers(s, false);
}
void BM_TokenTransferCommit(benchmark::State& s) {
    tokenTransfers(s, true);
}

BENCHMARK(BM_TokenTransfer);
BENCHMARK(BM_TokenTransferCommit);

}  // namespace

BENCHMARK_MAIN();
