#pragma once
// BrivaneApplication: the OVIX application that turns the consensus engine's requests into an
// Ethereum chain. Every engine block becomes exactly one Ethereum block:
//
//   BeginBlock  -> the block work state takes the block's time (and its difficulty)
//   DeliverTx   -> one transaction applied to the work state
//   EndBlock    -> the block reward credited, the gas used written
//   Commit      -> the block built and inserted into the chain; its hash is the application hash
//
// CheckTx admits transactions against the state of the last committed block (admission.cpp),
// Info reports the chain head, Query passes one JSON-RPC call to the node's own API, and
// InitChain / EndBlock hand validator sets to the optional strategy.
//
// Ownership: the application refers to the backend (owned by the node) and to the JSON-RPC
// client; it keeps no state of its own between calls: everything per block lives in the
// backend's work state, everything else in the chain database.
//
// Thread safety: none but PrepareDeliverTx's. The OVIX server calls the other operations one at
// a time (the socket server holds one lock around every call; the gRPC transport is serialised
// the same way).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/rpc_client.hpp"
#include "app/sender_cache.hpp"
#include "app/sender_prefetch.hpp"
#include "common/result.hpp"
#include "ethereum/application_face.hpp"
#include "ethlib/types/transaction.hpp"
#include "ovix/types/application.hpp"
#include "types/strategy.hpp"

namespace brivane::app {

class BrivaneApplication final : public ovix::Application {
  public:
    using Backend = ethereum::ApplicationFace;

    // --- the OVIX operations
    ::types::ResponseInfo Info() override;
    std::string SetOption(const std::string& key, const std::string& value) override;
    void InitChain(const std::vector<::types::Validator>& validators) override;
    void BeginBlock(codec::BytesView hash, const ::types::Header* header) override;
    ovix::Result DeliverTx(codec::BytesView tx) override;
    ::types::ResponseEndBlock EndBlock(uint64_t height) override;
    ovix::Result Commit() override;
    ovix::Result CheckTx(codec::BytesView tx) override;
    ::types::ResponseQuery Query(const ::types::RequestQuery& request) override;
    // A new engine session: the block in progress is given up and a new one starts on the
    // committed head, since the engine delivers that block again from its start.
    void NewSession() override;
    // Starts the recovery of the sender on a worker thread (thread-safe, as the interface asks).
    void PrepareDeliverTx(codec::BytesView tx) override;

    // --- the strategy hooks, with their fallbacks when there is no strategy
    // The coinbase of the next block: the strategy's, or the zero address.
    ethlib::Address Receiver();
    void SetValidators(const std::vector<::types::Validator>& validators);
    void CollectTx(const ethlib::types::Transaction& tx);
    ::types::ResponseEndBlock GetUpdatedValidators();

    // The admission rules on a decoded transaction (see admission.cpp).
    ovix::Result validateTx(const ethlib::types::Transaction& tx);

  private:
    friend Result<std::shared_ptr<BrivaneApplication>> NewBrivaneApplication(
        std::shared_ptr<Backend>, std::shared_ptr<RpcClient>, std::shared_ptr<types::Strategy>);

    BrivaneApplication(std::shared_ptr<Backend> backend, std::shared_ptr<RpcClient> client,
                       std::shared_ptr<types::Strategy> strategy);

    // The world state at the chain's current head: opened when the head's state root differs
    // from the one of the state kept, else the kept one (admission only reads it).
    Result<ethlib::state::WorldState*> currentState();

    std::shared_ptr<Backend> backend_;
    std::shared_ptr<RpcClient> rpcClient_;       // may be null: then no JSON-RPC method is served
    std::shared_ptr<types::Strategy> strategy_;  // may be null
    // Senders recovered by admission or ahead of delivery, for the delivery of the same
    // transactions; prefetch_ fills it from the worker threads.
    SenderCache senders_;
    SenderPrefetch prefetch_{senders_, defaultPrefetchWorkers()};
    // The head state admission reads, and the state root it was opened at.
    std::unique_ptr<ethlib::state::WorldState> headState_;
    ethlib::Hash headStateRoot_;
};

// Makes the application and the first block work state on the stored chain head, with the
// coinbase Receiver(). The error of that reset comes back beside no application.
Result<std::shared_ptr<BrivaneApplication>> NewBrivaneApplication(
    std::shared_ptr<BrivaneApplication::Backend> backend, std::shared_ptr<RpcClient> client,
    std::shared_ptr<types::Strategy> strategy);

// One RLP transaction read from the front of `bytes`; trailing bytes are ignored.
Result<ethlib::types::Transaction> decodeTx(codec::BytesView bytes);

// Whether Query serves the JSON-RPC method: reads only, never signing, sending, key or file
// writes, or changes of settings and endpoints.
bool QueryMethodAllowed(std::string_view method);

// A transaction's one-line text form in log records; nil when absent.
log::Value txLogValue(const ethlib::types::Transaction* tx);

}  // namespace brivane::app
