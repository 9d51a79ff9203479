#include "ethlib/api/admin_api.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "ethlib/api/arg_reader.hpp"
#include "ethlib/api/debug_api.hpp"
#include "ethlib/core/chain_config_json.hpp"

namespace ethlib::api {

namespace {

using rpc::Arity;
using rpc::Params;
using rpc::RpcResult;

const char* const kNoPeers = "the node runs no peer-to-peer protocols";

template <class Hook>
void hookMethod(rpc::Service& s, const std::string& name, Hook hook, Arity arity) {
    if (!hook) {
        addUnsupported(s, "admin", name, "the node container offers no control of this endpoint");
        return;
    }
    s.method(name, arity, [hook](const Params& p) -> RpcResult<json> {
        Result<bool> r = [&] {
            if constexpr (std::is_invocable_v<Hook, const json&>)
                return hook(p.array());
            else
                return hook();
        }();
        if (!r) return r.error();
        return *r;
    });
}

}  // namespace

json ethProtocolInfo(const Backend& backend) {
    const types::Block head = backend.currentBlock();
    json td = nullptr;
    if (auto t = backend.totalDifficulty(head.hash()))
        td = t->fitsUint64() ? json(t->low64()) : json(t->toString());
    json config = json::parse(core::encodeChainConfigJson(backend.chainConfig()), nullptr, false);
    auto genesis = backend.headerByNumber(0);
    return json{{"network", backend.config().networkId},
                {"difficulty", td},
                {"genesis", genesis ? json(genesis->hash().hex()) : json(nullptr)},
                {"config", config.is_discarded() ? json(nullptr) : config},
                {"head", head.hash().hex()}};
}

std::shared_ptr<rpc::Service> adminNodeInfoService(NodeInfo info) {
    auto s = std::make_shared<rpc::Service>();
    s->method("datadir", Arity::exactly(0),
              [info](const Params&) -> RpcResult<json> { return info.dataDir; });
    s->method("nodeInfo", Arity::exactly(0), [info](const Params&) -> RpcResult<json> {
        const std::string enode = info.id.empty() ? ""
                                                  : "enode://" + info.id + "@" + info.ip + ":" +
                                                        std::to_string(info.listenerPort);
        return json{{"id", info.id},
                    {"name", info.name},
                    {"enode", enode},
                    {"ip", info.ip},
                    {"ports", {{"discovery", info.discoveryPort}, {"listener", info.listenerPort}}},
                    {"listenAddr", info.listenAddr},
                    {"protocols", info.protocols ? info.protocols() : json::object()}};
    });
    s->method("peers", Arity::exactly(0),
              [](const Params&) -> RpcResult<json> { return json::array(); });
    return s;
}

std::shared_ptr<rpc::Service> adminPeersService(EndpointControl endpoints) {
    auto s = std::make_shared<rpc::Service>();
    auto refuse = [](const Params&) -> RpcResult<json> { return brivane::Error(kNoPeers); };
    s->method("addPeer", Arity::exactly(1), refuse);
    s->method("removePeer", Arity::exactly(1), refuse);
    hookMethod(*s, "startRPC", endpoints.startHTTP, Arity::between(0, 4));
    hookMethod(*s, "startWS", endpoints.startWS, Arity::between(0, 4));
    hookMethod(*s, "stopRPC", endpoints.stopHTTP, Arity::exactly(0));
    hookMethod(*s, "stopWS", endpoints.stopWS, Arity::exactly(0));
    return s;
}

Status exportChain(const Backend& backend, const std::string& path, uint64_t first, uint64_t last) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return Error("cannot open " + path + ": " + std::strerror(errno));
    Bytes buf;
    for (uint64_t n = first; n <= last; ++n) {
        auto block = backend.blockByNumber(n);
        if (!block) return Error("export failed on #" + std::to_string(n) + ": not found");
        buf.clear();
        block->encode(buf);
        out.write(reinterpret_cast<const char*>(buf.data()), std::streamsize(buf.size()));
        if (!out) return Error("cannot write " + path);
        if (n == last) break;
    }
    out.close();
    if (!out) return Error("cannot write " + path);
    return {};
}

std::shared_ptr<rpc::Service> adminChainFilesService(std::shared_ptr<ApiContext> ctx) {
    auto s = std::make_shared<rpc::Service>();
    s->method("exportChain", Arity::exactly(1), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto file = a.req(0, decodeString);
        if (!a.ok()) return a.error();
        if (file->ends_with(".gz"))
            return brivane::Error("compressed chain files are not supported in this build");
        const uint64_t head = ctx->backend().currentBlock().number();
        if (Status st = exportChain(ctx->backend(), *file, 0, head); !st) return st.error();
        return true;
    });
    addUnsupported(*s, "admin", "importChain",
                   "blocks enter the chain only as the consensus engine delivers them");
    return s;
}

}  // namespace ethlib::api
