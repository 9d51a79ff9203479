/*
 * Hands new chain heads and new pool transactions to polled filters, which buffer them until
 * drained, and to push subscriptions, whose sinks are called at once. The constructor records the
 * current head and starts a thread that follows chain heads; a second thread that follows new
 * transactions starts on the first pending-transaction filter or subscription. mu_ guards the
 * filters and subscriptions, and headMu_ keeps head events in order. Sinks run outside mu_, and a
 * subscription whose sink returns false is removed afterwards. A filter not polled within
 * options_.timeout is dropped on the next locked access.
 */
#include "ethlib/api/filter_system.hpp"

#include <random>

#include "ethlib/api/marshal.hpp"

namespace ethlib::api {

namespace {

// 16 random bytes, filled 8 at a time from one 64-bit draw, low byte first, then hex-encoded; the
// generator is per thread and seeded once from random_device.
std::string randomId() {
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    Bytes b(16);
    for (size_t i = 0; i < b.size(); i += 8) {
        uint64_t r = gen();
        for (size_t j = 0; j < 8; ++j, r >>= 8) b[i + j] = static_cast<uint8_t>(r);
    }
    return hexData(b);
}

// Only numeric bounds exclude a block; tags such as "earliest", "latest" or "pending" never do.
bool withinBounds(const FilterCriteria& c, uint64_t number) {
    if (c.fromBlock.kind == BlockNumber::Kind::Number && number < c.fromBlock.number) return false;
    if (c.toBlock.kind == BlockNumber::Kind::Number && number > c.toBlock.number) return false;
    return true;
}

}  // namespace

FilterSystem::FilterSystem(std::shared_ptr<Backend> backend, Options options)
    : backend_(std::move(backend)), options_(std::move(options)) {
    const types::Block head = backend_->currentBlock();
    // The current head is recorded so the chain-head event for this same block is not delivered
    // again.
    lastHead_ = head.number();
    lastHeadHash_ = head.hash();
    // The subscription exists before the thread starts, so headsLoop always has a stream to read.
    heads_ = backend_->events().chainHead.subscribe();
    headsTask_ = std::thread([this] { headsLoop(); });
}

void FilterSystem::followTxs() {
    std::lock_guard lk(txsStartMu_);
    // Holding txsStartMu_, the same lock stop takes, means no thread is started after stop, and at
    // most one is ever started.
    if (stopped_ || txsTask_.joinable()) return;
    txs_ = backend_->events().newTxs.subscribe();
    txsTask_ = std::thread([this] { txsLoop(); });
}

FilterSystem::~FilterSystem() {
    stop();
}

void FilterSystem::stop() {
    {
        std::lock_guard lk(txsStartMu_);
        // exchange makes stop idempotent: the second call, including the one from the destructor,
        // returns here.
        if (stopped_.exchange(true)) return;
    }
    // The loops run until next() yields nothing; the subscriptions are ended before the joins
    // below wait for those loops.
    heads_.unsubscribe();
    txs_.unsubscribe();
    if (headsTask_.joinable()) headsTask_.join();
    if (txsTask_.joinable()) txsTask_.join();
}

void FilterSystem::headsLoop() {
    while (auto ev = heads_.next()) onChainHead(ev->block);
}

void FilterSystem::txsLoop() {
    while (auto ev = txs_.next()) onNewTxs(ev->txs);
}

// ---------------------------------------------------------------- polled filters

std::string FilterSystem::install(Filter f) {
    std::lock_guard lock(mu_);
    // Expiry runs first, so stale filters are dropped before the id check; the loop retries on the
    // rare id collision.
    expireLocked();
    f.seen = options_.clock();
    std::string id;
    do id = randomId();
    while (filters_.contains(id));
    filters_.emplace(id, std::move(f));
    return id;
}

std::string FilterSystem::newLogFilter(FilterCriteria criteria) {
    Filter f{Kind::Logs, std::move(criteria), {}, {}, {}};
    return install(std::move(f));
}

std::string FilterSystem::newBlockFilter() {
    return install(Filter{Kind::Blocks, {}, {}, {}, {}});
}

std::string FilterSystem::newPendingTxFilter() {
    followTxs();
    return install(Filter{Kind::PendingTxs, {}, {}, {}, {}});
}

Result<json> FilterSystem::changes(const std::string& id) {
    std::vector<types::Log> logs;
    std::vector<Hash> hashes;
    bool isLogs = false;
    {
        std::lock_guard lock(mu_);
        expireLocked();
        auto it = filters_.find(id);
        if (it == filters_.end()) return Error("filter not found");
        Filter& f = it->second;
        f.seen = options_.clock();
        isLogs = f.kind == Kind::Logs;
        // Swapping empties the buffers under the lock, so each event is returned by exactly one
        // poll; the JSON is built after the lock is released.
        logs.swap(f.logs);
        hashes.swap(f.hashes);
    }
    if (isLogs) return logsJson(logs);
    json out = json::array();
    for (const auto& h : hashes) out.push_back(h.hex());
    return out;
}

Result<json> FilterSystem::filterLogs(const std::string& id) {
    FilterCriteria criteria;
    {
        std::lock_guard lock(mu_);
        expireLocked();
        auto it = filters_.find(id);
        // Only log filters can be searched, and any other kind reports "filter not found".
        if (it == filters_.end() || it->second.kind != Kind::Logs) return Error("filter not found");
        it->second.seen = options_.clock();
        // The criteria are copied so the chain search runs without holding mu_.
        criteria = it->second.criteria;
    }
    auto logs = findLogs(*backend_, criteria);
    if (!logs) return logs.error();
    return logsJson(*logs, criteria.toBlock.isPending());
}

bool FilterSystem::uninstall(const std::string& id) {
    std::lock_guard lock(mu_);
    expireLocked();
    return filters_.erase(id) > 0;
}

// Callers must hold mu_. A filter expires only when its idle time is strictly greater than the
// timeout.
void FilterSystem::expireLocked() {
    const auto now = options_.clock();
    std::erase_if(filters_,
                  [&](const auto& kv) { return now - kv.second.seen > options_.timeout; });
}

size_t FilterSystem::filterCount() const {
    std::lock_guard lock(mu_);
    return filters_.size();
}

// ---------------------------------------------------------------- subscriptions

uint64_t FilterSystem::subscribeHeads(Sink sink) {
    std::lock_guard lock(mu_);
    // Handles come from a counter and are not reused.
    const uint64_t h = nextSub_++;
    subs_.emplace(h, Sub{Kind::Blocks, {}, std::move(sink)});
    return h;
}

uint64_t FilterSystem::subscribeLogs(FilterCriteria criteria, Sink sink) {
    std::lock_guard lock(mu_);
    const uint64_t h = nextSub_++;
    subs_.emplace(h, Sub{Kind::Logs, std::move(criteria), std::move(sink)});
    return h;
}

uint64_t FilterSystem::subscribePendingTxs(Sink sink) {
    // followTxs takes only txsStartMu_, and it is called before mu_ is taken.
    followTxs();
    std::lock_guard lock(mu_);
    const uint64_t h = nextSub_++;
    subs_.emplace(h, Sub{Kind::PendingTxs, {}, std::move(sink)});
    return h;
}

void FilterSystem::unsubscribe(uint64_t handle) {
    std::lock_guard lock(mu_);
    subs_.erase(handle);
}

size_t FilterSystem::subscriptionCount() const {
    std::lock_guard lock(mu_);
    return subs_.size();
}

void FilterSystem::dropSubs(const std::vector<uint64_t>& gone) {
    if (gone.empty()) return;
    std::lock_guard lock(mu_);
    for (uint64_t h : gone) subs_.erase(h);
}

// ---------------------------------------------------------------- events

void FilterSystem::onChainHead(const types::Block& head) {
    std::lock_guard order(headMu_);
    const Hash hash = head.hash();
    // A repeated hash is ignored, which covers the start-up event for the head recorded in the
    // constructor.
    if (hash == lastHeadHash_) return;  // the head already handed out (the start-up event)
    // When the head jumps, for example from 5 to 8, blocks 6 and 7 are read from the canonical
    // chain and delivered first; a missing block is skipped. A head at the same or a lower number
    // is simply delivered.
    if (head.number() > lastHead_ + 1) {
        // Blocks the events skipped: every canonical block in between, in order.
        for (uint64_t n = lastHead_ + 1; n < head.number(); ++n)
            if (auto b = backend_->blockByNumber(n)) deliverBlock(*b);
    }
    deliverBlock(head);
    lastHead_ = head.number();
    lastHeadHash_ = hash;
}

void FilterSystem::deliverBlock(const types::Block& block) {
    const types::Header& header = block.header();
    // The block's logs, read once for every filter and subscription (a block whose bloom is
    // empty has none).
    std::vector<types::Log> logs;
    // Empty criteria match every log, so all of the block's logs are read once and each filter and
    // subscription selects its own from them.
    if (!header.bloom.isZero()) logs = blockLogs(*backend_, block, FilterCriteria{});

    std::vector<std::pair<uint64_t, json>> out;
    std::map<uint64_t, Sink> sinks;
    {
        std::lock_guard lock(mu_);
        expireLocked();
        for (auto& [id, f] : filters_) {
            if (f.kind == Kind::Blocks) {
                f.hashes.push_back(block.hash());
            } else if (f.kind == Kind::Logs && withinBounds(f.criteria, block.number()) &&
                       bloomMatches(f.criteria, header.bloom)) {
                for (const auto& l : logs)
                    if (logMatches(f.criteria, l)) f.logs.push_back(l);
            }
        }
        for (auto& [h, s] : subs_) {
            if (s.kind == Kind::Blocks) {
                // A head subscription gets the header JSON; a log subscription gets one event per
                // matching log.
                out.emplace_back(h, headerJson(header));
                sinks.emplace(h, s.sink);
            } else if (s.kind == Kind::Logs && bloomMatches(s.criteria, header.bloom)) {
                for (const auto& l : logs)
                    if (logMatches(s.criteria, l)) {
                        out.emplace_back(h, logJson(l));
                        sinks.emplace(h, s.sink);
                    }
            }
        }
    }
    std::vector<uint64_t> gone;
    // Entries for one handle are pushed consecutively, so once a sink fails, its remaining events
    // are skipped by the gone.back() check.
    for (auto& [h, ev] : out) {
        if (!gone.empty() && gone.back() == h) continue;
        // Sinks are called on copies made under the lock, with mu_ released.
        if (!sinks[h](ev)) gone.push_back(h);
    }
    dropSubs(gone);
}

void FilterSystem::onNewTxs(const std::vector<types::Transaction>& txs) {
    std::map<uint64_t, Sink> sinks;
    {
        std::lock_guard lock(mu_);
        expireLocked();
        for (auto& [id, f] : filters_)
            if (f.kind == Kind::PendingTxs)
                for (const auto& tx : txs) f.hashes.push_back(tx.hash());
        for (auto& [h, s] : subs_)
            if (s.kind == Kind::PendingTxs) sinks.emplace(h, s.sink);
    }
    std::vector<uint64_t> gone;
    for (auto& [h, sink] : sinks)
        for (const auto& tx : txs)
            if (!sink(tx.hash().hex())) {
                gone.push_back(h);
                break;
            }
    dropSubs(gone);
}

}  // namespace ethlib::api
