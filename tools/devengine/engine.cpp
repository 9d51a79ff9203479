#include "tools/devengine/engine.hpp"

#include <algorithm>

#include "ethlib/base/bytes.hpp"
#include "ethlib/base/keccak.hpp"
#include "log/root.hpp"

namespace brivane::devengine {
namespace {

std::string hexUpper(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

template <class R>
TxResult resultOf(const R& r) {
    return TxResult{static_cast<uint32_t>(r.code()), r.data(), r.log()};
}

}  // namespace

std::string txHash(const std::string& bytes) {
    ethlib::Hash h = ethlib::keccak256(
        ethlib::BytesView(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    return std::string(reinterpret_cast<const char*>(h.data()), h.size());
}

uint64_t Engine::systemSeconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

Engine::Engine(std::shared_ptr<OvixClient> app, EngineConfig config, Clock clock)
    : app_(std::move(app)), config_(std::move(config)), clock_(std::move(clock)) {}

Engine::~Engine() {
    stop();
}

Status Engine::handshake() {
    auto info = app_->info();
    if (!info) return info.error();
    log::info("Connected to the application", "data", info->data(), "height",
              info->last_block_height(), "appHash", hexUpper(info->last_block_app_hash()));
    if (info->last_block_height() == 0) {
        // A new chain: hand over the (single, made-up) validator of this development engine.
        ::types::Validator v;
        v.set_pubkey(std::string(32, '\x01'));
        v.set_power(10);
        if (Status s = app_->initChain({v}); !s) return s;
    }
    std::lock_guard lock(mu_);
    chain_.height = info->last_block_height();
    chain_.appHash = info->last_block_app_hash();
    return {};
}

Result<SubmitOutcome> Engine::submit(const std::string& tx, DeliveryCallback onDelivery) {
    SubmitOutcome out;
    out.hash = txHash(tx);
    std::lock_guard update(updateMu_);
    {
        std::lock_guard lock(mu_);
        if (inMempool_.count(out.hash)) return Error("Tx already exists in cache");
        if (mempool_.size() >= config_.maxMempoolTxs) return Error("mempool is full");
    }
    auto checked = app_->checkTx(tx);
    if (!checked) return checked.error();
    out.check = resultOf(*checked);
    if (out.check.code != 0) return out;
    std::lock_guard lock(mu_);
    if (stopping_) return Error("the engine has stopped");
    mempool_.push_back({out.hash, tx});
    inMempool_.insert(out.hash);
    out.added = true;
    if (onDelivery)
        waiters_.emplace(out.hash, Waiter{std::chrono::steady_clock::now() + config_.commitTimeout,
                                          out, std::move(onDelivery)});
    cv_.notify_all();  // a block on demand is due
    return out;
}

void Engine::takeWaiters(const std::string& hash, std::vector<Waiter>& out) {
    auto [first, last] = waiters_.equal_range(hash);
    for (auto it = first; it != last; ++it) out.push_back(std::move(it->second));
    waiters_.erase(first, last);
}

void Engine::expireWaiters() {
    std::vector<Waiter> expired;
    {
        std::lock_guard lock(mu_);
        auto now = std::chrono::steady_clock::now();
        for (auto it = waiters_.begin(); it != waiters_.end();) {
            if (it->second.deadline <= now) {
                expired.push_back(std::move(it->second));
                it = waiters_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& w : expired)
        w.done(
            w.submitted,
            DeliveryOutcome{Error("timed out waiting for the transaction to be committed"), 0, {}});
}

uint64_t Engine::nextBlockTime() {
    // Strictly later than the previous block's time, and after a refused commit further ahead
    // again, by a step that doubles with every refusal: the chain may hold blocks from a run whose
    // times ran ahead of the clock, and those times are not known here.
    uint64_t last;
    {
        std::lock_guard lock(mu_);
        last = chain_.lastBlockTime;
    }
    return std::max(clock_(), last + 1) + timeBump_;
}

Status Engine::produceBlock() {
    std::vector<PendingTx> txs;
    ChainStatus prev;
    {
        std::lock_guard lock(mu_);
        size_t n = std::min(mempool_.size(), config_.maxTxsPerBlock);
        txs.assign(std::make_move_iterator(mempool_.begin()),
                   std::make_move_iterator(mempool_.begin() + static_cast<ptrdiff_t>(n)));
        mempool_.erase(mempool_.begin(), mempool_.begin() + static_cast<ptrdiff_t>(n));
        for (const auto& t : txs) inMempool_.erase(t.hash);
        prev = chain_;
    }
    const uint64_t height = prev.height + 1;
    const uint64_t time = nextBlockTime();

    ::types::Header header;
    header.set_chain_id(config_.chainId);
    header.set_height(height);
    header.set_time(time);
    header.set_num_txs(txs.size());
    header.mutable_last_block_id()->set_hash(prev.lastBlockHash);
    header.set_app_hash(prev.appHash);

    // The block's own hash: over the header fields that make it and its transactions' hashes.
    std::string material =
        config_.chainId + std::to_string(height) + ":" + std::to_string(time) + prev.lastBlockHash;
    for (const auto& t : txs) material += t.hash;
    const std::string blockHash = txHash(material);

    if (Status s = app_->beginBlock(blockHash, header); !s) return s;
    std::vector<std::pair<std::string, TxResult>> delivered;
    delivered.reserve(txs.size());
    size_t failed = 0;
    for (const auto& t : txs) {
        auto r = app_->deliverTx(t.bytes);
        if (!r) return r.error();
        TxResult res = resultOf(*r);
        if (res.code != 0) {
            ++failed;
            log::debug("DeliverTx refused", "hash", hexUpper(t.hash), "code", res.code, "log",
                       res.log);
        }
        delivered.emplace_back(t.hash, std::move(res));
    }
    if (auto r = app_->endBlock(height); !r) return r.error();

    std::vector<std::pair<Waiter, DeliveryOutcome>> wake;
    {
        std::lock_guard update(updateMu_);
        auto committed = app_->commit();
        if (!committed) return committed.error();
        const bool ok = committed->code() == 0;
        if (ok) {
            timeBump_ = 0;
            log::info("Committed block", "height", height, "txs", txs.size(), "failed", failed,
                      "appHash", hexUpper(committed->data()));
        } else {
            timeBump_ = timeBump_ ? timeBump_ * 2 : 1;
            log::warn("Commit refused", "height", height, "txs", txs.size(), "code",
                      static_cast<uint32_t>(committed->code()), "log", committed->log());
        }
        {
            std::lock_guard lock(mu_);
            // The engine's block is final whatever the application answered: its height moves
            // on and its transactions leave the mempool. The application hash stays the last
            // one the application gave.
            chain_.height = height;
            chain_.lastBlockHash = blockHash;
            chain_.lastBlockTime = time;
            if (ok) chain_.appHash = committed->data();
            for (auto& [hash, res] : delivered) {
                std::vector<Waiter> ws;
                takeWaiters(hash, ws);
                for (auto& w : ws) wake.push_back({std::move(w), DeliveryOutcome{{}, height, res}});
            }
        }

        // Check what is left against the new state; drop what fails now.
        std::vector<PendingTx> rest;
        {
            std::lock_guard lock(mu_);
            rest.assign(mempool_.begin(), mempool_.end());
        }
        std::unordered_set<std::string> dropped;
        for (const auto& t : rest) {
            auto r = app_->checkTx(t.bytes);
            if (!r) return r.error();
            if (r->code() != 0) {
                dropped.insert(t.hash);
                log::debug("Dropped from the mempool", "hash", hexUpper(t.hash), "code",
                           static_cast<uint32_t>(r->code()), "log", r->log());
            }
        }
        if (!dropped.empty()) {
            std::lock_guard lock(mu_);
            std::erase_if(mempool_, [&](const PendingTx& t) { return dropped.count(t.hash) > 0; });
            for (const auto& h : dropped) {
                inMempool_.erase(h);
                std::vector<Waiter> ws;
                takeWaiters(h, ws);
                for (auto& w : ws)
                    wake.push_back({std::move(w),
                                    DeliveryOutcome{
                                        Error("the transaction no longer passes CheckTx"), 0, {}}});
            }
        }
    }
    for (auto& [w, outcome] : wake) w.done(w.submitted, std::move(outcome));
    return {};
}

void Engine::start() {
    thread_ = std::thread([this] { loop(); });
}

bool Engine::waitForBlock(std::chrono::steady_clock::time_point& next) {
    std::unique_lock lock(mu_);
    if (config_.blockInterval.count() > 0) {
        if (cv_.wait_until(lock, next, [&] { return stopping_; })) return false;
        next += config_.blockInterval;
        return true;
    }
    // On demand: wait for a transaction, then give the ones sent with it time to arrive. No
    // expiry check is needed while idle: every waiter belongs to a transaction in the mempool.
    cv_.wait(lock, [&] { return stopping_ || !mempool_.empty(); });
    if (stopping_) return false;
    return !cv_.wait_for(lock, config_.gatherWindow, [&] { return stopping_; });
}

void Engine::loop() {
    auto next = std::chrono::steady_clock::now() + config_.blockInterval;
    for (;;) {
        if (!waitForBlock(next)) return;
        if (Status s = produceBlock(); !s) {
            log::error("Lost the application", "err", s.error());
            std::lock_guard lock(mu_);
            failure_ = s.error();
            cv_.notify_all();
            return;
        }
        expireWaiters();
        // A block that took longer than the interval is not followed by a burst of catch-up
        // blocks.
        auto now = std::chrono::steady_clock::now();
        if (next < now) next = now;
    }
}

void Engine::stop() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::multimap<std::string, Waiter> left;
    {
        std::lock_guard lock(mu_);
        left.swap(waiters_);
    }
    for (auto& [hash, w] : left)
        w.done(w.submitted, DeliveryOutcome{Error("the engine has stopped"), 0, {}});
}

std::optional<Error> Engine::failure() const {
    std::lock_guard lock(mu_);
    return failure_;
}

bool Engine::waitForFailure(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return failure_.has_value(); });
}

ChainStatus Engine::status() const {
    std::lock_guard lock(mu_);
    ChainStatus s = chain_;
    s.mempoolSize = mempool_.size();
    return s;
}

}  // namespace brivane::devengine
