#pragma once
// Engine: the development engine's block producer. It stands in for the consensus engine on one
// machine: it keeps a mempool of the transactions that CheckTx admitted, in arrival order, and
// drives blocks through the application: BeginBlock (with the time max(now, previous block's
// time + 1)), DeliverTx for the transactions at the front of the mempool that fit in the block,
// EndBlock and Commit, then checks the remaining mempool again and drops what no longer passes.
// Blocks come on demand (once transactions wait, after a short gathering window; none while the
// mempool is empty) or, with a block interval, at every tick whether or not anything waits.
//
// Filling a block: the application's block gas limit (the gas limit of its pending block, asked
// through Query before each block) bounds the sum of the delivered transactions' gas limits, and
// the transactions that do not fit stay at the front of the mempool, in order, for the next
// blocks. A transaction whose gas limit alone exceeds the block's is delivered alone (the
// application refuses it). When the application does not answer the question, only the count
// limit applies. The previous block's time comes from the application's head at the handshake,
// so a restart never moves block times ahead of the chain's.
//
// It is not a consensus engine: one process decides every block alone, there are no peers, no
// votes and no persistence of its own (the mempool is lost on exit).
//
// Threads: the block loop (start/stop), the intake thread (submitAsync) and any number of callers
// of submit() and status(). intakeMu_ guards only the intake queue and is taken alone. Locks, in
// the order they are taken: updateMu_ (held by submit around CheckTx and the insert, and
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
    // application hash, and the previous block's time from the application's head block.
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

    // submit for several transactions at once: one CheckTx round trip for the group (a transport
    // failure fails each), the admitted ones enter the mempool in the order given. Outcomes in
    // the order of `txs`; `onDelivery` is empty or holds one callback per transaction.
    std::vector<Result<SubmitOutcome>> submitMany(const std::vector<std::string>& txs,
                                                  std::vector<DeliveryCallback> onDelivery = {});

    // submit without waiting: the transaction joins the intake queue, which a thread of the
    // engine empties in groups through submitMany (so transactions that arrive together share a
    // CheckTx round trip), in queueing order; `answered` gets the outcome on that thread and must
    // not call back into the engine. After stop() every outcome is "the engine has stopped".
    using SubmitCallback = std::function<void(Result<SubmitOutcome>)>;
    void submitAsync(std::string tx, DeliveryCallback onDelivery, SubmitCallback answered);
    // The most transactions one group of the intake holds.
    static constexpr size_t kIntakeGroup = 256;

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
        uint64_t gas = 0;  // the transaction's gas limit; 0 when it cannot be read
    };
    struct Waiter {
        std::chrono::steady_clock::time_point deadline;
        SubmitOutcome submitted;
        DeliveryCallback done;
    };

    uint64_t nextBlockTime();
    // The gas limit and the gas already used of the application's next block (nullopt: not
    // known, no bound). A transport failure is an error; an answer that says nothing usable is
    // "not known".
    struct BlockGas {
        uint64_t limit = 0;
        uint64_t used = 0;
    };
    Result<std::optional<BlockGas>> blockGas();
    // The time of the application's head block (nullopt: not known).
    Result<std::optional<uint64_t>> headTime();
    // Fails the waiters of `hash` (mu_ held by the caller; callbacks collected into `out`).
    void takeWaiters(const std::string& hash, std::vector<Waiter>& out);
    void expireWaiters();
    void loop();
    // Waits until a block is due; false when the engine is stopping.
    bool waitForBlock(std::chrono::steady_clock::time_point& next);
    struct Intake {
        std::string tx;
        DeliveryCallback onDelivery;
        SubmitCallback answered;
    };
    void intakeLoop();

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
    bool stopping_ = false;                       // mu_
    std::optional<Error> failure_;                // mu_
    std::thread thread_;

    // The intake queue (submitAsync), taken alone; its thread starts with the first submitAsync.
    std::mutex intakeMu_;
    std::condition_variable intakeCv_;
    std::deque<Intake> intake_;    // intakeMu_
    bool intakeStopping_ = false;  // intakeMu_
    std::thread intakeThread_;     // started under intakeMu_
};

// Keccak-256 of `bytes`, as raw bytes.
std::string txHash(const std::string& bytes);

// The gas limit of a signed Ethereum transaction (legacy RLP list, or a typed envelope of type 1
// or 2); nullopt when `bytes` is none of these.
std::optional<uint64_t> txGasLimit(const std::string& bytes);

}  // namespace brivane::devengine
