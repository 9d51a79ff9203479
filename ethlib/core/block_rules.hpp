#pragma once
// The block rules: gas limit and difficulty of a child block, the block reward, and building a
// block from its header, transactions, uncles and receipts.

#include <cstdint>
#include <span>
#include <vector>

#include "ethlib/base/bytes.hpp"
#include "ethlib/base/uint256.hpp"
#include "ethlib/state/world_state.hpp"
#include "ethlib/types/block.hpp"
#include "ethlib/types/chain_config.hpp"
#include "ethlib/types/header.hpp"
#include "ethlib/types/receipt.hpp"

namespace ethlib::core {

// ---------------------------------------------------------------- gas limit
inline constexpr uint64_t kGasLimitBoundDivisor = 1024;
inline constexpr uint64_t kMinGasLimit = 5000;
inline constexpr uint64_t kMaxGasLimit = 0x7fffffffffffffff;  // 2^63 - 1

// The target gas limit where nothing configures one: the floor toward which calcGasLimit raises
// a child's gas limit when the limit derived from its parent lies below it.
inline constexpr uint64_t kDefaultTargetGasLimit = 4712388;

// The gas limit of a new block on `parent`: it moves toward 3/2 of the parent's gas used by at
// most 1/1024 of the parent's limit per block, never below 5000, and rises toward `target` while
// below it.
uint64_t calcGasLimit(const types::Header& parent, uint64_t target);
uint64_t calcGasLimit(uint64_t parentGasLimit, uint64_t parentGasUsed, uint64_t target);

// ---------------------------------------------------------------- fee market (EIP-1559)
inline constexpr uint64_t kElasticityMultiplier = 2;      // gas limit / gas target
inline constexpr uint64_t kBaseFeeChangeDenominator = 8;  // at most 1/8 change per block
inline constexpr uint64_t kInitialBaseFee = 1000000000;   // the London block's base fee

// The base fee of the child of `parent` (a London block): the initial base fee when the parent
// precedes London, else the parent's moved by up to 1/8 toward its gas used exceeding or falling
// short of its gas target (half its gas limit), rising by at least 1 when above the target.
uint256 calcBaseFee(const types::ChainConfig& config, const types::Header& parent);

// The gas limit a child's limit is measured against: the parent's, doubled at the London block
// (the target stays at the old limit).
uint64_t parentGasLimitFor(const types::ChainConfig& config, const types::Header& parent);

// Fills the fields of a new header on `parent` that its number and time call for, the time
// already set: the base fee from London; from Shanghai the withdrawals root (the empty root:
// this chain makes no withdrawals) and the mix digest (the parent's hash); from Cancun the blob
// gas fields (0: this chain carries no blobs) and the parent beacon root (zero). Fields of forks
// not reached are cleared.
void setForkFields(const types::ChainConfig& config, types::Header& header,
                   const types::Header& parent);

// ---------------------------------------------------------------- difficulty
inline constexpr uint64_t kMinimumDifficulty = 131072;
inline constexpr uint64_t kDifficultyBoundDivisor = 2048;
inline constexpr uint64_t kDurationLimit = 13;  // Frontier: a faster block raises the difficulty
inline constexpr uint64_t kExpDiffPeriod = 100000;

// The difficulty of a block at `time` on `parent`, by the rule in force for the block's number:
// Homestead (EIP-2) or Frontier. Both add the exponential term 2^(n/100000 - 2). A result beyond
// 256 bits is capped at the largest 256-bit value. Under the main network's rules
// (config.mainnetConsensus) the Byzantium rule applies from Byzantium, and 0 from Paris on.
uint256 calcDifficulty(const types::ChainConfig& config, uint64_t time,
                       const types::Header& parent);
uint256 calcDifficultyFrontier(uint64_t time, uint64_t parentTime, uint64_t parentNumber,
                               const uint256& parentDifficulty);
uint256 calcDifficultyHomestead(uint64_t time, uint64_t parentTime, uint64_t parentNumber,
                                const uint256& parentDifficulty);
// EIP-100: the parent's difficulty moved by parent / 2048 * max((2 if the parent has uncles else
// 1) - (time - parentTime) / 9, -99), at least the minimum, plus the exponential term counted
// from block number minus `bombDelay` (EIP-649 and its successors).
uint256 calcDifficultyByzantium(uint64_t time, const types::Header& parent, uint64_t bombDelay);
// The main network's bomb delay at block `number`: 11.4M from Gray Glacier, 10.7M from Arrow
// Glacier, 9.7M from London, 9M from Muir Glacier, 5M from Constantinople, 3M from Byzantium.
uint64_t mainnetBombDelay(const types::ChainConfig& config, uint64_t number);

// ---------------------------------------------------------------- reward
// 5 ether, in every fork this chain runs.
inline const uint256 kBlockReward = uint256(5000000000000000000ull);

// The reward of the block `number`: kBlockReward on this chain; under the main network's rules
// 3 ether from Byzantium, 2 from Constantinople and none from Paris on.
uint256 blockReward(const types::ChainConfig& config, uint64_t number, uint64_t time);

// Credits the block reward to the header's coinbase and the uncle rewards: each uncle's coinbase
// gets (uncle number + 8 - block number) / 8 of the reward, and the block's coinbase 1/32 of the
// reward more per uncle. The first form pays kBlockReward, the second the reward `config` sets.
void accumulateRewards(state::WorldState& state, const types::Header& header,
                       std::span<const types::Header> uncles);
void accumulateRewards(const types::ChainConfig& config, state::WorldState& state,
                       const types::Header& header, std::span<const types::Header> uncles);

// ---------------------------------------------------------------- building a block
// Keccak-256 of the RLP list of the uncle headers (the empty-list hash for none).
Hash calcUncleHash(std::span<const types::Header> uncles);
Hash deriveTxRoot(std::span<const types::Transaction> txs);
Hash deriveReceiptRoot(std::span<const types::Receipt> receipts);
// The OR of the blooms of every log of every receipt.
types::Bloom createBloom(std::span<const types::Receipt> receipts);

// A block from `header` (copied) with the transactions root, receipts root, bloom and uncle hash
// derived from the lists.
types::Block makeBlock(types::Header header, std::vector<types::Transaction> txs,
                       std::vector<types::Header> uncles, std::span<const types::Receipt> receipts);

}  // namespace ethlib::core
