/*
 * Runs the pool: adding validates a transaction against the head, records it in the hash lookup
 * and the price index, puts it in its sender's queue, then promotes whatever became executable,
 * all under mu_. A chain-head task re-reads the head, demotes pending lists the new state no
 * longer supports, re-promotes every queue and may pass overdue transactions to a resubmitter.
 * pendingCount_ and queuedCount_ are kept in step with the list sizes by each method that moves a
 * transaction. Announcements are gathered under mu_ and sent only after it is released.
 */
#include "ethlib/txpool/tx_pool.hpp"

#include <limits>
#include <queue>
#include <utility>

#include "ethlib/core/block_rules.hpp"
#include "log/root.hpp"

namespace ethlib::txpool {

namespace log = brivane::log;

TxPool::TxPool(TxPoolConfig config, std::shared_ptr<const ChainView> chain, core::EventBus& bus)
    : config_(std::move(config)), chain_(std::move(chain)), bus_(bus) {
    // The minimum starts at the configured limit; setGasPrice can change it later.
    gasPrice_ = config_.priceLimit;
    const types::Block head = chain_->currentBlock();
    auto st = chain_->stateAt(head.header().stateRoot);
    // Without a head state, state_ stays empty and validateLocked refuses every transaction until
    // a reset succeeds.
    if (st) {
        std::lock_guard lk(mu_);
        readHeadLocked(head, std::move(*st));
    } else {
        log::error("Transaction pool cannot open the head state", "number", head.number(), "err",
                   st.error());
    }
    // Only the latest head matters: a slow pool skips the ones it missed.
    heads_ = bus_.chainHead.subscribe(core::SubscribeOptions::dropOldest(16));
    // The thread starts last, so the loop sees every member already set.
    loop_ = std::thread([this] { loop(); });
}

TxPool::~TxPool() {
    stop();
}

void TxPool::stop() {
    // exchange lets only the first call unsubscribe and join; later calls, the destructor's among
    // them, return at once.
    if (stopped_.exchange(true)) return;
    heads_.unsubscribe();
    // The loop leaves only when heads_.next() yields nothing, and the join waits for that.
    if (loop_.joinable()) loop_.join();
}

void TxPool::loop() {
    while (auto ev = heads_.next()) {
        while (auto later = heads_.tryNext()) ev = std::move(later);
        reset(ev->block);
        std::function<void(std::vector<types::Transaction>)> fn;
        uint64_t blocks;
        size_t most;
        {
            // The settings are copied under their own lock, so `fn` runs with no pool lock held
            // while setResubmitter may change them meanwhile.
            std::lock_guard lk(resubmitMu_);
            fn = resubmit_;
            blocks = resubmitBlocks_;
            most = resubmitMost_;
        }
        if (!fn) continue;
        // overdue takes mu_ itself, after reset has released it.
        if (auto txs = overdue(blocks, most); !txs.empty()) fn(std::move(txs));
    }
}

// ---------------------------------------------------------------- adding

Status TxPool::addLocal(const types::Transaction& tx) {
    return add(tx, true);
}
Status TxPool::addRemote(const types::Transaction& tx) {
    return add(tx, false);
}

std::vector<Status> TxPool::addLocals(std::span<const types::Transaction> txs) {
    std::vector<Status> out;
    out.reserve(txs.size());
    for (const auto& tx : txs) out.push_back(add(tx, true));
    return out;
}

std::vector<Status> TxPool::addRemotes(std::span<const types::Transaction> txs) {
    std::vector<Status> out;
    out.reserve(txs.size());
    for (const auto& tx : txs) out.push_back(add(tx, false));
    return out;
}

Status TxPool::add(const types::Transaction& tx, bool local) {
    if (tx.size() > kMaxTxSize) return Error(std::string(kErrOversizedData));
    auto ptr = std::make_shared<const types::Transaction>(tx);
    // Recover the sender before taking the lock: the transaction keeps it, so the check under
    // the lock costs a lookup. The head's rules may change in between; the check under the lock
    // is the one that counts.
    // A transaction already held is refused before paying for the recovery.
    const Hash hash = ptr->hash();
    // The head's signer is copied under the lock, so recovery below runs on a private copy without
    // holding mu_.
    types::Signer signer = types::Signer::frontier();
    {
        std::lock_guard lk(mu_);
        if (all_.contains(hash)) return Error(std::string(kErrKnownTx) + ": " + hash.hex());
        signer = signer_;
    }
    (void)signer.sender(*ptr);

    Status st;
    {
        std::lock_guard lk(mu_);
        Announcements out;
        // addLocked repeats the known-hash check, because another thread may have added the same
        // transaction between the two locked sections.
        st = addLocked(std::move(ptr), local, out);
        // Queued before mu_ is released, so the outbox keeps the order in which operations changed
        // the pool.
        queueAnnouncementsLocked(std::move(out));
    }
    flushAnnouncements();
    return st;
}

Result<Address> TxPool::validateLocked(const types::Transaction& tx, bool local) {
    if (tx.size() > kMaxTxSize) return Error(std::string(kErrOversizedData));
    // An account nonce is 64 bits and never reaches the largest value.
    if (!tx.nonce().fitsUint64() || tx.nonce().low64() == std::numeric_limits<uint64_t>::max())
        return Error(std::string(kErrNonceTooHigh));
    if (uint256(gasLimit_) < tx.gas()) return Error(std::string(kErrGasLimit));
    if (tx.type() == types::kBlobTxType) return Error(std::string(kErrBlobTx));
    if (!signer_.acceptsType(tx.type())) return Error(std::string(kErrTxTypeNotSupported));
    if (tx.gasTipCap() > tx.gasFeeCap()) return Error(std::string(kErrTipAboveFeeCap));
    auto from = signer_.sender(tx);
    if (!from) return Error(std::string(kErrInvalidSender));
    // A remote transaction from an account in locals_ is exempt as well.
    const bool exempt = local || isLocal(*from);
    if (!exempt && tx.gasTipCap() < gasPrice_) return Error(std::string(kErrUnderpriced));
    if (!state_) return Error("transaction pool has no head state");
    // Only nonces below the account's are refused here; higher ones are accepted and wait in the
    // queue.
    if (nonceOf(tx) < state_->nonce(*from)) return Error(std::string(kErrNonceTooLow));
    const auto cost = tx.cost();  // nothing when value + gas price * gas overflows
    if (!cost || state_->balance(*from) < *cost) return Error(std::string(kErrInsufficientFunds));
    if (tx.gas() < uint256(tx.intrinsicGas({rules_.homestead, rules_.istanbul, rules_.shanghai})))
        return Error(std::string(kErrIntrinsicGas));
    return *from;
}

Status TxPool::addLocked(TxPtr tx, bool local, Announcements& out) {
    const Hash hash = tx->hash();
    if (all_.contains(hash)) return Error(std::string(kErrKnownTx) + ": " + hash.hex());
    // With noLocals, `local` is forced false, both for the exemption and for joining locals_.
    local = local && !config_.noLocals;
    auto from = validateLocked(*tx, local);
    if (!from) return from.error();
    const bool exempt = local || isLocal(*from);
    const uint64_t nonce = nonceOf(*tx);

    // The same nonce held already: a replacement, which must outbid the holder.
    for (auto* lists : {&pending_, &queue_}) {
        auto it = lists->find(*from);
        if (it == lists->end()) continue;
        const TxPtr* held = it->second.get(nonce);
        if (!held) continue;
        // The bump is checked first so that a refusal yields its own error; add then cannot
        // refuse.
        if (!outbids(*tx, **held, config_.priceBump))
            return Error(std::string(kErrReplaceUnderpriced));
        auto res = it->second.add(tx, config_.priceBump);
        // The replaced one is dropped from the lookup and index before the new one is entered. The
        // counts stay as they are, since one transaction took another's place in the same list.
        forgetLocked(res.replaced);
        trackLocked(*from, tx);
        if (local) locals_.insert(*from);
        // Only a pending replacement is announced; a queued one is announced when it is promoted.
        if (lists == &pending_) out.push_back(tx);
        log::trace("Replaced pooled transaction", "old", res.replaced->hash(), "new", hash);
        return {};
    }

    // Room is made before the newcomer is tracked, so eviction can never choose it.
    if (!makeRoomLocked(priceOfLocked(*tx), exempt)) return Error(std::string(kErrUnderpriced));
    if (local) locals_.insert(*from);
    trackLocked(*from, tx);
    // Every new transaction enters through the queue, and promoteLocked moves it to pending at
    // once if its nonce is next.
    enqueueLocked(*from, tx);
    promoteLocked({*from}, false, out);
    // The account and pool limits may have cut it right away.
    if (!all_.contains(hash)) return Error("transaction pool is full");
    log::trace("Pooled new transaction", "hash", hash, "from", *from, "nonce", nonce);
    return {};
}

bool TxPool::makeRoomLocked(const uint256& price, bool exempt) {
    // With the defaults: 4096 + 1024 = 5120 transactions before eviction starts.
    const uint64_t capacity = config_.globalSlots + config_.globalQueue;
    while (all_.size() >= capacity) {
        const PriceKey* cheapest = nullptr;
        // priced_ ascends by price, with the latest arrival first among ties, so the first remote
        // key found is the one to evict. Local ones are passed over.
        for (const auto& k : priced_) {
            if (!isLocal(all_.at(k.hash).from)) {
                cheapest = &k;
                break;
            }
        }
        if (!cheapest) return exempt;  // only local ones left: a local one may still come in
        // A remote newcomer must pay strictly more: a cheapest price of 5 against a new price of 5
        // is refused. Exempt newcomers evict whatever the price.
        if (!exempt && !(cheapest->price < price)) return false;
        log::trace("Evicting cheap transaction", "hash", cheapest->hash, "price", cheapest->price);
        removeLocked(cheapest->hash);
    }
    return true;
}

// ---------------------------------------------------------------- bookkeeping

void TxPool::trackLocked(const Address& from, const TxPtr& tx) {
    // seq only grows, so no two PriceKeys are equal, even at the same price.
    const uint64_t seq = seq_++;
    const uint256 price = priceOfLocked(*tx);
    // since starts at the current head number, which begins the wait that overdue measures.
    all_.emplace(tx->hash(), Entry{tx, from, seq, head_.number(), price});
    priced_.insert(PriceKey{price, seq, tx->hash()});
}

void TxPool::forgetLocked(const TxPtr& tx) {
    auto it = all_.find(tx->hash());
    if (it == all_.end()) return;
    // The key is rebuilt from the stored price and seq, which readHeadLocked keeps matching the
    // index.
    priced_.erase(PriceKey{it->second.price, it->second.seq, it->first});
    all_.erase(it);
}

void TxPool::enqueueLocked(const Address& from, TxPtr tx) {
    // A sender's pending and queued nonces never overlap, so the slot is free; should that ever
    // break, the dearer transaction stays and the other leaves the pool.
    auto res = queue_[from].add(tx, config_.priceBump);
    // If the newcomer loses, it is forgotten; if it wins, the one it replaced is forgotten. The
    // count grows only when the nonce was free.
    if (!res.added)
        forgetLocked(tx);
    else if (res.replaced)
        forgetLocked(res.replaced);
    else
        ++queuedCount_;
}

void TxPool::removeLocked(const Hash& hash) {
    auto it = all_.find(hash);
    if (it == all_.end()) return;
    const TxPtr tx = it->second.tx;
    const Address from = it->second.from;
    const uint64_t nonce = nonceOf(*tx);
    if (auto p = pending_.find(from); p != pending_.end()) {
        // Pointers are compared, so another transaction at the same nonce in pending does not
        // match, and the search falls through to the queue.
        if (const TxPtr* held = p->second.get(nonce); held && *held == tx) {
            std::vector<TxPtr> later;
            p->second.remove(nonce, true, &later);
            // Counts down the removed transaction plus each later one; enqueueLocked counts those
            // back up as queued.
            pendingCount_ -= 1 + later.size();
            // Without this one the later ones cannot run: back to the queue.
            for (auto& l : later) enqueueLocked(from, std::move(l));
            if (p->second.empty()) pending_.erase(p);
            forgetLocked(tx);
            return;
        }
    }
    if (auto q = queue_.find(from); q != queue_.end()) {
        // Non-strict: a queued transaction's later nonces stay queued.
        if (q->second.remove(nonce, false, nullptr)) --queuedCount_;
        if (q->second.empty()) queue_.erase(q);
    }
    forgetLocked(tx);
}

void TxPool::remove(const Hash& hash) {
    std::lock_guard lk(mu_);
    removeLocked(hash);
}

std::vector<types::Transaction> TxPool::overdue(uint64_t blocks, size_t most) {
    std::lock_guard lk(mu_);
    const uint64_t head = head_.number();
    std::vector<types::Transaction> out;
    for (const auto& [from, list] : pending_) {
        for (const auto& [nonce, tx] : list.items()) {
            if (out.size() >= most) return out;
            auto it = all_.find(tx->hash());
            // Due once since + blocks <= head: since 100 with blocks 5 is handed out from head 105
            // on. Senders come in unordered_map order, and each sender's nonces ascend.
            if (it == all_.end() || it->second.since + blocks > head) continue;
            // Handing a transaction out restarts its wait at the current head.
            it->second.since = head;
            out.push_back(*tx);
        }
    }
    return out;
}

void TxPool::setResubmitter(uint64_t blocks, size_t most,
                            std::function<void(std::vector<types::Transaction>)> fn) {
    std::lock_guard lk(resubmitMu_);
    resubmitBlocks_ = blocks;
    resubmitMost_ = most;
    resubmit_ = std::move(fn);
}

uint64_t TxPool::pendingNonceLocked(const Address& a) const {
    if (auto p = pending_.find(a); p != pending_.end() && !p->second.empty())
        return p->second.lastNonce() + 1;
    // With no head state the answer is 0.
    return state_ ? state_->nonce(a) : 0;
}

void TxPool::promoteLocked(const std::vector<Address>& accounts, bool recheck, Announcements& out) {
    for (const Address& a : accounts) {
        auto qit = queue_.find(a);
        if (qit == queue_.end()) continue;
        TxList& q = qit->second;
        const uint64_t nonce = state_->nonce(a);
        if (recheck) {
            // The recheck drops queued nonces the head has used, then unaffordable or over-gas
            // ones. Non-strict, so the later nonces stay queued.
            for (auto& tx : q.forward(nonce)) {
                --queuedCount_;
                forgetLocked(tx);
            }
            for (auto& tx : q.filter(state_->balance(a), gasLimit_, false, nullptr)) {
                --queuedCount_;
                forgetLocked(tx);
            }
        }
        auto pit = pending_.find(a);
        const uint64_t next =
            pit == pending_.end() || pit->second.empty() ? nonce : pit->second.lastNonce() + 1;
        // For account nonce 3, no pending list and queued 3, 4 and 6: nonces 3 and 4 move to
        // pending, and 6 waits.
        auto ready = q.ready(next);
        if (!ready.empty()) {
            TxList& p = pit == pending_.end() ? pending_[a] : pit->second;
            for (auto& tx : ready) {
                --queuedCount_;
                ++pendingCount_;
                out.push_back(tx);
                // These nonces follow lastNonce, so the slots are free and add does not refuse.
                p.add(std::move(tx), config_.priceBump);
            }
        }
        if (!isLocal(a)) {
            // cap keeps the lowest nonces; local senders are not capped.
            for (auto& tx : q.cap(config_.accountQueue)) {
                --queuedCount_;
                forgetLocked(tx);
            }
        }
        if (q.empty()) queue_.erase(qit);
    }
    // The global limits are applied once, after every account has been handled.
    enforcePendingLimitLocked();
    enforceQueueLimitLocked();
}

void TxPool::demoteLocked() {
    for (auto it = pending_.begin(); it != pending_.end();) {
        const Address a = it->first;
        TxList& p = it->second;
        const uint64_t nonce = state_->nonce(a);
        const uint256 balance = state_->balance(a);
        // Nonces the head has used: included in a block (or replaced there by another).
        for (auto& tx : p.forward(nonce)) {
            --pendingCount_;
            forgetLocked(tx);
        }
        std::vector<TxPtr> later;
        // Strict: the transactions after the first dropped one come back in `later`, to be
        // re-queued.
        for (auto& tx : p.filter(balance, gasLimit_, true, &later)) {
            --pendingCount_;
            forgetLocked(tx);
        }
        // A pending list must start at the account's nonce; otherwise none of it can run yet.
        if (!p.empty() && p.firstNonce() != nonce)
            for (auto& tx : p.takeAll()) later.push_back(std::move(tx));
        // The moved transactions leave the pending count here; enqueueLocked adds them to the
        // queued count.
        pendingCount_ -= later.size();
        for (auto& tx : later) enqueueLocked(a, std::move(tx));
        it = p.empty() ? pending_.erase(it) : std::next(it);
    }
}

void TxPool::enforcePendingLimitLocked() {
    if (pendingCount_ <= config_.globalSlots) return;
    // A max-heap on (size, address), so the largest remote list is cut first.
    std::priority_queue<std::pair<size_t, Address>> over;  // remote senders above accountSlots
    for (const auto& [a, p] : pending_)
        if (!isLocal(a) && p.size() > config_.accountSlots) over.emplace(p.size(), a);
    while (pendingCount_ > config_.globalSlots && !over.empty()) {
        const Address a = over.top().second;
        over.pop();
        auto pit = pending_.find(a);
        // One transaction at a time. The sender is pushed back only while it stays above
        // accountSlots, so lists are not cut below accountSlots, and the total may stay above
        // globalSlots.
        TxPtr tx = pit->second.popLast();
        --pendingCount_;
        forgetLocked(tx);
        log::trace("Dropping pending transaction over the account limit", "hash", tx->hash());
        if (pit->second.size() > config_.accountSlots)
            over.emplace(pit->second.size(), a);
        else if (pit->second.empty())
            pending_.erase(pit);
    }
}

void TxPool::enforceQueueLimitLocked() {
    if (queuedCount_ <= config_.globalQueue) return;
    // Unlike pending, queues have no floor: a sender is pushed back until its queue is empty.
    std::priority_queue<std::pair<size_t, Address>> senders;  // remote senders with a queue
    for (const auto& [a, q] : queue_)
        if (!isLocal(a)) senders.emplace(q.size(), a);
    while (queuedCount_ > config_.globalQueue && !senders.empty()) {
        const Address a = senders.top().second;
        senders.pop();
        auto qit = queue_.find(a);
        TxPtr tx = qit->second.popLast();
        --queuedCount_;
        forgetLocked(tx);
        if (qit->second.empty())
            queue_.erase(qit);
        else
            senders.emplace(qit->second.size(), a);
    }
}

// ---------------------------------------------------------------- the head

void TxPool::readHeadLocked(const types::Block& head, std::unique_ptr<state::WorldState> state) {
    const types::ChainConfig& cfg = chain_->config();
    head_ = head;
    state_ = std::move(state);
    gasLimit_ = head.header().gasLimit;
    signer_ = types::Signer::forBlock(cfg, head.number(), head.header().time);
    rules_ = cfg.rules(head.number(), head.header().time);
    // The base fee of the block after the head; the prices follow it.
    const bool london = cfg.isLondon(head.number() + 1);
    // The base fee is computed for the block after the head, from the head's header.
    const uint256 baseFee = london ? core::calcBaseFee(cfg, head.header()) : uint256(0);
    // Prices are recomputed only when the rule or the base fee changes. All entries are re-priced
    // and the index rebuilt, so each stored price matches its key.
    if (london != byTip_ || baseFee != baseFee_) {
        byTip_ = london;
        baseFee_ = baseFee;
        priced_.clear();
        for (auto& [hash, e] : all_) {
            e.price = priceOfLocked(*e.tx);
            priced_.insert(PriceKey{e.price, e.seq, hash});
        }
    }
}

uint256 TxPool::priceOfLocked(const types::Transaction& tx) const {
    if (!byTip_) return tx.gasPrice();
    auto price = tx.effectiveGasPrice(baseFee_);
    // The effective price minus the base fee is the tip. Without one (fee cap under the base fee),
    // the price is 0, which sorts first for eviction.
    return price ? *price - baseFee_ : uint256(0);
}

void TxPool::reset(const types::Block& head) {
    auto st = chain_->stateAt(head.header().stateRoot);
    // The previous head, state and prices stay in force.
    if (!st) {
        log::error("Transaction pool cannot open the head state", "number", head.number(), "err",
                   st.error());
        return;
    }
    {
        std::lock_guard lk(mu_);
        readHeadLocked(head, std::move(*st));
        // Demotion comes first, so the transactions moved back to the queue are rechecked and
        // promoted with every other queued account.
        demoteLocked();
        std::vector<Address> accounts;
        accounts.reserve(queue_.size());
        for (const auto& [a, q] : queue_) accounts.push_back(a);
        Announcements out;
        promoteLocked(accounts, true, out);
        queueAnnouncementsLocked(std::move(out));
        log::debug("Transaction pool reset", "number", head.number(), "pending", pendingCount_,
                   "queued", queuedCount_);
    }
    flushAnnouncements();
}

uint64_t TxPool::headNumber() const {
    std::lock_guard lk(mu_);
    return head_.number();
}

void TxPool::setGasPrice(const uint256& price) {
    std::lock_guard lk(mu_);
    gasPrice_ = price;
    std::vector<Hash> cheap;
    for (const auto& k : priced_) {
        // priced_ ascends, so the scan stops at the first price not below the new one. Hashes are
        // collected first because removeLocked changes priced_.
        if (!(k.price < price)) break;
        if (!isLocal(all_.at(k.hash).from)) cheap.push_back(k.hash);
    }
    for (const Hash& h : cheap) removeLocked(h);
    log::info("Transaction pool price threshold updated", "price", price);
}

uint256 TxPool::gasPrice() const {
    std::lock_guard lk(mu_);
    return gasPrice_;
}

// ---------------------------------------------------------------- announcing

void TxPool::queueAnnouncementsLocked(Announcements txs) {
    // Only what is still pending once the operation is over: the limits may have cut some.
    std::erase_if(txs, [&](const TxPtr& tx) {
        auto it = all_.find(tx->hash());
        if (it == all_.end()) return true;
        auto p = pending_.find(it->second.from);
        if (p == pending_.end()) return true;
        const TxPtr* held = p->second.get(nonceOf(*tx));
        // Drops anything no longer pending at its nonce; the pointer comparison also catches a
        // later replacement.
        return !held || *held != tx;
    });
    if (txs.empty()) return;
    std::lock_guard lk(outMu_);
    outbox_.push_back(std::move(txs));
}

void TxPool::flushAnnouncements() {
    std::unique_lock lk(outMu_);
    // When another thread is already sending, it returns at once; that thread's loop sends these
    // batches too.
    if (sending_) return;
    sending_ = true;
    while (!outbox_.empty()) {
        // Everything queued so far goes out as one event, in queueing order.
        core::NewTxsEvent ev;
        for (auto& batch : outbox_)
            for (auto& tx : batch) ev.txs.push_back(*tx);
        outbox_.clear();
        // The lock is released while sending, so other threads can queue; they see sending_ and
        // leave the work to this thread.
        lk.unlock();
        bus_.newTxs.send(ev);
        lk.lock();
    }
    sending_ = false;
}

// ---------------------------------------------------------------- reading

namespace {
void appendList(TxsBySender& out, const Address& a, const TxList& list) {
    auto& v = out[a];
    v.reserve(v.size() + list.size());
    for (const auto& [n, tx] : list.items()) v.push_back(*tx);
}
}  // namespace

TxsBySender TxPool::pending() const {
    std::lock_guard lk(mu_);
    TxsBySender out;
    for (const auto& [a, p] : pending_) appendList(out, a, p);
    return out;
}

TxPool::Content TxPool::content() const {
    std::lock_guard lk(mu_);
    Content c;
    for (const auto& [a, p] : pending_) appendList(c.pending, a, p);
    for (const auto& [a, q] : queue_) appendList(c.queued, a, q);
    return c;
}

TxPool::Stats TxPool::stats() const {
    std::lock_guard lk(mu_);
    return Stats{pendingCount_, queuedCount_};
}

std::optional<types::Transaction> TxPool::get(const Hash& hash) const {
    std::lock_guard lk(mu_);
    auto it = all_.find(hash);
    if (it == all_.end()) return std::nullopt;
    // Returns a copy of the transaction, not the shared pointer.
    return *it->second.tx;
}

std::optional<Address> TxPool::senderOf(const Hash& hash) const {
    std::lock_guard lk(mu_);
    auto it = all_.find(hash);
    if (it == all_.end()) return std::nullopt;
    return it->second.from;
}

uint64_t TxPool::pendingNonce(const Address& sender) const {
    std::lock_guard lk(mu_);
    return pendingNonceLocked(sender);
}

std::vector<Address> TxPool::locals() const {
    std::lock_guard lk(mu_);
    return {locals_.begin(), locals_.end()};
}

}  // namespace ethlib::txpool
