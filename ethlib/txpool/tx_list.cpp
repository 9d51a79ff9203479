/*
 * Keeps one sender's transactions in a map keyed by 64-bit nonce and gives the pool the operations
 * that move them between its pending and queued lists. These are adding with price-bump
 * replacement, removal by nonce, and bulk extractions: below a nonce, unaffordable, a consecutive
 * run, over a size cap, and everything. Each extraction erases entries from the map and returns
 * their pointers, so the caller decides whether they leave the pool or move to the other list.
 * Because the map is ordered, "later" and "highest" mean larger nonces.
 */
#include "ethlib/txpool/tx_list.hpp"

namespace ethlib::txpool {

namespace {

// Whether `next` beats `old` by the bump: higher, and at least ceil(old * (100 + bump) / 100).
bool bumped(const uint256& next, const uint256& old, uint64_t bumpPercent) {
    // With a bump of 0 the threshold equals `old`, so this strict check is what still demands a
    // higher price.
    if (!(old < next)) return false;
    // The bump in full, computed without overflowing the product.
    const uint256 factor = uint256(100) + uint256(bumpPercent);
    // Only the remainder below 100 is multiplied and rounded up. For old 15 and bump 10: factor
    // 110, 0*110 + (15*110+99)/100 = 17. For old 250: 2*110 + (50*110+99)/100 = 220 + 55 = 275.
    const uint256 threshold =
        old / uint256(100) * factor + (old % uint256(100) * factor + uint256(99)) / uint256(100);
    return !(next < threshold);
}

}  // namespace

bool outbids(const types::Transaction& next, const types::Transaction& old, uint64_t bumpPercent) {
    // Both the fee cap and the tip (each the gas price of a legacy transaction).
    return bumped(next.gasFeeCap(), old.gasFeeCap(), bumpPercent) &&
           bumped(next.gasTipCap(), old.gasTipCap(), bumpPercent);
}

const TxPtr* TxList::get(uint64_t nonce) const {
    auto it = txs_.find(nonce);
    // The pointer aims into the map node and stays valid until that entry is erased or
    // overwritten.
    return it == txs_.end() ? nullptr : &it->second;
}

TxList::AddResult TxList::add(TxPtr tx, uint64_t bumpPercent) {
    const uint64_t nonce = nonceOf(*tx);
    // try_emplace leaves `tx` untouched when the nonce is taken, so it can still be compared and
    // moved below.
    auto [it, inserted] = txs_.try_emplace(nonce, tx);
    if (inserted) return {true, nullptr};
    // A refused replacement leaves the holder in place and reports no replaced transaction.
    if (!outbids(*tx, *it->second, bumpPercent)) return {false, nullptr};
    TxPtr old = std::move(it->second);
    it->second = std::move(tx);
    return {true, std::move(old)};
}

bool TxList::remove(uint64_t nonce, bool strict, std::vector<TxPtr>* invalidated) {
    auto it = txs_.find(nonce);
    if (it == txs_.end()) return false;
    // erase returns the entry after the removed nonce, so `it` marks where the strict cut begins.
    it = txs_.erase(it);
    if (strict) {
        // Without an `invalidated` vector, the later transactions are simply dropped by the range
        // erase.
        for (auto j = it; j != txs_.end(); ++j)
            if (invalidated) invalidated->push_back(std::move(j->second));
        txs_.erase(it, txs_.end());
    }
    return true;
}

std::vector<TxPtr> TxList::forward(uint64_t nonce) {
    std::vector<TxPtr> out;
    // lower_bound finds the first entry at or above `nonce`; every entry before it is taken.
    auto end = txs_.lower_bound(nonce);
    for (auto it = txs_.begin(); it != end; ++it) out.push_back(std::move(it->second));
    txs_.erase(txs_.begin(), end);
    return out;
}

std::vector<TxPtr> TxList::filter(const uint256& balance, uint64_t gasLimit, bool strict,
                                  std::vector<TxPtr>* invalidated) {
    std::vector<TxPtr> removed;
    std::optional<uint64_t> firstRemoved;
    for (auto it = txs_.begin(); it != txs_.end();) {
        const auto cost = it->second->cost();
        // A missing cost (the sum overflowed) counts as unaffordable.
        const bool unaffordable = !cost || balance < *cost;
        const bool tooMuchGas = uint256(gasLimit) < it->second->gas();
        if (unaffordable || tooMuchGas) {
            // Iteration ascends, so the first nonce recorded is the lowest one removed.
            if (!firstRemoved) firstRemoved = it->first;
            removed.push_back(std::move(it->second));
            it = txs_.erase(it);
        } else {
            ++it;
        }
    }
    if (strict && firstRemoved) {
        // The first removed nonce is already gone, so upper_bound starts at the survivors above
        // it.
        auto from = txs_.upper_bound(*firstRemoved);
        for (auto it = from; it != txs_.end(); ++it)
            if (invalidated) invalidated->push_back(std::move(it->second));
        txs_.erase(from, txs_.end());
    }
    return removed;
}

std::vector<TxPtr> TxList::ready(uint64_t start) {
    std::vector<TxPtr> out;
    auto it = txs_.find(start);
    uint64_t want = start;
    // Stops at the first gap: with nonces 5, 6 and 8 and start 5, it returns 5 and 6 and leaves 8.
    // If `start` is absent, nothing is returned.
    while (it != txs_.end() && it->first == want) {
        out.push_back(std::move(it->second));
        it = txs_.erase(it);
        ++want;
    }
    return out;
}

std::vector<TxPtr> TxList::cap(size_t limit) {
    std::vector<TxPtr> out;
    while (txs_.size() > limit) out.push_back(popLast());
    return out;
}

TxPtr TxList::popLast() {
    // Requires a non-empty list; std::prev of begin() is undefined.
    auto it = std::prev(txs_.end());
    TxPtr tx = std::move(it->second);
    txs_.erase(it);
    return tx;
}

std::vector<TxPtr> TxList::takeAll() {
    std::vector<TxPtr> out;
    out.reserve(txs_.size());
    for (auto& [n, tx] : txs_) out.push_back(std::move(tx));
    // The map holds moved-from pointers at this point, so it is cleared rather than left as it is.
    txs_.clear();
    return out;
}

}  // namespace ethlib::txpool
