#pragma once
// GasPriceOracle: the gas price eth_gasPrice suggests.
//
// It looks at the last `gpoBlocks` blocks up to the head, takes the lowest gas price paid in
// each block that holds transactions, and suggests the `gpoPercentile`-th percentile of those
// prices (0: the cheapest, 100: the dearest), never above 500 gwei. While the blocks looked at
// hold no transactions it keeps its last suggestion, which starts as the node's gas price
// (--gasprice). The answer is computed once per head.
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

  private:
    const Backend& backend_;
    std::mutex mu_;
    Hash lastHead_;       // guarded by mu_
    bool known_ = false;  // guarded by mu_: lastHead_ is set
    uint256 lastPrice_;   // guarded by mu_
};

}  // namespace ethlib::api
