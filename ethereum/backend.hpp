#pragma once
// Backend: the node's Ethereum service, the one service the node container runs. It owns the
// chain (opened on the chain database, with the genesis set up), the event bus, the transaction
// pool, the block work state that builds each block for the consensus engine, and the client of
// the engine's RPC endpoint, and presents two faces:
//   - to the node container: Protocols() (none), APIs() (the JSON-RPC services), Start and Stop;
//   - to the chain application: the block operations, forwarded to the work state, the block
//     gas limit for admission, and the chain head (ApplicationFace).
// The chain runs without validation of its own beyond the header rules: its body and state
// validator is NullBlockProcessor, since the engine orders the blocks and the application builds
// them.
//
// Events: the constructor posts a chain-head event for the stored head (the pool reads its head
// state and fork rules from it), and every successful Commit posts one for the new head.
//
// Thread safety: the application face is called from the one task that runs the OVIX calls; the
// work state's lock guards what JSON-RPC tasks also reach. Start and Stop come from the node
// container.

#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "ethereum/application_face.hpp"
#include "ethereum/eth_config.hpp"
#include "ethereum/forwarding.hpp"
#include "ethereum/work_state.hpp"
#include "ethlib/accounts/manager.hpp"
#include "ethlib/api/api_context.hpp"
#include "ethlib/core/blockchain.hpp"
#include "ethlib/core/event_bus.hpp"
#include "ethlib/kv/key_value_store.hpp"
#include "ethlib/node/service.hpp"
#include "ethlib/rpc/service.hpp"
#include "ethlib/txpool/tx_pool.hpp"
#include "rpcclient/http_client.hpp"

namespace brivane::ethereum {

// The JSON-RPC entries the node serves for the Ethereum service, from the library's list: the
// "net" entry answered by NetRPCService with `networkId`, the "miner" namespace and the mining
// service of "eth" (eth_mining, eth_getWork, eth_submitWork, eth_submitHashrate) left out, every
// other entry kept in order.
std::vector<ethlib::rpc::ApiEntry> filterAPIs(const std::vector<ethlib::rpc::ApiEntry>& library,
                                              uint64_t networkId);

class Backend final : public ApplicationFace, public ethlib::node::Service {
  public:
    // A pooled executable transaction that this many blocks have not included is forwarded
    // again, at most kResubmitMost of them after each block.
    static constexpr uint64_t kResubmitAfterBlocks = 5;
    static constexpr size_t kResubmitMost = 256;

    // The node container's constructor: opens the chain database "chaindata" in the node's
    // instance directory (in memory without a data directory) and the chain on it; the JSON-RPC
    // services sign with the node's account manager.
    static Result<std::shared_ptr<Backend>> NewBackend(
        ethlib::node::ServiceContext& ctx, const EthConfig& config,
        std::shared_ptr<rpcclient::HTTPClient> client);
    // The same on an open store, without a node (tests, benchmarks). Writes the main network's
    // genesis when the store has none ("Writing default main-net genesis block"), else keeps the
    // stored genesis and chain configuration; logs "Initialised chain configuration"; installs
    // NullBlockProcessor; posts the chain-head event.
    static Result<std::shared_ptr<Backend>> open(
        std::shared_ptr<ethlib::db::KeyValueStore> kv, const EthConfig& config,
        SecondsClock clock = systemSeconds, std::shared_ptr<rpcclient::HTTPClient> client = {},
        std::shared_ptr<ethlib::accounts::Manager> accounts = {});
    ~Backend() override;

    // --- node face
    std::vector<ethlib::node::Protocol> Protocols() const override { return {}; }
    // The library's Ethereum entries narrowed for this node: the net namespace answered by
    // NetRPCService with the configured network id, no miner namespace and no mining service
    // (eth_mining, eth_getWork, eth_submitWork, eth_submitHashrate). Empty before Start.
    std::vector<ethlib::rpc::ApiEntry> APIs() override;
    // Sets up the JSON-RPC services (with the filter system that follows the event bus),
    // subscribes to the pool's new-transaction events and starts forwarding them to the engine
    // (without an engine client nothing is forwarded).
    Status Start(ethlib::node::P2PServer& server) override;
    // Ends the subscription and the forwarding task and the filter system, then stops the pool
    // and closes the event bus. Idempotent.
    Status Stop() override;

    // --- application face
    Status ResetWork(const ethlib::Address& coinbase) override;
    void UpdateHeaderWithTimeInfo(const uint64_t* time, uint64_t count) override;
    Status DeliverTx(const ethlib::types::Transaction& tx) override;
    void AccumulateRewards() override;
    Result<ethlib::Hash> Commit(const ethlib::Address& coinbase) override;
    uint64_t GasLimit() override;
    std::optional<ethlib::Address> PooledSender(const ethlib::Hash& txHash) override;
    ethlib::types::Header CurrentHeader() override;
    ethlib::types::ChainConfig ChainConfig() override;
    Result<std::unique_ptr<ethlib::state::WorldState>> StateAtHead() override;

    const EthConfig& Config() const { return config_; }
    ethlib::core::Blockchain& chain() { return *chain_; }
    ethlib::core::EventBus& events() { return bus_; }
    ethlib::txpool::TxPool& txPool() { return *pool_; }
    WorkState& workState() { return *work_; }
    const std::shared_ptr<ethlib::db::KeyValueStore>& chainDb() const { return kv_; }
    const std::shared_ptr<rpcclient::HTTPClient>& client() const { return client_; }
    // Posts one transaction to the engine's broadcast_tx_sync. Error without an engine client.
    Status BroadcastTx(const ethlib::types::Transaction& tx);
    // Whether the forwarding task runs (between Start and Stop, with an engine client).
    bool forwarding() const { return forwarder_ != nullptr; }

  private:
    Backend(EthConfig config, std::shared_ptr<ethlib::db::KeyValueStore> kv,
            std::unique_ptr<ethlib::core::Blockchain> chain, SecondsClock clock,
            std::shared_ptr<rpcclient::HTTPClient> client,
            std::shared_ptr<ethlib::accounts::Manager> accounts);

    const EthConfig config_;
    std::shared_ptr<ethlib::db::KeyValueStore> kv_;
    std::unique_ptr<ethlib::core::Blockchain> chain_;
    ethlib::core::EventBus bus_;
    std::unique_ptr<ethlib::txpool::TxPool> pool_;
    std::unique_ptr<WorkState> work_;  // the `pending` guard
    std::shared_ptr<rpcclient::HTTPClient> client_;
    std::shared_ptr<ethlib::accounts::Manager> accounts_;  // may be null: no accounts
    // What the JSON-RPC services share; set by Start.
    std::shared_ptr<ethlib::api::ApiContext> api_;
    // The forwarding task on the pool's new-transaction subscription (txSub); set by Start.
    std::unique_ptr<TxForwarder> forwarder_;
    bool stopped_ = false;
};

}  // namespace brivane::ethereum
