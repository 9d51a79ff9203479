#include "ethlib/node/node_apis.hpp"

#include <charconv>
#include <sstream>

#include "ethlib/api/apis.hpp"
#include "ethlib/node/node.hpp"

namespace ethlib::node {
namespace {

using rpc::json;

// A comma-separated text as a trimmed list without empty elements.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        auto b = item.find_first_not_of(" \t\r\n");
        auto e = item.find_last_not_of(" \t\r\n");
        if (b == std::string::npos) continue;
        out.push_back(item.substr(b, e - b + 1));
    }
    return out;
}

// The i-th of the hook's parameters, when given and not null.
const json* arg(const json& params, size_t i) {
    if (!params.is_array() || i >= params.size() || params[i].is_null()) return nullptr;
    return &params[i];
}

Status readText(const json& params, size_t i, std::string& out) {
    if (const json* a = arg(params, i)) {
        if (!a->is_string()) return Error("invalid argument " + std::to_string(i) + ": not a text");
        out = a->get<std::string>();
    }
    return {};
}

Status readPort(const json& params, size_t i, uint16_t& out) {
    if (const json* a = arg(params, i)) {
        if (!a->is_number_integer() || a->get<int64_t>() < 0 || a->get<int64_t>() > 65535)
            return Error("invalid argument " + std::to_string(i) + ": not a port");
        out = static_cast<uint16_t>(a->get<int64_t>());
    }
    return {};
}

// host, port, a comma-separated list (CORS domains or origins), a comma-separated module list;
// each may be left out, taking the node's settings (an endpoint without a host of its own
// listens on 127.0.0.1).
template <class Settings>
Result<Settings> endpointSettings(const json& params, std::string host, uint16_t port,
                                  std::vector<std::string> allowed,
                                  std::vector<std::string> modules) {
    Settings s;
    s.host = host.empty() ? "127.0.0.1" : std::move(host);
    s.port = port;
    if (auto st = readText(params, 0, s.host); !st) return st.error();
    if (auto st = readPort(params, 1, s.port); !st) return st.error();
    std::string list;
    if (arg(params, 2)) {
        if (auto st = readText(params, 2, list); !st) return st.error();
        allowed = splitList(list);
    }
    if (arg(params, 3)) {
        if (auto st = readText(params, 3, list); !st) return st.error();
        modules = splitList(list);
    }
    if constexpr (std::is_same_v<Settings, HTTPEndpointSettings>)
        s.cors = std::move(allowed);
    else
        s.origins = std::move(allowed);
    s.modules = std::move(modules);
    return s;
}

uint16_t listenPort(const std::string& addr) {
    unsigned v = 0;
    auto colon = addr.rfind(':');
    if (colon == std::string::npos) return 0;
    auto [end, ec] = std::from_chars(addr.data() + colon + 1, addr.data() + addr.size(), v);
    if (ec != std::errc() || end != addr.data() + addr.size() || v > 65535) return 0;
    return static_cast<uint16_t>(v);
}

Error nodeGone() {
    return Error(std::string(kErrNodeStopped));
}

}  // namespace

std::vector<rpc::ApiEntry> nodeApis(std::weak_ptr<Node> weak, const Config& config,
                                    const std::string& nodeId) {
    api::NodeApiConfig c;
    c.clientVersion = config.clientVersion();
    c.info.name = c.clientVersion;
    c.info.dataDir = config.dataDir;
    c.info.id = nodeId;
    c.info.ip = "::";
    c.info.listenAddr = config.p2p.listenAddr;
    c.info.listenerPort = listenPort(config.p2p.listenAddr);
    c.info.discoveryPort = config.p2p.noDiscovery ? 0 : c.info.listenerPort;

    c.endpoints.startHTTP = [weak, config](const json& params) -> Result<bool> {
        auto node = weak.lock();
        if (!node) return nodeGone();
        auto s = endpointSettings<HTTPEndpointSettings>(params, config.httpHost, config.httpPort,
                                                        config.httpCors, config.httpModules);
        if (!s) return s.error();
        if (auto st = node->startHTTP(*s); !st) return st.error();
        return true;
    };
    c.endpoints.stopHTTP = [weak]() -> Result<bool> {
        auto node = weak.lock();
        if (!node) return nodeGone();
        if (auto st = node->stopHTTP(); !st) return st.error();
        return true;
    };
    c.endpoints.startWS = [weak, config](const json& params) -> Result<bool> {
        auto node = weak.lock();
        if (!node) return nodeGone();
        auto s = endpointSettings<WSEndpointSettings>(params, config.wsHost, config.wsPort,
                                                      config.wsOrigins, config.wsModules);
        if (!s) return s.error();
        if (auto st = node->startWS(*s); !st) return st.error();
        return true;
    };
    c.endpoints.stopWS = [weak]() -> Result<bool> {
        auto node = weak.lock();
        if (!node) return nodeGone();
        if (auto st = node->stopWS(); !st) return st.error();
        return true;
    };
    return api::nodeApis(std::move(c));
}

std::string joinList(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : ",") + i;
    return out;
}

}  // namespace ethlib::node
