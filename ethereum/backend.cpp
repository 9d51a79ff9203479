#include "ethereum/backend.hpp"

#include <algorithm>

#include "ethereum/net_api.hpp"
#include "ethereum/null_block_processor.hpp"
#include "ethlib/api/apis.hpp"
#include "ethlib/api/keystore_accounts.hpp"
#include "ethlib/api/node_backend.hpp"
#include "ethlib/txpool/chain_view.hpp"
#include "log/root.hpp"

namespace brivane::ethereum {
namespace {

// The methods by which the library's mining service is known.
bool isMiningService(const ethlib::rpc::ApiEntry& api) {
    if (api.ns != "eth" || !api.service) return false;
    for (const auto& m : api.service->methods())
        if (m.name == "mining" || m.name == "getWork" || m.name == "submitWork" ||
            m.name == "submitHashrate")
            return true;
    return false;
}

}  // namespace

std::vector<ethlib::rpc::ApiEntry> filterAPIs(const std::vector<ethlib::rpc::ApiEntry>& library,
                                              uint64_t networkId) {
    std::vector<ethlib::rpc::ApiEntry> out;
    out.reserve(library.size());
    for (const auto& api : library) {
        if (api.ns == "net") {
            ethlib::rpc::ApiEntry net = api;
            net.service = NetRPCService(networkId).service();
            out.push_back(std::move(net));
            continue;
        }
        if (api.ns == "miner" || isMiningService(api)) continue;
        out.push_back(api);
    }
    return out;
}

Backend::Backend(EthConfig config, std::shared_ptr<ethlib::db::KeyValueStore> kv,
                 std::unique_ptr<ethlib::core::Blockchain> chain, SecondsClock clock,
                 std::shared_ptr<rpcclient::HTTPClient> client,
                 std::shared_ptr<ethlib::accounts::Manager> accounts)
    : config_(std::move(config)),
      kv_(std::move(kv)),
      chain_(std::move(chain)),
      work_(std::make_unique<WorkState>(*chain_, config_.enablePreimageRecording, std::move(clock),
                                        config_.targetGasLimit)),
      client_(std::move(client)),
      accounts_(std::move(accounts)) {
    ethlib::txpool::TxPoolConfig poolConfig = config_.txPool;
    poolConfig.priceLimit = config_.gasPrice;
    pool_ = std::make_unique<ethlib::txpool::TxPool>(
        poolConfig, std::make_shared<ethlib::txpool::BlockchainView>(*chain_), bus_);
}

Backend::~Backend() {
    (void)Stop();
}

Result<std::shared_ptr<Backend>> Backend::NewBackend(
    ethlib::node::ServiceContext& ctx, const EthConfig& config,
    std::shared_ptr<rpcclient::HTTPClient> client) {
    auto db = ctx.openDatabase("chaindata", config.databaseCache, config.databaseHandles);
    if (!db) return db.error();
    return open(std::move(*db), config, systemSeconds, std::move(client), ctx.accountManager());
}

Result<std::shared_ptr<Backend>> Backend::open(
    std::shared_ptr<ethlib::db::KeyValueStore> kv, const EthConfig& config, SecondsClock clock,
    std::shared_ptr<rpcclient::HTTPClient> client,
    std::shared_ptr<ethlib::accounts::Manager> accounts) {
    auto chain = ethlib::core::openNodeChain(kv);
    if (!chain) return chain.error();
    // The network id is the stored chain's id when the chain has one, so that net_version and
    // eth_chainId agree (the main network's is 1 either way); otherwise the configured one.
    EthConfig effective = config;
    if (const auto& id = (*chain)->config().chainId; id && *id && id->fitsUint64())
        effective.networkId = id->low64();
    std::shared_ptr<Backend> b(new Backend(std::move(effective), std::move(kv), std::move(*chain),
                                           std::move(clock), std::move(client),
                                           std::move(accounts)));
    // The pool re-reads its head state and the fork rules of the head's number.
    b->bus_.chainHead.send({b->chain_->currentBlock()});
    b->chain_->setValidator(std::make_shared<NullBlockProcessor>());
    return b;
}

std::vector<ethlib::rpc::ApiEntry> Backend::APIs() {
    if (!api_) return {};
    return filterAPIs(ethlib::api::ethereumApis(api_), config_.networkId);
}

Status Backend::Start(ethlib::node::P2PServer&) {
    if (!api_) {
        ethlib::api::NodeBackend::Parts parts{*chain_, *pool_, bus_, {}, {}, {}};
        parts.pending = [work = work_.get()] { return work->Pending(); };
        if (accounts_) parts.accounts = std::make_shared<ethlib::api::KeyStoreAccounts>(accounts_);
        parts.config.networkId = config_.networkId;
        parts.config.gasPrice = config_.gasPrice;
        parts.config.gpoBlocks = static_cast<uint64_t>(std::max(config_.gpo.blocks, 1));
        parts.config.gpoPercentile =
            static_cast<uint64_t>(std::clamp(config_.gpo.percentile, 0, 100));
        parts.config.etherbase = config_.etherbase;
        parts.config.enablePreimageRecording = config_.enablePreimageRecording;
        api_ = ethlib::api::ApiContext::make(
            std::make_shared<ethlib::api::NodeBackend>(std::move(parts)));
    }
    if (client_ && !forwarder_) {
        TxForwarder::Options opts;
        // What the engine refused can never be mined: out of the pool, so that its sender can
        // send that nonce again.
        opts.refused = [pool = pool_.get()](const ethlib::types::Transaction& tx,
                                            const std::string&) { pool->remove(tx.hash()); };
        forwarder_ = std::make_unique<TxForwarder>(client_, std::move(opts));
        forwarder_->start(bus_.newTxs.subscribe());
        // Executable transactions the chain has not included a few blocks after they were
        // forwarded go to the engine again (a restarted engine has lost its mempool).
        pool_->setResubmitter(
            kResubmitAfterBlocks, kResubmitMost,
            [fwd = forwarder_.get()](std::vector<ethlib::types::Transaction> txs) {
                fwd->resend(std::move(txs));
            });
    }
    return {};
}

Status Backend::Stop() {
    if (stopped_) return {};
    stopped_ = true;
    if (forwarder_) {
        pool_->setResubmitter(0, 0, {});
        forwarder_->stop();
    }
    // The services may outlive this (a server still holds them): they answer, but their filters
    // and subscriptions receive nothing more.
    if (api_) api_->stop();
    pool_->stop();
    // Only now: the pool's task may have been handing the forwarder overdue transactions.
    forwarder_.reset();
    bus_.close();
    return {};
}

Status Backend::ResetWork(const ethlib::Address& coinbase) {
    // When the build fails no work state remains stored.
    auto w = resetWork(*chain_, coinbase, config_.targetGasLimit);
    if (!w) {
        work_->setWork(nullptr);
        return w.error();
    }
    work_->setWork(std::move(*w));
    return {};
}

void Backend::UpdateHeaderWithTimeInfo(const uint64_t* time, uint64_t count) {
    work_->updateHeaderWithTimeInfo(time, count);
}

Status Backend::DeliverTx(const ethlib::types::Transaction& tx) {
    return work_->deliverTx(tx);
}

void Backend::AccumulateRewards() {
    work_->accumulateRewards();
}

Result<ethlib::Hash> Backend::Commit(const ethlib::Address& coinbase) {
    auto hash = work_->commit(coinbase);
    // The new head for the pool and the chain's followers (filters, subscriptions); sent with the
    // work-state lock released.
    if (hash) bus_.chainHead.send({chain_->currentBlock()});
    return hash;
}

Status Backend::BroadcastTx(const ethlib::types::Transaction& tx) {
    if (!client_) return Error("no consensus engine client");
    return ethereum::BroadcastTx(*client_, tx);
}

uint64_t Backend::GasLimit() {
    return work_->blockGasLimit();
}

std::optional<ethlib::Address> Backend::PooledSender(const ethlib::Hash& txHash) {
    return pool_->senderOf(txHash);
}

ethlib::types::Header Backend::CurrentHeader() {
    return chain_->headBlock()->header();
}

ethlib::types::ChainConfig Backend::ChainConfig() {
    return chain_->config();
}

Result<std::unique_ptr<ethlib::state::WorldState>> Backend::StateAtHead() {
    return chain_->state();
}

}  // namespace brivane::ethereum
