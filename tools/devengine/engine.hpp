#pragma once
// Engine: the development engine's block producer. It stands in for the consensus engine on one
// machine: it keeps a mempool of the transactions that CheckTx admitted, in arrival order, and
// drives blocks through the application: BeginBlock (with a time strictly later than the previous
// block's), DeliverTx for the pending transactions, EndBlock and Commit, then checks the remaining
// mempool again and drops what no longer passes. Blocks come on demand (once transactions wait,
// after a short gathering window; none while the mempool is empty) or, with a block interval, at
// every tick whether or not anything waits.
//
// It is not a consensus engine: one process decides every block alone, there are no peers, no
// votes and no persistence of its own (the mempool is lost on exit).
//
// Threads: the block loop (start/stop) and any number of callers of submit() and status().
// Locks, in the order they are taken: updateMu_ (held by submit around CheckTx and the insert, and
// by the block from Commit to the end of the re-check, so that nothing is admitted against a
// state that is being replaced), then mu_ (the mempool, the waiters and the chain status; held
// only briefly, never across a call to the application). The OVIX client has its own lock.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "common/result.hpp"
#include "tools/devengine/ovix_client.hpp"

namespace brivane::devengine {

struct EngineConfig {
    // Zero: blocks on demand. Otherwise a block at every interval, empty or not.
    std::chrono::milliseconds blockInterval{0};
    // On demand: how long the first waiting transaction waits for others to share its block.
    std::chrono::milliseconds gatherWindow{50};
    std::string chainId = "devchain";
    size_t maxTxsPerBlock = 10000;
    size_t maxMempoolTxs = 100000;
    // How long broadcast_tx_commit waits for the block that delivers its transaction.
    std::chrono::milliseconds commitTimeout{30000};
};

// The code, data and log of one CheckTx or DeliverTx answer.
struct TxResult {
    uint32_t code = 0;
    std::string data;
    std::string log;
};

struct SubmitOutcome {
    std::string hash;  // Keccak-256 of the bytes (the Ethereum transaction hash)
    TxResult check;
    bool added = false;  // the transaction entered the mempool
};

struct DeliveryOutcome {
    std::optional<Error> error;  // the transaction left the mempool undelivered, or time ran out
    uint64_t height = 0;
    TxResult deliver;
};

struct ChainStatus {
    uint64_t height = 0;
    std::string appHash;        // raw bytes
    std::string lastBlockHash;  // raw bytes
    uint64_t lastBlockTime = 0;
    size_t mempoolSize = 0;
};

class Engine {
  public:
    // Unix seconds; tests pass a clock of their own.
    using Clock = std::function<uint64_t()>;
    static uint64_t systemSeconds();

    Engine(std::shared_ptr<OvixClient> app, EngineConfig config, Clock clock = systemSeconds);
    ~Engine();

    // Info, and InitChain when the application has no block yet. Sets the starting height and
    // application hash.
    Status handshake();

    // Called once for a transaction that entered the mempool: with its delivery when a block
    // delivers it, or with an error when it leaves the mempool undelivered, the engine stops, or
    // the commit time-out passes. Runs on the block loop's thread (or the one calling stop()) and
    // must not call back into the engine.
    using DeliveryCallback = std::function<void(const SubmitOutcome&, DeliveryOutcome)>;

    // Checks `tx` with the application and adds it to the mempool when admitted (code 0), with
    // `onDelivery` (may be empty) registered in the same step. Errors: a transport failure, "Tx
    // already exists in cache" for a transaction already pending, and "mempool is full".
    Result<SubmitOutcome> submit(const std::string& tx, DeliveryCallback onDelivery = {});

    // Runs one block now (the loop calls it when a block is due). An error is a transport failure:
    // the connection to the application is unusable afterwards.
    Status produceBlock();

    // The block loop on a thread of its own; stop() ends it and fails the remaining waiters.
    void start();
    void stop();
    // The loop's transport failure, once it has stopped because of one.
    std::optional<Error> failure() const;
    // Waits until the loop has failed or `timeout` passed; true when it failed.
    bool waitForFailure(std::chrono::milliseconds timeout) const;

    ChainStatus status() const;

  private:
    struct PendingTx {
        std::string hash;
        std::string bytes;
    };
    struct Waiter {
        std::chrono::steady_clock::time_point deadline;
        SubmitOutcome submitted;
        DeliveryCallback done;
    };

    uint64_t nextBlockTime();
    // Fails the waiters of `hash` (mu_ held by the caller; callbacks collected into `out`).
    void takeWaiters(const std::string& hash, std::vector<Waiter>& out);
    void expireWaiters();
    void loop();
    // Waits until a block is due; false when the engine is stopping.
    bool waitForBlock(std::chrono::steady_clock::time_point& next);

    const std::shared_ptr<OvixClient> app_;
    const EngineConfig config_;
    const Clock clock_;

    std::mutex updateMu_;  // see the header comment

    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::deque<PendingTx> mempool_;               // mu_
    std::unordered_set<std::string> inMempool_;   // hashes of mempool_; mu_
    std::multimap<std::string, Waiter> waiters_;  // by transaction hash; mu_
    ChainStatus chain_;                           // mu_ (mempoolSize filled on read)
    uint64_t timeBump_ = 0;         // extra seconds after a refused commit; block loop only
    bool stopping_ = false;         // mu_
    std::optional<Error> failure_;  // mu_
    std::thread thread_;
};

// Keccak-256 of `bytes`, as raw bytes.
std::string txHash(const std::string& bytes);

}  // namespace brivane::devengine
