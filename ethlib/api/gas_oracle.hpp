#pragma once
// GasPriceOracle: the gas price eth_gasPrice suggests.
//
// It looks at the last `gpoBlocks` blocks up to the head, takes the lowest gas price paid in
// each block that holds transactions, and suggests the `gpoPercentile`-th percentile of those
// prices (0: the cheapest, 100: the dearest), never above 500 gwei. While the blocks looked at
// hold no transactions it keeps its last suggestion, which starts as the node's gas price
// (--gasprice). The answer is computed once per head.
//
// From London the same is done with tips: a transaction of a London block counts by the part of
// its price above the block's base fee (`suggestTip`, eth_maxPriorityFeePerGas); the gas price
// suggested is then that tip plus the next block's base fee.
//
// Thread safety: suggest() may be called from any thread; mu_ guards the cache.

#include <mutex>

#include "ethlib/api/backend.hpp"

namespace ethlib::api {

inline const uint256 kMaxSuggestedGasPrice = uint256(500'000'000'000ull);  // 500 gwei

class GasPriceOracle {
  public:
    // `backend` must outlive the oracle.
    explicit GasPriceOracle(const Backend& backend);

    uint256 suggest();
    uint256 suggestTip();

  private:
    struct Cache {
        Hash lastHead;
        bool known = false;  // lastHead is set
        uint256 lastPrice;
    };
    // The percentile of the blocks' lowest prices (tips with `tips`), kept per head in `cache`.
    uint256 percentile(const types::Block& head, bool tips, Cache& cache);

    const Backend& backend_;
    std::mutex mu_;
    Cache prices_;  // guarded by mu_
    Cache tips_;    // guarded by mu_
};

}  // namespace ethlib::api
