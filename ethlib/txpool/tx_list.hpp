#pragma once
// TxList: one sender's transactions in the pool, ordered by nonce, at most one per nonce. The
// pool keeps two per sender: the pending list (executable: nonces contiguous from the sender's
// nonce in the head state) and the queued list (future nonces, gaps allowed).
//
// A plain container: the pool's lock guards it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "ethlib/base/uint256.hpp"
#include "ethlib/types/transaction.hpp"

namespace ethlib::txpool {

using TxPtr = std::shared_ptr<const types::Transaction>;

// The pool only accepts nonces that fit 64 bits, as an account's nonce does.
inline uint64_t nonceOf(const types::Transaction& tx) {
    return tx.nonce().low64();
}

// Whether `next` may replace `old` at the same nonce: its gas price must be higher, and higher by
// at least `bumpPercent` percent of the old price (15 -> 17 with 10%: 16 falls short of 16.5).
// For fee caps and tips both must be raised so.
bool outbids(const types::Transaction& next, const types::Transaction& old, uint64_t bumpPercent);

class TxList {
  public:
    using Map = std::map<uint64_t, TxPtr>;

    bool empty() const { return txs_.empty(); }
    size_t size() const { return txs_.size(); }
    const Map& items() const { return txs_; }
    uint64_t firstNonce() const { return txs_.begin()->first; }
    uint64_t lastNonce() const { return txs_.rbegin()->first; }
    // The transaction with this nonce, or null.
    const TxPtr* get(uint64_t nonce) const;

    struct AddResult {
        bool added = false;  // false: a transaction with this nonce stays, `tx` was refused
        TxPtr replaced;      // the transaction `tx` took the place of, if any
    };
    // Adds `tx`; when its nonce is taken, replaces the holder only if `tx` outbids it.
    AddResult add(TxPtr tx, uint64_t bumpPercent);

    // Removes the transaction with `nonce`; with `strict`, every later one too, returned in
    // `invalidated` (they can no longer run without it). False when there is none.
    bool remove(uint64_t nonce, bool strict, std::vector<TxPtr>* invalidated);

    // Removes and returns the transactions with nonces below `nonce` (already used).
    std::vector<TxPtr> forward(uint64_t nonce);

    // Removes and returns the transactions whose cost exceeds `balance` or whose gas exceeds
    // `gasLimit`. With `strict` the transactions after the first removed one are removed as well
    // and returned in `invalidated`.
    std::vector<TxPtr> filter(const uint256& balance, uint64_t gasLimit, bool strict,
                              std::vector<TxPtr>* invalidated);

    // Removes and returns the run of transactions with consecutive nonces starting at `start`.
    std::vector<TxPtr> ready(uint64_t start);

    // Removes and returns the transactions with the highest nonces until at most `limit` remain.
    std::vector<TxPtr> cap(size_t limit);

    // Removes and returns the one with the highest nonce (the list must not be empty).
    TxPtr popLast();

    // Removes and returns everything, in nonce order.
    std::vector<TxPtr> takeAll();

  private:
    Map txs_;
};

}  // namespace ethlib::txpool
