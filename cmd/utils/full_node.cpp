#include "cmd/utils/full_node.hpp"

#include <sys/resource.h>

#include <algorithm>

#include "common/fatal.hpp"
#include "ethereum/backend.hpp"
#include "rpcclient/uri_client.hpp"

namespace brivane::utils {
namespace {

constexpr const char* kClientIdentifier = "brivane";
// Open files the chain database may use.
constexpr int kDatabaseHandles = 1024;
// An endpoint switched on without an address of its own listens here.
constexpr const char* kDefaultEndpointHost = "127.0.0.1";

// The chain database may keep kDatabaseHandles files open beside the node's sockets and other
// files; a soft limit of 1024 open files, common on Linux, would leave nothing for them once the
// database grows. Raises the soft limit to twice the database's share where the hard limit
// allows.
void raiseFileLimit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
    const rlim_t want = 2 * static_cast<rlim_t>(kDatabaseHandles);
    if (lim.rlim_cur >= want) return;
    lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? want : std::min(want, lim.rlim_max);
    (void)::setrlimit(RLIMIT_NOFILE, &lim);
}

Result<uint16_t> portOf(const Context& ctx, const Flag& flag) {
    const int64_t port = ctx.integer(flag);
    if (port < 0 || port > 65535)
        return Error("invalid --" + std::string(flag.name) + " " + std::to_string(port));
    return static_cast<uint16_t>(port);
}

}  // namespace

std::vector<std::string> splitAndTrim(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        std::string_view part = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        const auto b = part.find_first_not_of(" \t\r\n\v\f");
        const auto e = part.find_last_not_of(" \t\r\n\v\f");
        out.emplace_back(b == std::string_view::npos ? std::string_view()
                                                     : part.substr(b, e - b + 1));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

ethlib::node::Config defaultNodeConfig() {
    ethlib::node::Config cfg = ethlib::node::defaultConfig();
    cfg.name = kClientIdentifier;
    cfg.httpModules.push_back("eth");
    cfg.wsModules.push_back("eth");
    cfg.ipcPath = ethlib::node::kDefaultIPCName;
    return cfg;
}

Status setNodeConfig(const Context& ctx, ethlib::node::Config& cfg) {
    if (ctx.isSet(DataDirFlag)) cfg.dataDir = ctx.string(DataDirFlag);
    if (ctx.isSet(KeyStoreDirFlag)) cfg.keyStoreDir = ctx.string(KeyStoreDirFlag);
    if (ctx.isSet(NoUSBFlag)) cfg.noUSB = ctx.boolean(NoUSBFlag);
    if (ctx.boolean(IPCDisabledFlag)) cfg.ipcPath.clear();

    // HTTP: off unless --rpc; --rpcaddr only counts with it.
    if (ctx.boolean(RPCEnabledFlag) && cfg.httpHost.empty()) {
        cfg.httpHost = kDefaultEndpointHost;
        if (ctx.isSet(RPCListenAddrFlag)) cfg.httpHost = ctx.string(RPCListenAddrFlag);
    }
    if (ctx.isSet(RPCPortFlag)) {
        auto port = portOf(ctx, RPCPortFlag);
        if (!port) return port.error();
        cfg.httpPort = *port;
    }
    if (ctx.isSet(RPCCORSDomainFlag)) cfg.httpCors = splitAndTrim(ctx.string(RPCCORSDomainFlag));
    if (ctx.isSet(RPCApiFlag)) cfg.httpModules = splitAndTrim(ctx.string(RPCApiFlag));

    // WebSocket: off unless --ws; --wsaddr only counts with it.
    if (ctx.boolean(WSEnabledFlag) && cfg.wsHost.empty()) {
        cfg.wsHost = kDefaultEndpointHost;
        if (ctx.isSet(WSListenAddrFlag)) cfg.wsHost = ctx.string(WSListenAddrFlag);
    }
    if (ctx.isSet(WSPortFlag)) {
        auto port = portOf(ctx, WSPortFlag);
        if (!port) return port.error();
        cfg.wsPort = *port;
    }
    if (ctx.isSet(WSAllowedOriginsFlag))
        cfg.wsOrigins = splitAndTrim(ctx.string(WSAllowedOriginsFlag));
    if (ctx.isSet(WSApiFlag)) cfg.wsModules = splitAndTrim(ctx.string(WSApiFlag));
    return {};
}

void setEthConfig(const Context& ctx, ethereum::EthConfig& cfg) {
    if (ctx.isSet(CacheFlag)) cfg.databaseCache = static_cast<int>(ctx.integer(CacheFlag));
    cfg.databaseHandles = kDatabaseHandles;
    if (ctx.isSet(GasPriceFlag)) cfg.gasPrice = ctx.bigInt(GasPriceFlag);
    cfg.targetGasLimit = ctx.uint64(TargetGasLimitFlag);
    if (ctx.isSet(VMEnableDebugFlag)) cfg.enablePreimageRecording = ctx.boolean(VMEnableDebugFlag);
    if (ctx.isSet(GpoBlocksFlag)) cfg.gpo.blocks = static_cast<int>(ctx.integer(GpoBlocksFlag));
    if (ctx.isSet(GpoPercentileFlag))
        cfg.gpo.percentile = static_cast<int>(ctx.integer(GpoPercentileFlag));
    // --trie-cache-gens is read, as every run reads it, but has nothing to set: the trie node
    // cache of this library is bounded by bytes, not by node generations.
    (void)ctx.integer(TrieCacheGenFlag);
}

std::pair<std::shared_ptr<ethlib::node::Node>, std::shared_ptr<fullNodeConfig>> makeConfigNode(
    const Context& ctx) {
    auto cfg = std::make_shared<fullNodeConfig>();
    cfg->Eth = ethereum::DefaultEthConfig();
    cfg->Node = defaultNodeConfig();

    if (auto s = setNodeConfig(ctx, cfg->Node); !s)
        Fatalf("Failed to create the protocol stack: {}", s.error().text());
    // No peers, no discovery: the consensus engine is the node's only link to the network.
    cfg->Node.p2p.maxPeers = 0;
    cfg->Node.p2p.noDiscovery = true;

    auto node = ethlib::node::Node::New(cfg->Node);
    if (!node) Fatalf("Failed to create the protocol stack: {}", node.error().text());

    setEthConfig(ctx, cfg->Eth);
    raiseFileLimit();
    cfg->Eth.maxPeers = 0;
    cfg->Eth.powFake = true;
    return {std::move(*node), std::move(cfg)};
}

std::shared_ptr<ethlib::node::Node> MakeFullNode(const Context& ctx) {
    auto [node, cfg] = makeConfigNode(ctx);
    const std::string ostrelAddr = ctx.string(OstrelAddrFlag);
    auto registered = node->Register([cfg, ostrelAddr](ethlib::node::ServiceContext& sctx)
                                         -> Result<std::shared_ptr<ethlib::node::Service>> {
        auto client = rpcclient::NewURIClient(ostrelAddr);
        if (!client) return client.error();
        auto backend = ethereum::Backend::NewBackend(sctx, cfg->Eth, std::move(*client));
        if (!backend) return backend.error();
        return std::shared_ptr<ethlib::node::Service>(std::move(*backend));
    });
    if (!registered)
        Fatalf("Failed to register the OVIX application service: {}", registered.error().text());
    return node;
}

}  // namespace brivane::utils
