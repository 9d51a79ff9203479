#pragma once
// TxForwarder: hands every transaction that the pool announces to the consensus engine. Only
// the engine decides what goes into a block, so a transaction sent to this node's JSON-RPC API
// reaches the chain by being posted to the engine's "broadcast_tx_sync" and delivered back in a
// block.
//
//   TxForwarder fwd(client);                       // the engine client, shared with the backend
//   fwd.start(bus.newTxs.subscribe());             // the pool's announcements
//   ...
//   fwd.stop();
//
// The forwarding task (txBroadcastLoop) first waits for the engine, calling "status" until it
// answers (every 3 s, logging "Waiting for ostrel endpoint to start" at info with the error),
// then takes the announcements in order and posts each transaction's RLP bytes as the parameter
// "tx". A post that fails is logged ("Broadcast error", error level) and not tried again; the
// transaction stays in the local pool. What the engine's CheckTx says about a transaction is not
// looked at: a refusal is not an error of the post. Announcements that arrive while the task
// waits or posts are held by the subscription (unbounded), none is dropped.
//
// stop() ends the subscription, ends a wait for the engine at once, and ends a call in progress
// by closing the client (which no one else uses), then joins the task. Nothing is forwarded
// after stop() returns.
//
// Thread-safety: start and stop are for the owner's thread; the task is the only caller of the
// client while it runs.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "common/result.hpp"
#include "ethlib/core/event_bus.hpp"
#include "ethlib/types/transaction.hpp"
#include "rpcclient/http_client.hpp"

namespace brivane::ethereum {

using TxSubscription = ethlib::core::Subscription<ethlib::core::NewTxsEvent>;

// Posts one transaction (its RLP encoding, as "tx") to the engine's "broadcast_tx_sync". The
// engine's answer is not looked at; the error is the client's.
Status BroadcastTx(rpcclient::HTTPClient& client, const ethlib::types::Transaction& tx);

class TxForwarder {
  public:
    struct Options {
        // The pause between two "status" calls while the engine does not answer.
        std::chrono::milliseconds statusInterval = std::chrono::seconds(3);
    };

    explicit TxForwarder(std::shared_ptr<rpcclient::HTTPClient> client)
        : TxForwarder(std::move(client), Options{}) {}
    TxForwarder(std::shared_ptr<rpcclient::HTTPClient> client, Options options);
    ~TxForwarder();
    TxForwarder(const TxForwarder&) = delete;
    TxForwarder& operator=(const TxForwarder&) = delete;

    // Starts the forwarding task on `sub`. At most once.
    void start(TxSubscription sub);
    // Ends the task (see the file comment). Idempotent; also done by the destructor.
    void stop();

    Status BroadcastTx(const ethlib::types::Transaction& tx) {
        return ethereum::BroadcastTx(*client_, tx);
    }

  private:
    void txBroadcastLoop();
    // Returns once "status" succeeds (true) or stop() was called (false).
    bool waitForServer();
    bool stopped();

    const std::shared_ptr<rpcclient::HTTPClient> client_;
    const Options options_;
    TxSubscription sub_;  // set by start before the task exists; its ending is thread-safe
    std::thread task_;

    std::mutex mu_;
    std::condition_variable stopCv_;
    bool stopping_ = false;  // guarded by mu_
};

}  // namespace brivane::ethereum
