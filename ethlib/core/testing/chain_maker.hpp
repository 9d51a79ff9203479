#pragma once
// ChainMaker: builds blocks on a chain's head and inserts them the way a node that builds its own
// blocks does (header from the parent by the gas-limit and difficulty rules, transactions run on
// the parent's state, the reward, the state committed without deleting empty accounts, the block
// made from the lists and inserted). For tests and benchmarks; header-only.

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "ethlib/core/block_rules.hpp"
#include "ethlib/core/blockchain.hpp"
#include "ethlib/core/gas_pool.hpp"
#include "ethlib/core/state_transition.hpp"
#include "ethlib/crypto/secp256k1.hpp"
#include "ethlib/types/signer.hpp"

namespace ethlib::core::testing {

struct BuiltBlock {
    types::Block block;
    std::vector<types::Receipt> receipts;
};

// Time spent in each step of makeBlock, in nanoseconds (for benchmarks).
struct BuildTimes {
    uint64_t execute = 0, commit = 0, insert = 0;
};

class ChainMaker {
  public:
    explicit ChainMaker(Blockchain& chain) : chain_(chain) {}

    Address coinbase;

    // The header of the next block on the head: parent hash, number, gas limit, coinbase, time
    // (the parent's + 10 unless given) and difficulty.
    types::Header nextHeader(uint64_t time = 0) const {
        const types::Block parent = chain_.currentBlock();
        types::Header h;
        h.parentHash = parent.hash();
        h.number = parent.number() + 1;
        h.gasLimit = calcGasLimit(parent.header(), kDefaultTargetGasLimit);
        h.coinbase = coinbase;
        h.time = time ? time : parent.header().time + 10;
        h.difficulty = calcDifficulty(chain_.config(), h.time, parent.header());
        return h;
    }

    // Runs `txs` on the head's state under `header`, credits the reward, commits the state and
    // makes the block (not inserted). Transactions the state transition refuses are left out.
    Result<std::pair<BuiltBlock, std::unique_ptr<state::WorldState>>> build(
        types::Header header, const std::vector<types::Transaction>& txs,
        BuildTimes* times = nullptr) {
        using Clock = std::chrono::steady_clock;
        auto t0 = Clock::now();
        const types::Block parent = chain_.currentBlock();
        auto opened = chain_.stateAt(parent.header().stateRoot);
        if (!opened) return opened.error();
        state::WorldState& s = **opened;
        GasPool gp(header.gasLimit);
        uint64_t used = 0;
        const BlockContext ctx = blockContextOf(header, chain_.ancestorHashes(parent.header()));
        std::vector<types::Transaction> applied;
        std::vector<types::Receipt> receipts;
        for (const auto& tx : txs) {
            s.prepare(tx.hash(), Hash{}, applied.size());
            auto r = applyTransaction(chain_.config(), ctx, gp, s, tx, used);
            if (!r) continue;
            applied.push_back(tx);
            receipts.push_back(std::move(*r));
        }
        accumulateRewards(s, header, {});
        header.gasUsed = used;
        auto t1 = Clock::now();
        auto root = s.commit(false);
        if (!root) return root.error();
        header.stateRoot = *root;
        types::Block block = makeBlock(std::move(header), std::move(applied), {}, receipts);
        const Hash hash = block.hash();
        for (auto& r : receipts)
            for (auto& l : r.logs) l.blockHash = hash;
        if (times) {
            times->execute += ns(t1 - t0);
            times->commit += ns(Clock::now() - t1);
        }
        return std::make_pair(BuiltBlock{std::move(block), std::move(receipts)},
                              std::move(*opened));
    }

    // build, then insertBlock.
    Result<BuiltBlock> add(const std::vector<types::Transaction>& txs, uint64_t time = 0,
                           BuildTimes* times = nullptr) {
        auto built = build(nextHeader(time), txs, times);
        if (!built) return built.error();
        auto t0 = std::chrono::steady_clock::now();
        auto& [b, state] = *built;
        if (auto st = chain_.insertBlock(b.block, b.receipts, *state, b.block.header().gasUsed);
            !st)
            return st.error();
        if (times) times->insert += ns(std::chrono::steady_clock::now() - t0);
        return std::move(b);
    }

  private:
    template <class D>
    static uint64_t ns(D d) {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
    }

    Blockchain& chain_;
};

// A key with its address, and signed value transfers from it.
struct TestAccount {
    crypto::SecretKey key;
    Address address;

    static TestAccount fromSeed(uint64_t seed) {
        TestAccount a;
        Hash h;
        for (int i = 0; i < 8; ++i) h.bytes[31 - i] = static_cast<uint8_t>(seed >> (8 * i));
        h.bytes[0] = 0x42;  // keeps the key well inside the curve order and away from zero
        a.key = crypto::SecretKey(h);
        a.address = crypto::toAddress(crypto::publicKeyOf(a.key).value());
        return a;
    }

    types::Transaction transfer(const types::Signer& signer, uint64_t nonce, const Address& to,
                                const uint256& value, uint64_t gasPrice = 1) const {
        types::TxFields f;
        f.nonce = uint256(nonce);
        f.gasPrice = uint256(gasPrice);
        f.gas = uint256(types::kTxGas);
        f.to = to;
        f.value = value;
        return signer.sign(f, key).value();
    }
};

}  // namespace ethlib::core::testing
