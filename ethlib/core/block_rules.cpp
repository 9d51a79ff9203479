/*
 * Computes the values a child block's header takes from its parent (gas limit, base fee, fork
 * fields, difficulty), credits block and uncle rewards, and derives the roots, bloom and uncle
 * hash that makeBlock writes into a header. The uint256 difficulty and fee arithmetic goes through
 * satAdd and satMul, which stop at the largest 256-bit value instead of wrapping. Time differences
 * and gas sums are taken in signed 128-bit integers, so they can go negative or pass 64 bits.
 * calcDifficulty picks the Frontier, Homestead or Byzantium rule by fork, and every rule ends in
 * addExpTerm. The config-taking accumulateRewards asks blockReward for the amount, then pays it
 * through payRewards.
 */
#include "ethlib/core/block_rules.hpp"

#include <algorithm>

#include "ethlib/base/keccak.hpp"
#include "ethlib/base/rlp.hpp"
#include "ethlib/trie/derive_root.hpp"
#include "ethlib/types/bloom.hpp"

namespace ethlib::core {

namespace {

// All 256 bits set: the cap that satAdd, satMul and addExpTerm return instead of wrapping.
const uint256 kMaxU256 = ~uint256(0);

// Unsigned addition wraps exactly when the sum comes out below an operand. For example, kMaxU256 +
// 1 gives 0, which is below a, so the result is kMaxU256.
uint256 satAdd(const uint256& a, const uint256& b) {
    const uint256 s = a + b;
    return s < a ? kMaxU256 : s;
}

// a * b overflows exactly when a > floor(max / b). The zero check comes first, so it also keeps
// the division from running with b = 0.
uint256 satMul(const uint256& a, uint64_t b) {
    if (b == 0 || !a) return uint256(0);
    if (a > kMaxU256 / uint256(b)) return kMaxU256;
    return a * uint256(b);
}

// The exponential ("bomb") term for a block with number parentNumber + 1.
uint256 addExpTerm(uint256 d, uint64_t parentNumber) {
    // Widened to 128 bits so parentNumber + 1 cannot wrap. For example, parentNumber 299999 gives
    // 3 periods, so e = 1 and 2 is added; 0 or 1 periods add nothing.
    const unsigned __int128 periods =
        (static_cast<unsigned __int128>(parentNumber) + 1) / kExpDiffPeriod;
    if (periods > 1) {
        const unsigned __int128 e = periods - 2;
        // At e >= 256 the power no longer fits in 256 bits, so the result is the cap; smaller
        // powers are added with saturation.
        d = e >= 256 ? kMaxU256 : satAdd(d, uint256(1) << static_cast<uint64_t>(e));
    }
    return d;
}

}  // namespace

// ---------------------------------------------------------------- gas limit

uint64_t calcGasLimit(const types::Header& parent, uint64_t target) {
    return calcGasLimit(parent.gasLimit, parent.gasUsed, target);
}

// Example with target 0: a parent limit of 1024000 and gas used 0 give contribution 0, decay 999
// and limit 1023001. With a target of 4712388, the limit is below the target, so the result
// becomes min(1024000 + 999, 4712388) = 1024999.
uint64_t calcGasLimit(uint64_t parentGasLimit, uint64_t parentGasUsed, uint64_t target) {
    // Signed 128-bit arithmetic: the decay of a limit below 1024 is negative, and 3/2 of the gas
    // used may exceed 64 bits.
    using i128 = __int128;
    const i128 contribution = (static_cast<i128>(parentGasUsed) * 3 / 2) / kGasLimitBoundDivisor;
    const i128 decay = static_cast<i128>(parentGasLimit) / kGasLimitBoundDivisor - 1;
    i128 limit = static_cast<i128>(parentGasLimit) - decay + contribution;
    // The 5000 floor is applied before the target comparison, so a target below 5000 never lowers
    // the result under it.
    if (limit < static_cast<i128>(kMinGasLimit)) limit = kMinGasLimit;
    if (limit < static_cast<i128>(target))
        limit = std::min(static_cast<i128>(parentGasLimit) + decay, static_cast<i128>(target));
    // With a parent limit of 0, decay is -1, so parent + decay is -1 in the target branch; a
    // negative limit like this is returned as 0.
    if (limit < 0) return 0;
    // A parent limit near 2^64 plus a large contribution can exceed 64 bits; the result is clamped
    // to UINT64_MAX.
    if (limit > static_cast<i128>(UINT64_MAX)) return UINT64_MAX;
    return static_cast<uint64_t>(limit);
}

// ---------------------------------------------------------------- fee market

uint256 calcBaseFee(const types::ChainConfig& config, const types::Header& parent) {
    if (!config.isLondon(parent.number) || !parent.baseFee) return uint256(kInitialBaseFee);
    // Example: a 30M gas limit gives a target of 15M. A parent that used 30M at a fee of 1e9 gets
    // delta 1e9 * 15M / 15M / 8 = 125000000, so the child's fee is 1.125e9.
    const uint64_t target = parent.gasLimit / kElasticityMultiplier;
    const uint256& fee = *parent.baseFee;
    // A gas limit below the elasticity multiplier makes the target 0; returning the fee here keeps
    // it out of the division as a divisor.
    if (target == 0 || parent.gasUsed == target) return fee;
    if (parent.gasUsed > target) {
        const uint256 delta = fee * uint256(parent.gasUsed - target) / uint256(target) /
                              uint256(kBaseFeeChangeDenominator);
        // The rise is at least 1, so small fees still climb: a fee of 7 has a delta of 0 and
        // becomes 8.
        return satAdd(fee, delta > uint256(1) ? delta : uint256(1));
    }
    const uint256 delta = fee * uint256(target - parent.gasUsed) / uint256(target) /
                          uint256(kBaseFeeChangeDenominator);
    // A fall larger than the fee stops the fee at 0 instead of wrapping.
    return delta > fee ? uint256(0) : fee - delta;
}

uint64_t parentGasLimitFor(const types::ChainConfig& config, const types::Header& parent) {
    // Only the block that first turns on London sees the doubled limit, for example 15M becoming
    // 30M. The doubling saturates at UINT64_MAX.
    if (config.isLondon(parent.number + 1) && !config.isLondon(parent.number))
        return parent.gasLimit > UINT64_MAX / kElasticityMultiplier
                   ? UINT64_MAX
                   : parent.gasLimit * kElasticityMultiplier;
    return parent.gasLimit;
}

// Every optional field is cleared first, so a reused header keeps nothing from forks the new
// number and time have not reached. Each early return then stops at the first inactive fork;
// Shanghai's fields are set only under London, and Cancun's only under Shanghai.
void setForkFields(const types::ChainConfig& config, types::Header& header,
                   const types::Header& parent) {
    header.baseFee.reset();
    header.withdrawalsRoot.reset();
    header.blobGasUsed.reset();
    header.excessBlobGas.reset();
    header.parentBeaconRoot.reset();
    if (!config.isLondon(header.number)) return;
    header.baseFee = calcBaseFee(config, parent);
    if (!config.isShanghai(header.number, header.time)) return;
    header.withdrawalsRoot = types::kEmptyRootHash;
    header.mixDigest = parent.hash();
    if (!config.isCancun(header.number, header.time)) return;
    header.blobGasUsed = 0;
    header.excessBlobGas = 0;
    header.parentBeaconRoot = Hash();
}

// ---------------------------------------------------------------- difficulty

uint256 calcDifficultyFrontier(uint64_t time, uint64_t parentTime, uint64_t parentNumber,
                               const uint256& parentDifficulty) {
    const uint256 adjust = parentDifficulty / uint256(kDifficultyBoundDivisor);
    // Computed as a signed 128-bit value, so a block timed before its parent gives a negative
    // elapsed time and counts as fast.
    const __int128 elapsed = static_cast<__int128>(time) - static_cast<__int128>(parentTime);
    uint256 d = elapsed < static_cast<__int128>(kDurationLimit) ? satAdd(parentDifficulty, adjust)
                                                                : parentDifficulty - adjust;
    if (d < uint256(kMinimumDifficulty)) d = uint256(kMinimumDifficulty);
    return addExpTerm(d, parentNumber);
}

// EIP-2: diff = parent + parent / 2048 * max(1 - (time - parentTime) / 10, -99)
uint256 calcDifficultyHomestead(uint64_t time, uint64_t parentTime, uint64_t parentNumber,
                                const uint256& parentDifficulty) {
    const __int128 elapsed = static_cast<__int128>(time) - static_cast<__int128>(parentTime);
    // Floor division: a block older than its parent counts as a very fast one.
    __int128 q = elapsed / 10;
    // C++ division truncates toward zero, so negative non-multiples are stepped down to get the
    // floor. For example, elapsed -5 gives q -1 and x = 2, while elapsed 25 gives q 2 and x = -1.
    if (elapsed % 10 != 0 && elapsed < 0) --q;
    __int128 x = 1 - q;
    // The -99 floor applies from an elapsed time of 1000 seconds on.
    if (x < -99) x = -99;
    const uint256 step = parentDifficulty / uint256(kDifficultyBoundDivisor);
    // x can be very large when the time runs backwards, hence satMul. On the falling side the step
    // times 99 stays below the parent, so the subtraction cannot wrap.
    uint256 d = x >= 0 ? satAdd(parentDifficulty, satMul(step, static_cast<uint64_t>(x)))
                       : parentDifficulty - step * uint256(static_cast<uint64_t>(-x));
    if (d < uint256(kMinimumDifficulty)) d = uint256(kMinimumDifficulty);
    return addExpTerm(d, parentNumber);
}

uint256 calcDifficultyByzantium(uint64_t time, const types::Header& parent, uint64_t bombDelay) {
    const __int128 elapsed = static_cast<__int128>(time) - static_cast<__int128>(parent.time);
    __int128 q = elapsed / 9;
    if (elapsed % 9 != 0 && elapsed < 0) --q;
    // A parent whose uncle hash differs from the empty-list hash pushes the difficulty up by one
    // more step.
    __int128 x = (parent.uncleHash == types::kEmptyUncleHash ? 1 : 2) - q;
    if (x < -99) x = -99;
    const uint256 step = parent.difficulty / uint256(kDifficultyBoundDivisor);
    uint256 d = x >= 0 ? satAdd(parent.difficulty, satMul(step, static_cast<uint64_t>(x)))
                       : parent.difficulty - step * uint256(static_cast<uint64_t>(-x));
    if (d < uint256(kMinimumDifficulty)) d = uint256(kMinimumDifficulty);
    // The bomb counts from the block number less the delay (never below 0).
    const uint64_t next = parent.number + 1;
    // Returning here keeps next - bombDelay - 1 from wrapping. Example: with a delay of 3000000
    // and parent 4369999, the bomb counts from 1369999, which is 13 periods, so 2^11 is added.
    if (next <= bombDelay) return d;
    return addExpTerm(d, next - bombDelay - 1);
}

uint64_t mainnetBombDelay(const types::ChainConfig& config, uint64_t number) {
    using C = types::ChainConfig;
    // The newest fork is checked first, so the first match wins and a later fork's delay overrides
    // the earlier ones.
    if (C::isForked(config.grayGlacierBlock, number)) return 11400000;
    if (C::isForked(config.arrowGlacierBlock, number)) return 10700000;
    if (config.isLondon(number)) return 9700000;
    if (C::isForked(config.muirGlacierBlock, number)) return 9000000;
    if (config.isConstantinople(number)) return 5000000;
    return 3000000;
}

uint256 calcDifficulty(const types::ChainConfig& config, uint64_t time,
                       const types::Header& parent) {
    const uint64_t next = parent.number + 1;
    if (config.mainnetConsensus) {
        // Paris is checked before Byzantium because every later fork would match the Byzantium
        // test too. Without mainnetConsensus, even post-Byzantium blocks use the Homestead or
        // Frontier rule.
        if (config.isParis(next, time)) return uint256(0);
        if (config.isByzantium(next))
            return calcDifficultyByzantium(time, parent, mainnetBombDelay(config, next));
    }
    if (config.isHomestead(next))
        return calcDifficultyHomestead(time, parent.time, parent.number, parent.difficulty);
    return calcDifficultyFrontier(time, parent.time, parent.number, parent.difficulty);
}

// ---------------------------------------------------------------- reward

namespace {

void payRewards(state::WorldState& state, const types::Header& header,
                std::span<const types::Header> uncles, const uint256& blockReward) {
    uint256 reward = blockReward;
    for (const auto& uncle : uncles) {
        // Uncles are at most 7 generations old, so the factor is 1 to 7 for a valid block.
        const uint64_t age = header.number - uncle.number;
        // Example: age 1 gives 7/8 of the reward and age 7 gives 1/8. Any age of 8 or more still
        // gets a credit of 0; this includes an uncle numbered above the block, whose age wraps to
        // a huge value.
        const uint64_t eighths = age < 8 ? 8 - age : 0;
        state.addBalance(uncle.coinbase, blockReward * uint256(eighths) / uint256(8));
        // Example: a 5 ether reward with two uncles pays the coinbase 5 + 2 * 0.15625 = 5.3125
        // ether.
        reward += blockReward / uint256(32);
    }
    state.addBalance(header.coinbase, reward);
}

}  // namespace

uint256 blockReward(const types::ChainConfig& config, uint64_t number, uint64_t time) {
    // Blocks on chains without mainnetConsensus always get kBlockReward, whatever their fork.
    if (!config.mainnetConsensus) return kBlockReward;
    // Forks are checked newest first, so each later fork's reward overrides the earlier ones.
    if (config.isParis(number, time)) return uint256(0);
    if (config.isConstantinople(number)) return uint256(2000000000000000000ull);
    if (config.isByzantium(number)) return uint256(3000000000000000000ull);
    return kBlockReward;
}

void accumulateRewards(state::WorldState& state, const types::Header& header,
                       std::span<const types::Header> uncles) {
    // This form ignores forks and always pays the full kBlockReward, even a zero-uncle credit.
    payRewards(state, header, uncles, kBlockReward);
}

void accumulateRewards(const types::ChainConfig& config, state::WorldState& state,
                       const types::Header& header, std::span<const types::Header> uncles) {
    const uint256 reward = blockReward(config, header.number, header.time);
    // After the merge nothing is paid, not even a zero credit (which would touch the coinbase).
    if (!reward) return;
    payRewards(state, header, uncles, reward);
}

// ---------------------------------------------------------------- building a block

Hash calcUncleHash(std::span<const types::Header> uncles) {
    if (uncles.empty()) return types::kEmptyUncleHash;
    // beginList returns a mark that endList uses to write the list's length prefix once the
    // headers, encoded in order, are in place.
    Bytes out;
    size_t mark = rlp::beginList(out);
    for (const auto& u : uncles) u.encode(out);
    rlp::endList(out, mark);
    return keccak256(out);
}

Hash deriveTxRoot(std::span<const types::Transaction> txs) {
    if (txs.empty()) return types::kEmptyRootHash;
    // orderedListRoot asks the callback for item i's bytes; each transaction's stored encoding is
    // copied into out.
    return trie::orderedListRoot(txs.size(), [&](size_t i, Bytes& out) {
        const Bytes& enc = txs[i].encoded();
        out.assign(enc.begin(), enc.end());
    });
}

Hash deriveReceiptRoot(std::span<const types::Receipt> receipts) {
    if (receipts.empty()) return types::kEmptyRootHash;
    return trie::orderedListRoot(receipts.size(),
                                 [&](size_t i, Bytes& out) { receipts[i].encodeConsensus(out); });
}

types::Bloom createBloom(std::span<const types::Receipt> receipts) {
    types::Bloom b;
    // OR is order-independent, so the receipts' order does not change the bloom.
    for (const auto& r : receipts) b |= types::logsBloom(r.logs);
    return b;
}

types::Block makeBlock(types::Header header, std::vector<types::Transaction> txs,
                       std::vector<types::Header> uncles,
                       std::span<const types::Receipt> receipts) {
    // Every derived field is computed from the lists before they are moved into the Block, so
    // these calls must stay ahead of the return.
    header.txHash = deriveTxRoot(txs);
    header.receiptHash = deriveReceiptRoot(receipts);
    header.bloom = createBloom(receipts);
    header.uncleHash = calcUncleHash(uncles);
    return types::Block(std::move(header), std::move(txs), std::move(uncles));
}

}  // namespace ethlib::core
