/*
 * Produces blocks for an application reached through OvixClient. Transactions enter a bounded
 * in-memory mempool once the application's check_tx accepts them. A loop thread, either on a fixed
 * interval or on demand, takes a gas-bounded prefix of the mempool through begin, deliver, end and
 * commit, then checks what remains and drops what now fails. Callers may register delivery
 * callbacks, which later receive the height and result, or an error when the transaction is
 * dropped, times out or the engine stops. Chain state, mempool and waiters are shared under mu_.
 * updateMu_ keeps submissions from interleaving with commit and recheck, and a lazily started
 * intake thread batches asynchronous submissions.
 */
#include "tools/devengine/engine.hpp"

#include <algorithm>

#include "common/hex.hpp"
#include "ethlib/base/bytes.hpp"
#include "ethlib/base/keccak.hpp"
#include "ethlib/base/rlp.hpp"
#include "log/root.hpp"

#include <nlohmann/json.hpp>

namespace brivane::devengine {
namespace {

// Uppercase hex of raw bytes, used only in log fields.
std::string hexUpper(const std::string& bytes) {
    return hex::encode(std::string_view(bytes), hex::Case::Upper);
}

// Fits any response with code, data and log, so it serves both check_tx and deliver_tx answers.
template <class R>
TxResult resultOf(const R& r) {
    return TxResult{static_cast<uint32_t>(r.code()), r.data(), r.log()};
}

// The JSON-RPC block object the application answers for `which` ("latest", "pending"), or null
// when the answer is not one.
Result<nlohmann::json> queryBlock(OvixClient& app, const char* which) {
    nlohmann::json req = {{"method", "eth_getBlockByNumber"}, {"params", {which, false}}};
    auto r = app.query(req.dump());
    if (!r) return r.error();
    // A non-zero query code is not an error: callers get null JSON and treat the block as absent.
    if (r->code() != 0) return nlohmann::json();
    // Parsing with exceptions off turns bad text into a discarded value, which is not an object
    // and so also becomes null.
    nlohmann::json block = nlohmann::json::parse(r->value(), nullptr, false);
    return block.is_object() ? block : nlohmann::json();
}

// A quantity ("0x..." hex) field of `obj`.
std::optional<uint64_t> quantity(const nlohmann::json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    const std::string& text = it->get_ref<const std::string&>();
    // "0x" plus 1 to 16 digits, so the value fits 64 bits; for example, "0x1c9c380" gives
    // 30000000.
    if (text.size() < 3 || text.size() > 18 || text.compare(0, 2, "0x") != 0) return std::nullopt;
    uint64_t v = 0;
    for (size_t i = 2; i < text.size(); ++i) {
        const int d = hex::digitValue(text[i]);
        if (d < 0) return std::nullopt;
        v = v << 4 | static_cast<uint64_t>(d);
    }
    return v;
}

}  // namespace

// Keccak-256 of the raw bytes, returned as 32 raw bytes in a string; the block hash is made the
// same way.
std::string txHash(const std::string& bytes) {
    ethlib::Hash h = ethlib::keccak256(
        ethlib::BytesView(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    return std::string(reinterpret_cast<const char*>(h.data()), h.size());
}

// Returns nullopt for a type other than legacy, 1 or 2, and for bytes that do not decode.
std::optional<uint64_t> txGasLimit(const std::string& bytes) {
    namespace rlp = ethlib::rlp;
    ethlib::BytesView in(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    // The position of the gas limit in the transaction's list: legacy [nonce, gasPrice, gas,
    // ...], type 1 [chainId, nonce, gasPrice, gas, ...], type 2 [chainId, nonce, tip, feeCap,
    // gas, ...].
    size_t index = 2;
    // A typed transaction starts with its type byte, below 0x7f, while a legacy one starts with an
    // RLP list prefix; the type byte is stripped before decoding.
    if (!in.empty() && in[0] < 0x7f) {
        if (in[0] == 1)
            index = 3;
        else if (in[0] == 2)
            index = 4;
        else
            return std::nullopt;
        in = in.subspan(1);
    }
    auto item = rlp::decodeFirst(in);
    if (!item || !item->isList) return std::nullopt;
    rlp::ListReader list(*item);
    // Skips the fields before the gas limit.
    for (size_t i = 0; i < index; ++i)
        if (!list.next()) return std::nullopt;
    auto gas = list.nextUint64();
    if (!gas) return std::nullopt;
    return *gas;
}

uint64_t Engine::systemSeconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

Engine::Engine(std::shared_ptr<OvixClient> app, EngineConfig config, Clock clock)
    : app_(std::move(app)), config_(std::move(config)), clock_(std::move(clock)) {}

// Stopping here joins both threads before the members they use are destroyed.
Engine::~Engine() {
    stop();
}

Status Engine::handshake() {
    auto info = app_->info();
    if (!info) return info.error();
    log::info("Connected to the application", "data", info->data(), "height",
              info->last_block_height(), "appHash", hexUpper(info->last_block_app_hash()));
    // On a new chain the application gets one fixed validator: a key of 32 bytes of 0x01 with
    // power 10.
    if (info->last_block_height() == 0) {
        // A new chain: hand over the (single, made-up) validator of this development engine.
        ::types::Validator v;
        v.set_pubkey(std::string(32, '\x01'));
        v.set_power(10);
        if (Status s = app_->initChain({v}); !s) return s;
    }
    // Failure of either query aborts the handshake; a head block without a timestamp leaves
    // lastBlockTime as it was.
    auto time = headTime();
    if (!time) return time.error();
    auto gas = blockGas();
    if (!gas) return gas.error();
    log::info("The application's chain", "headTime", time->value_or(0), "blockGasLimit",
              *gas ? (*gas)->limit : 0);
    std::lock_guard lock(mu_);
    chain_.height = info->last_block_height();
    chain_.appHash = info->last_block_app_hash();
    if (*time) chain_.lastBlockTime = **time;
    return {};
}

// Reads the pending block. Without a gasLimit field the result is empty, and produceBlock then
// applies no gas bound.
Result<std::optional<Engine::BlockGas>> Engine::blockGas() {
    auto block = queryBlock(*app_, "pending");
    if (!block) return block.error();
    auto limit = quantity(*block, "gasLimit");
    if (!limit) return std::optional<BlockGas>();
    // A block the application could not commit keeps what was delivered into it.
    return std::optional<BlockGas>(BlockGas{*limit, quantity(*block, "gasUsed").value_or(0)});
}

Result<std::optional<uint64_t>> Engine::headTime() {
    auto block = queryBlock(*app_, "latest");
    if (!block) return block.error();
    return quantity(*block, "timestamp");
}

// A group of one; the single result is the front of the group's results.
Result<SubmitOutcome> Engine::submit(const std::string& tx, DeliveryCallback onDelivery) {
    std::vector<DeliveryCallback> callbacks;
    if (onDelivery) callbacks.push_back(std::move(onDelivery));
    return std::move(submitMany({tx}, std::move(callbacks)).front());
}

std::vector<Result<SubmitOutcome>> Engine::submitMany(const std::vector<std::string>& txs,
                                                      std::vector<DeliveryCallback> onDelivery) {
    const size_t n = txs.size();
    std::vector<SubmitOutcome> outs(n);
    std::vector<std::optional<Error>> errs(n);
    std::vector<uint64_t> gas(n);
    for (size_t i = 0; i < n; ++i) {
        outs[i].hash = txHash(txs[i]);
        // A gas limit that cannot be read counts as 0, so it never stops a block from being
        // filled.
        gas[i] = txGasLimit(txs[i]).value_or(0);
    }
    auto finish = [&] {
        std::vector<Result<SubmitOutcome>> r;
        r.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            if (errs[i])
                r.push_back(std::move(*errs[i]));
            else
                r.push_back(std::move(outs[i]));
        }
        return r;
    };

    // Held from check to insertion, and produceBlock holds it over commit and recheck. A
    // transaction checked against the old state therefore cannot enter the mempool after the
    // recheck has run.
    std::lock_guard update(updateMu_);
    std::vector<size_t> toCheck;
    {
        std::lock_guard lock(mu_);
        // A first pass before asking the application: duplicates and a full mempool are refused at
        // once. The size is not counted up here, so the second pass checks again.
        for (size_t i = 0; i < n; ++i) {
            if (inMempool_.count(outs[i].hash))
                errs[i] = Error("Tx already exists in cache");
            else if (mempool_.size() >= config_.maxMempoolTxs)
                errs[i] = Error("mempool is full");
            else
                toCheck.push_back(i);
        }
    }
    if (toCheck.empty()) return finish();
    std::vector<::types::Request> checks(toCheck.size());
    for (size_t k = 0; k < toCheck.size(); ++k)
        checks[k].mutable_check_tx()->set_tx(txs[toCheck[k]]);
    // One call for the whole group; if it fails, every checked transaction gets that error.
    auto answers = app_->callMany(checks);
    for (size_t k = 0; k < toCheck.size(); ++k) {
        const size_t i = toCheck[k];
        if (!answers) {
            errs[i] = answers.error();
            continue;
        }
        const ::types::Response& a = (*answers)[k];
        if (!a.has_check_tx())
            errs[i] =
                Error(a.has_exception() ? a.exception().error() : "unexpected answer to check_tx");
        else
            outs[i].check = resultOf(a.check_tx());
    }

    std::lock_guard lock(mu_);
    for (size_t i : toCheck) {
        // A refused check_tx is no error: the outcome carries the code and added stays false.
        if (errs[i] || outs[i].check.code != 0) continue;
        // The checks above again, now that the group's earlier ones went in.
        if (stopping_) {
            errs[i] = Error("the engine has stopped");
            continue;
        }
        // This also catches a duplicate inside the same group, since the earlier copy was inserted
        // just before.
        if (inMempool_.count(outs[i].hash)) {
            errs[i] = Error("Tx already exists in cache");
            continue;
        }
        if (mempool_.size() >= config_.maxMempoolTxs) {
            errs[i] = Error("mempool is full");
            continue;
        }
        mempool_.push_back({outs[i].hash, txs[i], gas[i]});
        inMempool_.insert(outs[i].hash);
        outs[i].added = true;
        // Callbacks are matched to transactions by index; a shorter vector leaves the rest without
        // one.
        if (i < onDelivery.size() && onDelivery[i])
            waiters_.emplace(outs[i].hash,
                             Waiter{std::chrono::steady_clock::now() + config_.commitTimeout,
                                    outs[i], std::move(onDelivery[i])});
    }
    // Wakes the on-demand wait in waitForBlock.
    cv_.notify_all();  // a block on demand is due
    return finish();
}

// Queues the transaction and starts the intake thread on first use. After stop, `answered` runs at
// once on the caller's thread.
void Engine::submitAsync(std::string tx, DeliveryCallback onDelivery, SubmitCallback answered) {
    {
        std::lock_guard lock(intakeMu_);
        if (!intakeStopping_) {
            intake_.push_back({std::move(tx), std::move(onDelivery), std::move(answered)});
            if (!intakeThread_.joinable()) intakeThread_ = std::thread([this] { intakeLoop(); });
            intakeCv_.notify_one();
            return;
        }
    }
    answered(Error("the engine has stopped"));
}

// Takes up to kIntakeGroup entries per round. On stopping, it returns and leaves the rest of the
// queue for stop() to answer.
void Engine::intakeLoop() {
    for (;;) {
        std::vector<Intake> group;
        {
            std::unique_lock lock(intakeMu_);
            intakeCv_.wait(lock, [&] { return intakeStopping_ || !intake_.empty(); });
            if (intakeStopping_) return;
            const size_t n = std::min(intake_.size(), kIntakeGroup);
            for (size_t i = 0; i < n; ++i) {
                group.push_back(std::move(intake_.front()));
                intake_.pop_front();
            }
        }
        std::vector<std::string> txs;
        std::vector<DeliveryCallback> callbacks;
        txs.reserve(group.size());
        callbacks.reserve(group.size());
        for (auto& in : group) {
            txs.push_back(std::move(in.tx));
            callbacks.push_back(std::move(in.onDelivery));
        }
        auto outcomes = submitMany(txs, std::move(callbacks));
        // Answers run on the intake thread, outside intakeMu_.
        for (size_t i = 0; i < group.size(); ++i) group[i].answered(std::move(outcomes[i]));
    }
}

// Callers hold mu_; all waiters for the hash are moved out and erased.
void Engine::takeWaiters(const std::string& hash, std::vector<Waiter>& out) {
    auto [first, last] = waiters_.equal_range(hash);
    for (auto it = first; it != last; ++it) out.push_back(std::move(it->second));
    waiters_.erase(first, last);
}

// Expired waiters are gathered under mu_, but their callbacks run only after it is released.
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
    uint64_t last;
    {
        std::lock_guard lock(mu_);
        last = chain_.lastBlockTime;
    }
    // Block times strictly increase: if the last was 100 and the clock says 100 or less, the next
    // is 101.
    return std::max(clock_(), last + 1);
}

Status Engine::produceBlock() {
    auto blockGasNow = blockGas();
    if (!blockGasNow) return blockGasNow.error();
    const std::optional<BlockGas> bg = *blockGasNow;
    std::vector<PendingTx> txs;
    ChainStatus prev;
    {
        std::lock_guard lock(mu_);
        // Packs a prefix while the summed gas fits. With limit 30M, used 0 and gases 20M and 15M,
        // only the first goes in.
        const size_t most = std::min(mempool_.size(), config_.maxTxsPerBlock);
        size_t n = most;
        if (bg) {
            uint64_t gas = bg->used;
            for (n = 0; n < most; ++n) {
                const uint64_t g = mempool_[n].gas;
                // gas <= limit is tested first so that limit - gas cannot wrap when the
                // application reports more used than the limit.
                if (gas <= bg->limit && g <= bg->limit - gas) {
                    gas += g;
                    continue;
                }
                // One that no block can hold goes alone, to be refused, instead of holding up
                // everything behind it.
                if (n == 0 && bg->used == 0 && g > bg->limit) n = 1;
                break;
            }
        }
        txs.assign(std::make_move_iterator(mempool_.begin()),
                   std::make_move_iterator(mempool_.begin() + static_cast<ptrdiff_t>(n)));
        mempool_.erase(mempool_.begin(), mempool_.begin() + static_cast<ptrdiff_t>(n));
        for (const auto& t : txs) inMempool_.erase(t.hash);
        // The chain is copied under the same lock as the mempool, so height and hashes match the
        // taken transactions.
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

    // Any failed call to the application returns its error, which loop treats as losing the
    // application.
    if (Status s = app_->beginBlock(blockHash, header); !s) return s;
    std::vector<std::pair<std::string, TxResult>> delivered;
    delivered.reserve(txs.size());
    size_t failed = 0;
    // The deliveries go out in groups, each group answered at once.
    std::vector<::types::Request> deliveries(txs.size());
    for (size_t i = 0; i < txs.size(); ++i)
        deliveries[i].mutable_deliver_tx()->set_tx(txs[i].bytes);
    auto answers = app_->callMany(deliveries);
    if (!answers) return answers.error();
    for (size_t i = 0; i < txs.size(); ++i) {
        const auto& t = txs[i];
        const ::types::Response& a = (*answers)[i];
        if (!a.has_deliver_tx())
            return Error(a.has_exception() ? a.exception().error()
                                           : "unexpected answer to deliver_tx");
        TxResult res = resultOf(a.deliver_tx());
        // A refused delivery still counts as delivered: its waiters get the non-zero result with
        // the height.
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
        // Blocks submitMany from the commit until the recheck is done.
        std::lock_guard update(updateMu_);
        auto committed = app_->commit();
        if (!committed) return committed.error();
        const bool ok = committed->code() == 0;
        if (ok) {
            log::info("Committed block", "height", height, "txs", txs.size(), "failed", failed,
                      "appHash", hexUpper(committed->data()));
        } else {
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
            // A refused commit keeps the previous application hash.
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
            // A copy: the entries stay in the mempool unless the recheck drops them.
            rest.assign(mempool_.begin(), mempool_.end());
        }
        std::unordered_set<std::string> dropped;
        std::vector<::types::Request> checks(rest.size());
        for (size_t i = 0; i < rest.size(); ++i)
            checks[i].mutable_check_tx()->set_tx(rest[i].bytes);
        auto checked = app_->callMany(checks);
        // An error here returns before anything is dropped and ends the loop.
        if (!checked) return checked.error();
        for (size_t i = 0; i < rest.size(); ++i) {
            const ::types::Response& a = (*checked)[i];
            if (!a.has_check_tx())
                return Error(a.has_exception() ? a.exception().error()
                                               : "unexpected answer to check_tx");
            const auto& r = a.check_tx();
            if (r.code() != 0) {
                dropped.insert(rest[i].hash);
                log::debug("Dropped from the mempool", "hash", hexUpper(rest[i].hash), "code",
                           static_cast<uint32_t>(r.code()), "log", r.log());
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
    // Callbacks run on the loop thread after every lock is released.
    for (auto& [w, outcome] : wake) w.done(w.submitted, std::move(outcome));
    return {};
}

void Engine::start() {
    thread_ = std::thread([this] { loop(); });
}

// Returns false once stopping. A positive interval waits until `next` and then moves it one
// interval on; an interval of 0 means blocks on demand.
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
    // True when the gather window passes without a stop.
    return !cv_.wait_for(lock, config_.gatherWindow, [&] { return stopping_; });
}

void Engine::loop() {
    auto next = std::chrono::steady_clock::now() + config_.blockInterval;
    for (;;) {
        if (!waitForBlock(next)) return;
        // Any failure ends the loop for good; failure_ is recorded and the notify wakes
        // waitForFailure.
        if (Status s = produceBlock(); !s) {
            log::error("Lost the application", "err", s.error());
            std::lock_guard lock(mu_);
            failure_ = s.error();
            cv_.notify_all();
            return;
        }
        // Waiters are expired only after a block.
        expireWaiters();
        // A block that took longer than the interval is not followed by a burst of catch-up
        // blocks.
        auto now = std::chrono::steady_clock::now();
        // If a block took 3 s with a 1 s interval, `next` jumps to now: one block follows at once,
        // then the interval resumes instead of several catch-up blocks.
        if (next < now) next = now;
    }
}

// Order matters: intake is closed and its thread joined first, so nothing more reaches the
// mempool. Queued submissions are answered, then the loop is stopped, then the remaining waiters
// fail.
void Engine::stop() {
    std::deque<Intake> unchecked;
    {
        std::lock_guard lock(intakeMu_);
        intakeStopping_ = true;
    }
    intakeCv_.notify_all();
    if (intakeThread_.joinable()) intakeThread_.join();
    {
        std::lock_guard lock(intakeMu_);
        unchecked.swap(intake_);
    }
    for (auto& in : unchecked) in.answered(Error("the engine has stopped"));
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

// True if a failure is recorded within the timeout.
bool Engine::waitForFailure(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return failure_.has_value(); });
}

ChainStatus Engine::status() const {
    std::lock_guard lock(mu_);
    ChainStatus s = chain_;
    // mempoolSize is filled in only on this copy; chain_ does not keep it.
    s.mempoolSize = mempool_.size();
    return s;
}

}  // namespace brivane::devengine
