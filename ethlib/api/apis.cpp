/*
 * Assembles the Ethereum service's JSON-RPC entries in registration order, each tagged with its
 * namespace, version "1.0" and a public flag, and provides a net service for a node without peers.
 */
#include "ethlib/api/apis.hpp"

#include "ethlib/api/admin_api.hpp"
#include "ethlib/api/debug_api.hpp"
#include "ethlib/api/eth_api.hpp"
#include "ethlib/api/personal_api.hpp"
#include "ethlib/api/txpool_api.hpp"

namespace ethlib::api {

namespace {

// Every entry gets version "1.0", which rpc_modules then reports per namespace.
rpc::ApiEntry entry(std::string ns, std::shared_ptr<rpc::Service> service, bool isPublic) {
    return rpc::ApiEntry{std::move(ns), "1.0", std::move(service), isPublic};
}

}  // namespace

std::shared_ptr<rpc::Service> netService(uint64_t networkId) {
    auto s = std::make_shared<rpc::Service>();
    s->method("listening", rpc::Arity::exactly(0),
              [](const rpc::Params&) -> rpc::RpcResult<json> { return true; });
    s->method("peerCount", rpc::Arity::exactly(0),
              [](const rpc::Params&) -> rpc::RpcResult<json> { return hexQuantity(uint64_t(0)); });
    s->method("version", rpc::Arity::exactly(0),
              [networkId](const rpc::Params&) -> rpc::RpcResult<json> {
                  // The network id is a decimal string, not hex: 1337 gives "1337".
                  return std::to_string(networkId);
              });
    return s;
}

std::vector<rpc::ApiEntry> ethereumApis(const std::shared_ptr<ApiContext>& ctx) {
    // Entries marked false are private: an endpoint registered with no module list serves only the
    // public ones, so personal, admin and two debug services stay hidden there.
    return {
        entry("eth", ethGeneralService(ctx), true),
        entry("eth", ethBlockChainService(ctx), true),
        entry("eth", ethTransactionPoolService(ctx), true),
        entry("txpool", txpoolService(ctx), true),
        entry("debug", debugChainInspectionService(ctx), true),
        entry("debug", debugChainDatabaseService(ctx), false),
        entry("eth", ethAccountsService(ctx), true),
        entry("personal", personalService(ctx), false),
        entry("eth", ethNodeService(ctx), true),
        entry("eth", ethSyncStatusService(ctx), true),
        entry("eth", ethFiltersService(ctx), true),
        entry("admin", adminChainFilesService(ctx), false),
        entry("debug", debugStateDumpService(ctx), true),
        entry("debug", debugTracingService(ctx), false),
        entry("net", netService(ctx->backend().config().networkId), true),
    };
}

}  // namespace ethlib::api
