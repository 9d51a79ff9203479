#pragma once
// TxPool: the node's transaction pool. Transactions sent to the node (JSON-RPC) enter it as local
// ones; any other source adds them as remote ones. The pool checks each against the head state,
// keeps per sender
//   - pending: the executable transactions, nonces contiguous from the sender's nonce in the
//     head state;
//   - queued: transactions with later nonces, waiting for the gap below them to fill;
// and announces on the event bus (NewTxsEvent) every transaction that becomes executable, each
// sender's in nonce order. A transaction that fills a gap is announced together with the queued
// ones it frees, in nonce order.
//
// On each chain-head event the pool re-reads the head: the state at its root, its gas limit and
// the signature rules of its block. Transactions whose nonces the head state has used are
// dropped; pending ones that the sender can no longer pay for, or that need more gas than a block
// holds, are dropped and those after them move back to the queue.
//
// What the consensus engine says back: a transaction it refused leaves the pool (`remove`), and
// pending transactions that the chain has not included some blocks after they were announced are
// handed out again (`overdue`, and the resubmitter that the chain-head task feeds with it), so
// that no transaction reported as accepted stays in the pool for ever and holds up its sender.
// Typed transactions are taken once their type is active at the head (access lists from Berlin,
// fee caps from London); blob transactions never (this chain carries no blobs). A tip above the
// fee cap is refused. Once London is active the pool prices a transaction by its effective tip
// over the next block's base fee (nothing when the fee cap is below it); before, by its gas
// price.
//
// Local transactions (and every transaction of an account that sent a local one) pay no minimum
// gas price and are never evicted to make room or cut by the account limits. Remote ones:
//   - must pay at least the pool's gas price (`setGasPrice`) as gas price or tip;
//   - when the pool holds globalSlots + globalQueue transactions, a new one must pay more than
//     the cheapest remote one held, which is then evicted;
//   - a sender keeps at most accountQueue queued ones (the highest nonces go);
//   - beyond globalQueue queued ones overall, the largest remote queues are cut from the top;
//   - beyond globalSlots pending ones overall, remote senders holding more than accountSlots
//     give up their highest nonces, the largest first, down to accountSlots.
//
// Thread-safety: all public operations may be called from any thread. mu_ guards the pool's
// state; the sender's signature is recovered before taking it. Announcements are sent after mu_
// is released, by one thread at a time and in the order they were made (see flushAnnouncements).
// The pool owns one task that follows chain-head events; `stop` (or the destructor) ends it.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/result.hpp"
#include "ethlib/base/bytes.hpp"
#include "ethlib/base/uint256.hpp"
#include "ethlib/core/event_bus.hpp"
#include "ethlib/state/world_state.hpp"
#include "ethlib/txpool/chain_view.hpp"
#include "ethlib/txpool/tx_list.hpp"
#include "ethlib/types/signer.hpp"
#include "ethlib/types/transaction.hpp"

namespace ethlib::txpool {

// Why a transaction was refused (the texts Ethereum tools recognise).
inline constexpr std::string_view kErrKnownTx = "known transaction";  // + ": " + hash
inline constexpr std::string_view kErrOversizedData = "oversized data";
inline constexpr std::string_view kErrNonceTooHigh = "nonce too high";
inline constexpr std::string_view kErrGasLimit = "exceeds block gas limit";
inline constexpr std::string_view kErrInvalidSender = "invalid sender";
inline constexpr std::string_view kErrUnderpriced = "transaction underpriced";
inline constexpr std::string_view kErrReplaceUnderpriced = "replacement transaction underpriced";
inline constexpr std::string_view kErrNonceTooLow = "nonce too low";
inline constexpr std::string_view kErrInsufficientFunds =
    "insufficient funds for gas * price + value";
inline constexpr std::string_view kErrIntrinsicGas = "intrinsic gas too low";
inline constexpr std::string_view kErrTxTypeNotSupported = "transaction type not supported";
inline constexpr std::string_view kErrBlobTx =
    "blob transactions are not supported: this chain carries no blobs";
inline constexpr std::string_view kErrTipAboveFeeCap =
    "max priority fee per gas higher than max fee per gas";

// Largest encoded transaction the pool takes: 32 KiB (keeps a flood of big ones from
// exhausting memory).
inline constexpr size_t kMaxTxSize = 32 * 1024;

struct TxPoolConfig {
    bool noLocals = false;  // treat local transactions as remote ones
    // Minimum gas price of remote transactions (wei). A node sets it from its gas-price setting
    // (18 gwei unless configured otherwise); local transactions are exempt.
    uint256 priceLimit = 1;
    uint64_t priceBump = 10;      // percent by which a replacement must outbid the one it replaces
    uint64_t accountSlots = 16;   // pending transactions a remote sender keeps under pressure
    uint64_t globalSlots = 4096;  // pending transactions overall before senders are cut
    uint64_t accountQueue = 64;   // queued transactions per remote sender
    uint64_t globalQueue = 1024;  // queued transactions overall
};

// Transactions by sender, each sender's in nonce order.
using TxsBySender = std::map<Address, std::vector<types::Transaction>>;

class TxPool {
  public:
    // Reads the chain's head, subscribes to `bus.chainHead` and starts the task that follows
    // it. `chain` and `bus` must outlive the pool.
    TxPool(TxPoolConfig config, std::shared_ptr<const ChainView> chain, core::EventBus& bus);
    ~TxPool();
    TxPool(const TxPool&) = delete;
    TxPool& operator=(const TxPool&) = delete;

    // Ends the chain-head task. Idempotent; the pool still answers afterwards.
    void stop();

    // ---- adding
    Status addLocal(const types::Transaction& tx);
    Status addRemote(const types::Transaction& tx);
    std::vector<Status> addLocals(std::span<const types::Transaction> txs);
    std::vector<Status> addRemotes(std::span<const types::Transaction> txs);

    // ---- the head
    // Re-reads the head from `head` (what the chain-head task does for each event). A head
    // whose state cannot be opened is logged and ignored.
    void reset(const types::Block& head);
    // The number of the head the pool last read.
    uint64_t headNumber() const;

    // Sets the minimum gas price of remote transactions and drops the remote ones below it.
    void setGasPrice(const uint256& price);
    uint256 gasPrice() const;

    // ---- reading
    TxsBySender pending() const;
    struct Content {
        TxsBySender pending;
        TxsBySender queued;
    };
    Content content() const;
    struct Stats {
        size_t pending = 0;
        size_t queued = 0;
    };
    Stats stats() const;
    std::optional<types::Transaction> get(const Hash& hash) const;
    // The sender of a transaction the pool holds (recovered under the head's signature rules).
    std::optional<Address> senderOf(const Hash& hash) const;
    // The nonce the sender's next transaction should carry: after its pending ones, else its
    // nonce in the head state.
    uint64_t pendingNonce(const Address& sender) const;
    // The accounts treated as local.
    std::vector<Address> locals() const;

    // ---- the engine's answers
    // Takes the transaction out of the pool (the engine refused it, so no block will hold it).
    // Its sender's later pending transactions go back to the queue. Unknown hash: nothing.
    void remove(const Hash& hash);
    // Pending transactions that at least `blocks` heads have passed since they entered the pool
    // or were last handed out here: at most `most`, each sender's lowest nonces first. Their wait
    // starts again at the current head.
    std::vector<types::Transaction> overdue(uint64_t blocks, size_t most);
    // After each head it reads, the chain-head task passes overdue(blocks, most) to `fn` when it
    // is not empty (on the task's thread, no lock held). An empty `fn` ends it.
    void setResubmitter(uint64_t blocks, size_t most,
                        std::function<void(std::vector<types::Transaction>)> fn);

  private:
    struct Entry {
        TxPtr tx;
        Address from;
        uint64_t seq;    // arrival order, breaks ties among equal prices
        uint64_t since;  // the head number when it came in or was last handed out by overdue
        uint256 price;   // its key in priced_
    };
    // Remote eviction order: cheapest first; among equal prices the latest arrival first.
    struct PriceKey {
        uint256 price;
        uint64_t seq;
        Hash hash;
        bool operator<(const PriceKey& o) const {
            if (price != o.price) return price < o.price;
            return seq > o.seq;
        }
    };
    using Announcements = std::vector<TxPtr>;

    Status add(const types::Transaction& tx, bool local);
    Status addLocked(TxPtr tx, bool local, Announcements& out);
    // The checks against the head; gives the sender.
    Result<Address> validateLocked(const types::Transaction& tx, bool local);
    bool isLocal(const Address& a) const { return locals_.contains(a); }
    // Makes room for one more transaction by evicting the cheapest remote ones; false when the
    // pool is full and `price` (of a remote transaction) does not beat the cheapest remote one.
    bool makeRoomLocked(const uint256& price, bool local);
    // Moves what became executable from the queues of `accounts` to pending. With `recheck`
    // (after a new head) the queued transactions are first checked against the head state
    // again; without, the state is the one they were checked against when they came in.
    void promoteLocked(const std::vector<Address>& accounts, bool recheck, Announcements& out);
    // Re-checks every pending list against the head state.
    void demoteLocked();
    void enforcePendingLimitLocked();
    void enforceQueueLimitLocked();
    // Enters a transaction in the lookup and the price index (not in a list).
    void trackLocked(const Address& from, const TxPtr& tx);
    // Forgets a transaction that has already left its list.
    void forgetLocked(const TxPtr& tx);
    // Removes a transaction from its list and the pool; later pending nonces of its sender move
    // back to the queue.
    void removeLocked(const Hash& hash);
    // Puts a tracked transaction into its sender's queue (whose nonce it must not hold).
    void enqueueLocked(const Address& from, TxPtr tx);
    uint64_t pendingNonceLocked(const Address& a) const;
    void readHeadLocked(const types::Block& head, std::unique_ptr<state::WorldState> state);
    // The price a transaction is ordered by under the head's rules.
    uint256 priceOfLocked(const types::Transaction& tx) const;

    // Queues announcements; called under mu_, so the outbox keeps the order in which the pool
    // made them.
    void queueAnnouncementsLocked(Announcements txs);
    // Sends what the outbox holds unless another thread is already at it (that thread then sends
    // these too). Called without mu_: a blocking subscriber may hold the sender back.
    void flushAnnouncements();
    void loop();

    const TxPoolConfig config_;
    const std::shared_ptr<const ChainView> chain_;
    core::EventBus& bus_;

    mutable std::mutex mu_;
    types::Block head_;                                 // guarded by mu_
    std::unique_ptr<state::WorldState> state_;          // guarded by mu_: the head's state
    uint64_t gasLimit_ = 0;                             // guarded by mu_: the head's gas limit
    types::Signer signer_ = types::Signer::frontier();  // guarded by mu_: the head's rules
    types::Rules rules_;                                // guarded by mu_: the head's rules
    bool byTip_ = false;  // guarded by mu_: London holds in the next block
    uint256 baseFee_;     // guarded by mu_: the next block's base fee (from London)
    uint256 gasPrice_;    // guarded by mu_
    std::unordered_map<Hash, Entry> all_;          // guarded by mu_
    std::unordered_map<Address, TxList> pending_;  // guarded by mu_
    std::unordered_map<Address, TxList> queue_;    // guarded by mu_
    std::set<PriceKey> priced_;                    // guarded by mu_: every transaction
    std::unordered_set<Address> locals_;           // guarded by mu_
    size_t pendingCount_ = 0, queuedCount_ = 0;    // guarded by mu_
    uint64_t seq_ = 0;                             // guarded by mu_

    std::mutex outMu_;                  // taken inside mu_ when queueing, alone when sending
    std::deque<Announcements> outbox_;  // guarded by outMu_
    bool sending_ = false;              // guarded by outMu_: a thread is emptying outbox_

    std::mutex resubmitMu_;                                          // taken alone
    uint64_t resubmitBlocks_ = 0;                                    // resubmitMu_
    size_t resubmitMost_ = 0;                                        // resubmitMu_
    std::function<void(std::vector<types::Transaction>)> resubmit_;  // resubmitMu_

    core::Subscription<core::ChainHeadEvent> heads_;
    std::thread loop_;
    std::atomic<bool> stopped_{false};
};

}  // namespace ethlib::txpool
