/*
 * Suggests gas prices and London tips from the lowest price paid in each recent block. suggest()
 * checks whether the next block follows London rules: if so, it adds suggestTip() to the base fee
 * that calcBaseFee derives from the head header; otherwise it takes the percentile of full gas
 * prices. Both paths go through percentile(), which keeps a separate cache per kind, keyed by the
 * head's hash and guarded by mu_.
 */
#include "ethlib/api/gas_oracle.hpp"

#include <algorithm>
#include <vector>

#include "ethlib/core/block_rules.hpp"

namespace ethlib::api {

GasPriceOracle::GasPriceOracle(const Backend& backend) : backend_(backend) {
    prices_.lastPrice = backend.config().gasPrice;
    tips_.lastPrice = backend.config().gasPrice;
}

uint256 GasPriceOracle::suggest() {
    const types::Block head = backend_.currentBlock();
    const types::ChainConfig& config = backend_.chainConfig();
    if (config.isLondon(head.number() + 1)) {
        // suggestTip() takes mu_ itself, so it is called before any lock is held here; holding the
        // non-recursive mutex around it would deadlock.
        const uint256 tip = suggestTip();
        return tip + core::calcBaseFee(config, head.header());
    }
    std::lock_guard lock(mu_);
    return percentile(head, false, prices_);
}

uint256 GasPriceOracle::suggestTip() {
    const types::Block head = backend_.currentBlock();
    std::lock_guard lock(mu_);
    return percentile(head, true, tips_);
}

uint256 GasPriceOracle::percentile(const types::Block& head, bool tips, Cache& cache) {
    const Hash headHash = head.hash();
    if (cache.known && cache.lastHead == headHash) return cache.lastPrice;

    const ApiConfig& cfg = backend_.config();
    std::vector<uint256> prices;
    uint64_t number = head.number();
    // Walks back from the head through at most gpoBlocks blocks, stopping at genesis or at the
    // first block the backend cannot supply.
    for (uint64_t seen = 0; seen < cfg.gpoBlocks; ++seen) {
        std::optional<types::Block> block;
        if (seen == 0)
            block = head;
        else
            block = backend_.blockByNumber(number);
        if (!block) break;
        const auto& baseFee = block->header().baseFee;
        auto priceOf = [&](const types::Transaction& tx) {
            // A tip is counted only in blocks with a base fee; when effectiveGasPrice gives no
            // value, the tip counts as 0.
            if (!tips || !baseFee) return tx.gasPrice();
            auto paid = tx.effectiveGasPrice(*baseFee);
            return paid ? *paid - *baseFee : uint256(0);
        };
        const auto& txs = block->transactions();
        if (!txs.empty()) {
            uint256 lowest = priceOf(txs.front());
            for (const auto& tx : txs) lowest = std::min(lowest, priceOf(tx));
            prices.push_back(lowest);
        }
        if (number == 0) break;
        --number;
    }
    if (!prices.empty()) {
        std::sort(prices.begin(), prices.end());
        const uint64_t pct = std::min<uint64_t>(cfg.gpoPercentile, 100);
        // For example, with 5 prices and percentile 60, the index is 4*60/100 = 2, the middle
        // price; the result is capped at 500 gwei.
        cache.lastPrice = std::min(prices[(prices.size() - 1) * pct / 100], kMaxSuggestedGasPrice);
    }
    // The head is cached even when no block held transactions, so later calls on the same head
    // return the kept price without scanning again.
    cache.lastHead = headHash;
    cache.known = true;
    return cache.lastPrice;
}

}  // namespace ethlib::api
