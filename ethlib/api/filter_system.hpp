#pragma once
// FilterSystem: the installed filters that clients poll (eth_newFilter, eth_newBlockFilter,
// eth_newPendingTransactionFilter, eth_getFilterChanges) and the push subscriptions (newHeads,
// logs, newPendingTransactions), both fed by the node's event bus.
//
// Two tasks follow the bus: one takes chain-head events and hands every new canonical block to
// the block filters (its hash), the newHeads subscriptions (its header) and the log filters and
// subscriptions (its logs that meet their criteria); one takes new-transaction events and hands
// the hashes to the pending-transaction filters and subscriptions. A chain-head event that
// jumps several blocks ahead delivers the blocks in between too, in order. The transaction task
// starts with the first pending-transaction filter or subscription: until then the pool's
// announcements cost nothing here (a busy node would otherwise wake it for every transaction).
//
// Polled filters collect what arrives until the next poll. A filter that is not polled for
// `timeout` (5 minutes) is dropped; asking for it afterwards gives "filter not found". Log
// filters with numeric fromBlock / toBlock only collect logs of blocks inside those bounds.
//
// Subscriptions deliver through a Sink; a sink that answers false (its receiver has gone) ends
// its subscription.
//
// Thread safety: every member may be called from any thread. mu_ guards the filter and
// subscription tables; sinks are called without it held. stop() (or the destructor) ends the
// tasks; the backend's bus must outlive the FilterSystem.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ethlib/api/backend.hpp"
#include "ethlib/api/filter.hpp"

namespace ethlib::api {

class FilterSystem {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Takes one event (JSON); false when the receiver has gone.
    using Sink = std::function<bool(const json&)>;

    struct Options {
        std::chrono::milliseconds timeout = std::chrono::minutes(5);
        Clock clock = [] { return std::chrono::steady_clock::now(); };
    };

    FilterSystem(std::shared_ptr<Backend> backend, Options options);
    explicit FilterSystem(std::shared_ptr<Backend> backend)
        : FilterSystem(std::move(backend), Options{}) {}
    ~FilterSystem();
    FilterSystem(const FilterSystem&) = delete;
    FilterSystem& operator=(const FilterSystem&) = delete;

    // Ends the tasks that follow the bus. Idempotent.
    void stop();

    // ---- polled filters; ids are "0x" + 32 hex digits
    std::string newLogFilter(FilterCriteria criteria);
    std::string newBlockFilter();
    std::string newPendingTxFilter();
    // What arrived since the last poll: block hashes, transaction hashes or log objects.
    Result<json> changes(const std::string& id);
    // Every log of the chain that meets a log filter's criteria (eth_getFilterLogs).
    Result<json> filterLogs(const std::string& id);
    // False when no such filter is installed.
    bool uninstall(const std::string& id);

    // ---- subscriptions; the handle ends them with unsubscribe()
    uint64_t subscribeHeads(Sink sink);
    uint64_t subscribeLogs(FilterCriteria criteria, Sink sink);
    uint64_t subscribePendingTxs(Sink sink);
    void unsubscribe(uint64_t handle);

    size_t filterCount() const;
    size_t subscriptionCount() const;

    // Hands one new head to everything installed, as the chain-head task does (and the blocks
    // between the last head seen and this one). Public for tests that drive it directly.
    void onChainHead(const types::Block& head);
    void onNewTxs(const std::vector<types::Transaction>& txs);

  private:
    enum class Kind { Logs, Blocks, PendingTxs };
    struct Filter {
        Kind kind;
        FilterCriteria criteria;                     // Kind::Logs
        std::vector<types::Log> logs;                // Kind::Logs
        std::vector<Hash> hashes;                    // Kind::Blocks, Kind::PendingTxs
        std::chrono::steady_clock::time_point seen;  // last poll (or install)
    };
    struct Sub {
        Kind kind;
        FilterCriteria criteria;
        Sink sink;
    };

    std::string install(Filter f);
    void expireLocked();
    void deliverBlock(const types::Block& block);
    void dropSubs(const std::vector<uint64_t>& gone);
    void headsLoop();
    void txsLoop();
    // Starts following the pool's announcements, once; before the first pending-transaction
    // filter or subscription is installed, so that it sees everything announced after that.
    void followTxs();

    const std::shared_ptr<Backend> backend_;
    const Options options_;

    mutable std::mutex mu_;
    std::map<std::string, Filter> filters_;  // guarded by mu_
    std::map<uint64_t, Sub> subs_;           // guarded by mu_
    uint64_t nextSub_ = 1;                   // guarded by mu_
    uint64_t lastHead_ = 0;                  // guarded by headMu_
    Hash lastHeadHash_;                      // guarded by headMu_
    std::mutex headMu_;                      // serialises onChainHead

    core::Subscription<core::ChainHeadEvent> heads_;
    std::mutex txsStartMu_;                      // guards starting txs_ / txsTask_ against stop()
    core::Subscription<core::NewTxsEvent> txs_;  // set once under txsStartMu_
    std::thread headsTask_;
    std::thread txsTask_;  // started once under txsStartMu_
    std::atomic<bool> stopped_{false};
};

}  // namespace ethlib::api
