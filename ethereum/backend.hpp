#pragma once
// Backend: the node's Ethereum service. It owns the chain (opened on the chain database, with
// the genesis set up), the block work state that builds each block for the consensus engine, and
// presents two faces:
//   - to the node: Protocols() (none), APIs() (the JSON-RPC services), Start and Stop;
//   - to the chain application: the block operations, forwarded to the work state, the gas left
//     for admission, and the chain head (ApplicationFace).
// The chain runs without validation of its own beyond the header rules: its body and state
// validator is NullBlockProcessor, since the engine orders the blocks and the application builds
// them.
//
// Seams for what comes next: the JSON-RPC services are registered with addAPI and listed by
// APIs(); the "pending" block and state come from workState().Pending(), which a JSON-RPC backend
// calls with the work-state lock taken inside.
//
// Thread safety: the application face is called from the one task that runs the OVIX calls; the
// work state's lock guards what JSON-RPC tasks also reach. APIs()/addAPI are for start-up.

#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "ethereum/application_face.hpp"
#include "ethereum/work_state.hpp"
#include "ethlib/core/blockchain.hpp"
#include "ethlib/db/key_value_store.hpp"

namespace brivane::ethereum {

struct BackendConfig {
    // The node's instance directory: the chain database is <instanceDir>/chaindata.
    std::string instanceDir;
    int databaseCache = 128;  // megabytes
    int databaseHandles = 1024;
    uint64_t networkId = 1;
    // --vmdebug: the EVM records SHA3 preimages.
    bool enablePreimageRecording = false;
};

// A JSON-RPC service as the node registers it.
struct APIDescriptor {
    std::string ns;  // namespace: "eth", "net", ...
    std::string version;
    std::shared_ptr<void> service;
    bool isPublic = false;
};

class Backend final : public ApplicationFace {
  public:
    // Opens the chain database at <instanceDir>/chaindata and the chain on it.
    static Result<std::shared_ptr<Backend>> New(const BackendConfig& config);
    // The chain on an open store: writes the main network's genesis when the store has none
    // ("Writing default main-net genesis block"), else keeps the stored genesis and chain
    // configuration; logs "Initialised chain configuration"; installs NullBlockProcessor.
    static Result<std::shared_ptr<Backend>> open(std::shared_ptr<ethlib::db::KeyValueStore> kv,
                                                 const BackendConfig& config,
                                                 SecondsClock clock = systemSeconds);

    // --- node face
    std::vector<std::string> Protocols() const { return {}; }
    std::vector<APIDescriptor> APIs() const { return apis_; }
    void addAPI(APIDescriptor api) { apis_.push_back(std::move(api)); }
    Status Start() { return {}; }
    Status Stop() { return {}; }

    // --- application face
    Status ResetWork(const ethlib::Address& coinbase) override;
    void UpdateHeaderWithTimeInfo(const ::types::Header* header) override;
    Status DeliverTx(const ethlib::types::Transaction& tx) override;
    void AccumulateRewards(const types::Strategy* strategy) override;
    Result<ethlib::Hash> Commit(const ethlib::Address& coinbase) override;
    uint64_t GasLimit() override;
    ethlib::types::Header CurrentHeader() override;
    Result<std::unique_ptr<ethlib::state::WorldState>> StateAtHead() override;

    const BackendConfig& Config() const { return config_; }
    ethlib::core::Blockchain& chain() { return *chain_; }
    WorkState& workState() { return *work_; }
    const std::shared_ptr<ethlib::db::KeyValueStore>& chainDb() const { return kv_; }

  private:
    Backend(BackendConfig config, std::shared_ptr<ethlib::db::KeyValueStore> kv,
            std::unique_ptr<ethlib::core::Blockchain> chain, SecondsClock clock);

    const BackendConfig config_;
    std::shared_ptr<ethlib::db::KeyValueStore> kv_;
    std::unique_ptr<ethlib::core::Blockchain> chain_;
    std::unique_ptr<WorkState> work_;  // the `pending` guard
    std::vector<APIDescriptor> apis_;
};

}  // namespace brivane::ethereum
