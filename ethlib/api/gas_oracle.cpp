#include "ethlib/api/gas_oracle.hpp"

#include <algorithm>
#include <vector>

namespace ethlib::api {

GasPriceOracle::GasPriceOracle(const Backend& backend)
    : backend_(backend), lastPrice_(backend.config().gasPrice) {}

uint256 GasPriceOracle::suggest() {
    const types::Block head = backend_.currentBlock();
    const Hash headHash = head.hash();
    std::lock_guard lock(mu_);
    if (known_ && lastHead_ == headHash) return lastPrice_;

    const ApiConfig& cfg = backend_.config();
    std::vector<uint256> prices;
    uint64_t number = head.number();
    for (uint64_t seen = 0; seen < cfg.gpoBlocks; ++seen) {
        std::optional<types::Block> block;
        if (seen == 0)
            block = head;
        else
            block = backend_.blockByNumber(number);
        if (!block) break;
        const auto& txs = block->transactions();
        if (!txs.empty()) {
            uint256 lowest = txs.front().gasPrice();
            for (const auto& tx : txs) lowest = std::min(lowest, tx.gasPrice());
            prices.push_back(lowest);
        }
        if (number == 0) break;
        --number;
    }
    if (!prices.empty()) {
        std::sort(prices.begin(), prices.end());
        const uint64_t pct = std::min<uint64_t>(cfg.gpoPercentile, 100);
        lastPrice_ = std::min(prices[(prices.size() - 1) * pct / 100], kMaxSuggestedGasPrice);
    }
    lastHead_ = headHash;
    known_ = true;
    return lastPrice_;
}

}  // namespace ethlib::api
