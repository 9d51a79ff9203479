/*
 * Posts transactions to the engine's "broadcast_tx_sync" and runs TxForwarder's threads. One task
 * waits for the engine, then drains the subscription and deals each batch out to per-lane queues,
 * chosen by sender. Each lane thread takes up to inFlight items and posts them through CallMany,
 * logging failures and passing refusals to the callback. The queues, stopping_ and ready_ all
 * share mu_. stop() sets stopping_ before waking anything, so every loop returns, and lanes post
 * nothing until the first successful "status" sets ready_.
 */
#include "ethereum/forwarding.hpp"

#include <algorithm>
#include <optional>

#include "log/root.hpp"

namespace brivane::ethereum {

namespace {
// A reply that is not an object, or has no unsigned "code", leaves code 0 and so counts as
// accepted; "{}" gives code 0 and an empty log.
CheckAnswer answerOf(const nlohmann::json& r) {
    CheckAnswer a;
    if (!r.is_object()) return a;
    if (auto it = r.find("code"); it != r.end() && it->is_number_unsigned())
        a.code = it->get<uint32_t>();
    if (auto it = r.find("log"); it != r.end() && it->is_string()) a.log = it->get<std::string>();
    return a;
}
}  // namespace

Result<CheckAnswer> PostTx(rpcclient::HTTPClient& client, const ethlib::types::Transaction& tx) {
    auto r = client.Call("broadcast_tx_sync", {{"tx", rpcclient::ByteString(tx.encoded())}});
    if (!r) return r.error();
    return answerOf(*r);
}

std::vector<Result<CheckAnswer>> PostTxs(
    rpcclient::HTTPClient& client, const std::vector<const ethlib::types::Transaction*>& txs) {
    std::vector<rpcclient::Params> calls;
    calls.reserve(txs.size());
    for (const auto* tx : txs) calls.push_back({{"tx", rpcclient::ByteString(tx->encoded())}});
    // CallMany answers in call order, which lets post match answers[i] to items[i].
    auto results = client.CallMany("broadcast_tx_sync", calls);
    std::vector<Result<CheckAnswer>> out;
    out.reserve(results.size());
    for (auto& r : results) {
        if (!r)
            out.push_back(r.error());
        else
            out.push_back(answerOf(*r));
    }
    return out;
}

Status BroadcastTx(rpcclient::HTTPClient& client, const ethlib::types::Transaction& tx) {
    auto r = PostTx(client, tx);
    if (!r) return r.error();
    return {};
}

TxForwarder::TxForwarder(std::shared_ptr<rpcclient::HTTPClient> client, Options options)
    : client_(std::move(client)), options_(std::move(options)) {
    // Zero lanes would make enqueue's modulo divide by zero, so at least one lane is kept.
    const size_t n = options_.lanes ? options_.lanes : 1;
    for (size_t i = 0; i < n; ++i) lanes_.push_back(std::make_unique<Lane>());
}

TxForwarder::~TxForwarder() {
    stop();
}

void TxForwarder::start(TxSubscription sub) {
    sub_ = std::move(sub);
    // The raw Lane pointer stays valid because each Lane lives behind a unique_ptr in lanes_,
    // which does not change after construction.
    for (auto& lane : lanes_) lane->thread = std::thread([this, l = lane.get()] { laneLoop(*l); });
    task_ = std::thread([this] { txBroadcastLoop(); });
}

void TxForwarder::stop() {
    {
        std::lock_guard lk(mu_);
        // Only the first call goes on; a later call, such as the destructor's after an explicit
        // stop(), returns at once.
        if (stopping_) return;
        stopping_ = true;
    }
    stopCv_.notify_all();
    for (auto& lane : lanes_) lane->cv.notify_all();
    // Unsubscribing empties nextAll and ends txBroadcastLoop; closing the client fails the calls
    // still running, so the joins below can finish.
    sub_.unsubscribe();
    client_->Close();
    if (task_.joinable()) task_.join();
    for (auto& lane : lanes_)
        if (lane->thread.joinable()) lane->thread.join();
}

bool TxForwarder::stopped() {
    std::lock_guard lk(mu_);
    return stopping_;
}

bool TxForwarder::waitForServer() {
    for (;;) {
        auto status = client_->Call("status", {});
        // Checked after the call because a stop during it makes the call fail, and that failure
        // should not be logged as a wait.
        if (stopped()) return false;
        if (status) return true;
        log::info("Waiting for ostrel endpoint to start", "err", status.error());
        std::unique_lock lk(mu_);
        // wait_for returns the predicate's value, so true means stop() was called.
        if (stopCv_.wait_for(lk, options_.statusInterval, [&] { return stopping_; })) return false;
    }
}

void TxForwarder::enqueue(std::vector<Item> items) {
    std::vector<Lane*> woken;
    {
        std::lock_guard lk(mu_);
        if (stopping_) return;
        for (auto& item : items) {
            // The sender picks the lane; without a known sender, the first lane.
            size_t pick = 0;
            // Big-endian bytes 12 to 19 of the address; with 4 lanes the pick is the low two bits
            // of byte 19. One sender always maps to one lane, which keeps its nonce order.
            if (const ethlib::Address* from = item.tx.cachedSender()) {
                uint64_t h = 0;
                for (size_t i = 0; i < 8; ++i) h = h << 8 | from->data()[12 + i];
                pick = static_cast<size_t>(h % lanes_.size());
            }
            Lane& lane = *lanes_[pick];
            lane.queue.push_back(std::move(item));
            // Each lane is notified once, after the lock is released.
            if (std::find(woken.begin(), woken.end(), &lane) == woken.end()) woken.push_back(&lane);
        }
    }
    for (Lane* lane : woken) lane->cv.notify_one();
}

void TxForwarder::resend(std::vector<ethlib::types::Transaction> txs) {
    {
        // Posts still waiting come first: a transaction behind them is not overdue at the engine
        // yet, and sending it again would only delay them.
        std::lock_guard lk(mu_);
        for (const auto& lane : lanes_)
            if (!lane->queue.empty()) {
                log::debug("Resubmission skipped: posts are waiting", "count", txs.size());
                return;
            }
    }
    std::vector<Item> items;
    items.reserve(txs.size());
    for (auto& tx : txs) items.push_back(Item{std::move(tx), true});
    log::debug("Resubmitting transactions the chain has not included", "count", items.size());
    enqueue(std::move(items));
}

size_t TxForwarder::waitingPosts() {
    std::lock_guard lk(mu_);
    size_t n = 0;
    for (const auto& lane : lanes_) n += lane->queue.size();
    return n;
}

void TxForwarder::txBroadcastLoop() {
    // If stop() ends the wait, ready_ stays false; the lanes still leave, because their wait also
    // checks stopping_.
    if (!waitForServer()) return;
    {
        std::lock_guard lk(mu_);
        ready_ = true;
    }
    // Wakes lanes that were given items before the engine answered.
    for (auto& lane : lanes_) lane->cv.notify_all();
    for (;;) {
        auto events = sub_.nextAll();
        // An empty result means the subscription has ended.
        if (events.empty()) return;
        std::vector<Item> items;
        for (auto& ev : events)
            for (auto& tx : ev.txs) items.push_back(Item{std::move(tx), false});
        enqueue(std::move(items));
    }
}

void TxForwarder::laneLoop(Lane& lane) {
    const size_t most = options_.inFlight ? options_.inFlight : 1;
    for (;;) {
        std::vector<Item> items;
        {
            std::unique_lock lk(mu_);
            lane.cv.wait(lk, [&] { return stopping_ || (ready_ && !lane.queue.empty()); });
            // After stop() the client refuses every call; what is left goes quietly.
            if (stopping_) return;
            // With inFlight 4 and 6 queued, this posts 4, then 2 on the next pass.
            const size_t n = std::min(most, lane.queue.size());
            items.reserve(n);
            for (size_t i = 0; i < n; ++i) {
                items.push_back(std::move(lane.queue.front()));
                lane.queue.pop_front();
            }
        }
        // Posting happens outside the lock, so enqueue and the other lanes are not held up.
        post(items);
    }
}

void TxForwarder::post(const std::vector<Item>& items) {
    std::vector<const ethlib::types::Transaction*> txs;
    txs.reserve(items.size());
    for (const auto& item : items) txs.push_back(&item.tx);
    auto answers = PostTxs(*client_, txs);
    // After stop() the closed client fails every call; returning here keeps those failures out of
    // the log.
    if (stopped()) return;
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        const auto& answer = answers[i];
        if (!answer) {
            if (item.resent)
                log::debug("Resubmission not taken", "hash", item.tx.hash(), "err", answer.error());
            else
                log::error("Broadcast error", "err", answer.error());
            continue;
        }
        if (answer->code != 0) {
            log::debug("The engine refused a transaction", "hash", item.tx.hash(), "code",
                       answer->code, "log", answer->log);
            if (options_.refused) options_.refused(item.tx, answer->log);
        }
    }
}

}  // namespace brivane::ethereum
