#include "ethereum/backend.hpp"

#include <filesystem>

#include "ethereum/null_block_processor.hpp"
#include "ethlib/db/chain_db.hpp"
#include "log/root.hpp"

namespace brivane::ethereum {

Backend::Backend(BackendConfig config, std::shared_ptr<ethlib::db::KeyValueStore> kv,
                 std::unique_ptr<ethlib::core::Blockchain> chain, SecondsClock clock)
    : config_(std::move(config)),
      kv_(std::move(kv)),
      chain_(std::move(chain)),
      work_(std::make_unique<WorkState>(*chain_, config_.enablePreimageRecording,
                                        std::move(clock))) {}

Result<std::shared_ptr<Backend>> Backend::New(const BackendConfig& config) {
    const std::string path = (std::filesystem::path(config.instanceDir) / "chaindata").string();
    auto db = ethlib::db::openChainDatabase(path, config.databaseCache, config.databaseHandles);
    if (!db) return db.error();
    return open(std::shared_ptr<ethlib::db::KeyValueStore>(std::move(*db)), config);
}

Result<std::shared_ptr<Backend>> Backend::open(std::shared_ptr<ethlib::db::KeyValueStore> kv,
                                               const BackendConfig& config, SecondsClock clock) {
    auto chain = ethlib::core::openNodeChain(kv);
    if (!chain) return chain.error();
    (*chain)->setValidator(std::make_shared<NullBlockProcessor>());
    return std::shared_ptr<Backend>(
        new Backend(config, std::move(kv), std::move(*chain), std::move(clock)));
}

Status Backend::ResetWork(const ethlib::Address& coinbase) {
    // When the build fails no work state remains stored.
    auto w = resetWork(*chain_, coinbase);
    if (!w) {
        work_->setWork(nullptr);
        return w.error();
    }
    work_->setWork(std::move(*w));
    return {};
}

void Backend::UpdateHeaderWithTimeInfo(const ::types::Header* header) {
    if (!header) return work_->updateHeaderWithTimeInfo(nullptr, 0);
    const uint64_t time = header->time();
    work_->updateHeaderWithTimeInfo(&time, header->num_txs());
}

Status Backend::DeliverTx(const ethlib::types::Transaction& tx) {
    return work_->deliverTx(tx);
}

void Backend::AccumulateRewards(const types::Strategy* strategy) {
    work_->accumulateRewards(strategy);
}

Result<ethlib::Hash> Backend::Commit(const ethlib::Address& coinbase) {
    return work_->commit(coinbase);
}

uint64_t Backend::GasLimit() {
    return work_->gasLimit();
}

ethlib::types::Header Backend::CurrentHeader() {
    return chain_->currentBlock().header();
}

Result<std::unique_ptr<ethlib::state::WorldState>> Backend::StateAtHead() {
    return chain_->state();
}

}  // namespace brivane::ethereum
