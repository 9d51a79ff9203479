#include "ethlib/api/apis.hpp"

#include <algorithm>

#include "ethlib/api/eth_api.hpp"
#include "ethlib/api/net_api.hpp"
#include "ethlib/api/personal_api.hpp"
#include "ethlib/api/txpool_api.hpp"
#include "ethlib/api/web3_api.hpp"

namespace ethlib::api {

namespace {

rpc::ApiEntry entry(std::string ns, std::shared_ptr<rpc::Service> service, bool isPublic) {
    return rpc::ApiEntry{std::move(ns), "1.0", std::move(service), isPublic};
}

}  // namespace

std::vector<rpc::ApiEntry> ethereumApis(const std::shared_ptr<ApiContext>& ctx) {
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
        entry("net", NetRPCService(ctx->backend().config().networkId).service(), true),
    };
}

std::vector<rpc::ApiEntry> nodeApis(NodeApiConfig config) {
    if (!config.logFilter) config.logFilter = std::make_shared<DiagnosticLogFilter>();
    return {
        entry("admin", adminPeersService(std::move(config.endpoints)), false),
        entry("admin", adminNodeInfoService(std::move(config.info)), true),
        entry("debug", debugDiagnosticsService(config.logFilter), false),
        entry("debug", debugMetricsService(), true),
        entry("web3", web3Service(config.clientVersion), true),
    };
}

bool isMiningService(const rpc::ApiEntry& e) {
    if (e.ns != "eth" || !e.service) return false;
    const auto& methods = e.service->methods();
    return std::any_of(methods.begin(), methods.end(),
                       [](const rpc::Service::Method& m) { return m.name == "getWork"; });
}

std::vector<rpc::ApiEntry> backendApis(const std::vector<rpc::ApiEntry>& library,
                                       uint64_t networkId) {
    std::vector<rpc::ApiEntry> out;
    for (const auto& e : library) {
        if (e.ns == "net") {
            rpc::ApiEntry net = e;
            net.service = NetRPCService(networkId).service();
            out.push_back(std::move(net));
            continue;
        }
        if (e.ns == "miner" || isMiningService(e)) continue;
        out.push_back(e);
    }
    return out;
}

}  // namespace ethlib::api
