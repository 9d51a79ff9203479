#pragma once
// TxForwarder: hands every transaction that the pool announces to the consensus engine. Only
// the engine decides what goes into a block, so a transaction sent to this node's JSON-RPC API
// reaches the chain by being posted to the engine's "broadcast_tx_sync" and delivered back in a
// block.
//
//   TxForwarder fwd(client, {.refused = ...});      // the engine client, shared with the backend
//   fwd.start(bus.newTxs.subscribe());             // the pool's announcements
//   fwd.resend(txs);                               // overdue ones, again
//   ...
//   fwd.stop();
//
// The forwarding task first waits for the engine, calling "status" until it answers (every 3 s,
// logging "Waiting for ostrel endpoint to start" at info with the error), then takes the
// announcements in order (all that arrived meanwhile at once) and deals them out to a few
// lanes. A lane posts what it holds, up to `inFlight` transactions' RLP bytes (each as the
// parameter "tx" of one "broadcast_tx_sync") at a time, through the client's CallMany, which
// keeps them in flight together on one kept connection and answers in order. Every transaction
// of one sender goes through the same lane, so the engine sees each sender's transactions in the
// order the pool announced them (nonce order) while the lanes' posts overlap.
//
// A post that fails is logged ("Broadcast error", error level) and not tried again; the
// transaction stays in the local pool (the pool hands it out again when it is overdue). A
// transaction whose CheckTx the engine refused (an answer code other than 0) is reported to the
// `refused` callback, which takes it out of the pool; that is not an error of the post.
// Announcements that arrive while the task waits or posts are held by the subscription and the
// lanes (unbounded), none is dropped. Resent transactions take the same lanes; what becomes of
// them is logged at debug level only.
//
// stop() ends the subscription, ends a wait for the engine at once, and ends the calls in
// progress by closing the client (which no one else uses), then joins the threads. Nothing is
// forwarded after stop() returns.
//
// Thread-safety: start and stop are for the owner's thread; resend may be called from any
// thread.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/result.hpp"
#include "ethlib/core/event_bus.hpp"
#include "ethlib/types/transaction.hpp"
#include "rpcclient/http_client.hpp"

namespace brivane::ethereum {

using TxSubscription = ethlib::core::Subscription<ethlib::core::NewTxsEvent>;

// The engine's CheckTx answer to one post.
struct CheckAnswer {
    uint32_t code = 0;
    std::string log;
};

// Posts one transaction (its RLP encoding, as "tx") to the engine's "broadcast_tx_sync" and
// reads its CheckTx answer (an answer without a code counts as 0). The error is the client's.
Result<CheckAnswer> PostTx(rpcclient::HTTPClient& client, const ethlib::types::Transaction& tx);

// PostTx for several transactions at once through the client's CallMany; the answers in the
// order of `txs`.
std::vector<Result<CheckAnswer>> PostTxs(rpcclient::HTTPClient& client,
                                         const std::vector<const ethlib::types::Transaction*>& txs);

// PostTx without the answer: only the client's error.
Status BroadcastTx(rpcclient::HTTPClient& client, const ethlib::types::Transaction& tx);

class TxForwarder {
  public:
    struct Options {
        // The pause between two "status" calls while the engine does not answer.
        std::chrono::milliseconds statusInterval = std::chrono::seconds(3);
        // Lanes posting side by side (at least 1).
        size_t lanes = 4;
        // The most posts one lane hands to the client at once (at least 1).
        size_t inFlight = 64;
        // Told of each transaction the engine refused, with the refusal's log; runs on a lane's
        // thread. May be empty.
        std::function<void(const ethlib::types::Transaction&, const std::string&)> refused;
    };

    explicit TxForwarder(std::shared_ptr<rpcclient::HTTPClient> client)
        : TxForwarder(std::move(client), Options{}) {}
    TxForwarder(std::shared_ptr<rpcclient::HTTPClient> client, Options options);
    ~TxForwarder();
    TxForwarder(const TxForwarder&) = delete;
    TxForwarder& operator=(const TxForwarder&) = delete;

    // Starts the forwarding task on `sub`. At most once.
    void start(TxSubscription sub);
    // Posts `txs` again, each sender's in the order given, when no lane holds posts still to be
    // made (else nothing: those come first, and the pool hands the overdue ones out again later).
    void resend(std::vector<ethlib::types::Transaction> txs);
    // Ends the task (see the file comment). Idempotent; also done by the destructor.
    void stop();
    // Transactions the lanes hold that are still to be posted (not counting posts in progress).
    size_t waitingPosts();

    Status BroadcastTx(const ethlib::types::Transaction& tx) {
        return ethereum::BroadcastTx(*client_, tx);
    }

  private:
    struct Item {
        ethlib::types::Transaction tx;
        bool resent = false;
    };
    struct Lane {
        std::deque<Item> queue;  // guarded by the forwarder's mu_
        std::condition_variable cv;
        std::thread thread;
    };

    void txBroadcastLoop();
    void laneLoop(Lane& lane);
    void post(const std::vector<Item>& items);
    void enqueue(std::vector<Item> items);
    // Returns once "status" succeeds (true) or stop() was called (false).
    bool waitForServer();
    bool stopped();

    const std::shared_ptr<rpcclient::HTTPClient> client_;
    const Options options_;
    TxSubscription sub_;  // set by start before the task exists; its ending is thread-safe
    std::thread task_;
    std::vector<std::unique_ptr<Lane>> lanes_;  // fixed at construction

    std::mutex mu_;
    std::condition_variable stopCv_;
    bool stopping_ = false;  // guarded by mu_
    bool ready_ = false;     // guarded by mu_: the engine answered; the lanes may post
};

}  // namespace brivane::ethereum
