/*
 * Builds the node container's own JSON-RPC services and the small text parsers they share.
 * nodeApis assembles the entries from per-namespace builders whose handler lambdas capture one of
 * three things: a weak reference to the Node, a copy of the Config, or a shared DebugLogSettings.
 * Admin handlers lock the weak reference on every call and change endpoints only through
 * Node::startHTTP, stopHTTP, startWS and stopWS. Debug handlers read /proc/self, glibc's malloc
 * statistics or the process-wide metrics snapshot. The settings setters check their whole text
 * before taking the mutex, so a rejected value leaves the old one in place.
 */
#include "ethlib/node/node_apis.hpp"

#include <cstdio>

#include "common/metrics.hpp"

#include <malloc.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ethlib/base/hex.hpp"
#include "ethlib/base/keccak.hpp"
#include "ethlib/node/node.hpp"

namespace ethlib::node {
namespace {

using rpc::Arity;
using rpc::json;
using rpc::Params;
using rpc::RpcError;
using rpc::RpcResult;

// The strong reference lives only while one handler runs, so the registered services never extend
// the node's life.
std::shared_ptr<Node> lockNode(const std::weak_ptr<Node>& weak) {
    return weak.lock();
}

// Uses the same text Node returns when stopped, so a client sees one wording whether the node
// stopped or was destroyed.
RpcError nodeGone() {
    return RpcError::serverError(std::string(kErrNodeStopped));
}

// A comma-separated text as a trimmed list without empty elements.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        // b and e bound the non-blank span; e is used only when b was found. A blank element is
        // skipped: "a, ,b" gives {"a","b"}, and "web3 ,admin" gives {"web3","admin"}.
        auto b = item.find_first_not_of(" \t\r\n");
        auto e = item.find_last_not_of(" \t\r\n");
        if (b == std::string::npos) continue;
        out.push_back(item.substr(b, e - b + 1));
    }
    return out;
}

// An optional argument: its value, `fallback` when left out or null.
template <class T>
RpcResult<T> optional(const Params& p, size_t i, T fallback) {
    // An argument that is present but of the wrong type yields get's error, not the fallback.
    if (!p.has(i)) return fallback;
    return p.get<T>(i);
}

// An optional port argument, 0 to 65535.
RpcResult<uint16_t> optionalPort(const Params& p, size_t i, uint16_t fallback) {
    if (!p.has(i)) return fallback;
    // Read as a signed 64-bit value so that out-of-range input is caught before narrowing: 70000
    // is refused rather than wrapping to 4464.
    auto v = p.get<int64_t>(i);
    if (!v) return v.error();
    if (*v < 0 || *v > 65535) return Params::invalidArgument(i, "port out of range");
    return static_cast<uint16_t>(*v);
}

bool parsePort(std::string_view text, uint16_t& port) {
    unsigned v = 0;
    // The whole text must be digits: a sign, a space, trailing characters or empty text all fail.
    // On failure port keeps its previous value.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v > 65535) return false;
    port = static_cast<uint16_t>(v);
    return true;
}

// The listening port of a listen address ("[host]:port" or "host:port"); 0 when there is none.
uint16_t listenPort(const std::string& addr) {
    uint16_t port = 0;
    // The last colon is used, so "[::1]:30303" and ":30303" both give 30303; no colon or an
    // unparsable tail leaves 0.
    auto colon = addr.rfind(':');
    if (colon != std::string::npos) parsePort(std::string_view(addr).substr(colon + 1), port);
    return port;
}

std::shared_ptr<rpc::Service> adminPrivate(std::weak_ptr<Node> weak) {
    auto svc = std::make_shared<rpc::Service>();
    // No peer list exists, so this only validates the URL and answers true.
    svc->method("addPeer", Arity::exactly(1), [](const Params& p) -> RpcResult<json> {
        auto url = p.get<std::string>(0);
        if (!url) return url.error();
        if (auto s = checkEnodeURL(*url); !s) return RpcError::serverError(s.error().text());
        // No peer-to-peer protocol runs: the peer is accepted and never dialled.
        return true;
    });
    svc->method("removePeer", Arity::exactly(1), [](const Params& p) -> RpcResult<json> {
        auto url = p.get<std::string>(0);
        if (!url) return url.error();
        if (auto s = checkEnodeURL(*url); !s) return RpcError::serverError(s.error().text());
        return true;
    });
    svc->method("startRPC", Arity::between(0, 4), [weak](const Params& p) -> RpcResult<json> {
        auto node = lockNode(weak);
        if (!node) return nodeGone();
        const Config& c = node->config();
        HTTPEndpointSettings s;
        auto host = optional<std::string>(p, 0, c.httpHost.empty() ? "127.0.0.1" : c.httpHost);
        if (!host) return host.error();
        auto port = optionalPort(p, 1, c.httpPort);
        if (!port) return port.error();
        s.host = *host;
        s.port = *port;
        s.cors = c.httpCors;
        s.modules = c.httpModules;
        if (p.has(2)) {
            auto cors = p.get<std::string>(2);
            if (!cors) return cors.error();
            // Replaces the configured list instead of extending it.
            s.cors = splitList(*cors);
        }
        if (p.has(3)) {
            auto apis = p.get<std::string>(3);
            if (!apis) return apis.error();
            s.modules = splitList(*apis);
        }
        // Refusals from the node, such as an endpoint already open or a port in use, become server
        // errors carrying its text.
        if (auto st = node->startHTTP(s); !st) return RpcError::serverError(st.error().text());
        return true;
    });
    svc->method("stopRPC", Arity::exactly(0), [weak](const Params&) -> RpcResult<json> {
        auto node = lockNode(weak);
        if (!node) return nodeGone();
        if (auto st = node->stopHTTP(); !st) return RpcError::serverError(st.error().text());
        return true;
    });
    // Mirrors startRPC for WebSocket, with origins in place of CORS domains.
    svc->method("startWS", Arity::between(0, 4), [weak](const Params& p) -> RpcResult<json> {
        auto node = lockNode(weak);
        if (!node) return nodeGone();
        const Config& c = node->config();
        WSEndpointSettings s;
        auto host = optional<std::string>(p, 0, c.wsHost.empty() ? "127.0.0.1" : c.wsHost);
        if (!host) return host.error();
        auto port = optionalPort(p, 1, c.wsPort);
        if (!port) return port.error();
        s.host = *host;
        s.port = *port;
        s.origins = c.wsOrigins;
        s.modules = c.wsModules;
        if (p.has(2)) {
            auto origins = p.get<std::string>(2);
            if (!origins) return origins.error();
            s.origins = splitList(*origins);
        }
        if (p.has(3)) {
            auto apis = p.get<std::string>(3);
            if (!apis) return apis.error();
            s.modules = splitList(*apis);
        }
        if (auto st = node->startWS(s); !st) return RpcError::serverError(st.error().text());
        return true;
    });
    svc->method("stopWS", Arity::exactly(0), [weak](const Params&) -> RpcResult<json> {
        auto node = lockNode(weak);
        if (!node) return nodeGone();
        if (auto st = node->stopWS(); !st) return RpcError::serverError(st.error().text());
        return true;
    });
    return svc;
}

std::shared_ptr<rpc::Service> adminPublic(std::weak_ptr<Node> weak, Config config) {
    auto svc = std::make_shared<rpc::Service>();
    // The data directory is copied when the service is built, so later calls need no node
    // reference.
    svc->method("datadir", Arity::exactly(0),
                [dir = config.dataDir](const Params&) -> RpcResult<json> { return dir; });
    svc->method("peers", Arity::exactly(0),
                [](const Params&) -> RpcResult<json> { return json::array(); });
    // The enode always names the wildcard host [::] and the port parsed from
    // config.p2p.listenAddr. With noDiscovery the discovery port is 0, and "?discport=0" is
    // appended only when that differs from the listener port. For example, ":30303" without
    // noDiscovery gives both ports 30303 and no query.
    svc->method("nodeInfo", Arity::exactly(0), [weak, config](const Params&) -> RpcResult<json> {
        auto node = lockNode(weak);
        if (!node) return nodeGone();
        const std::string id = node->nodeId();
        const uint16_t port = listenPort(config.p2p.listenAddr);
        const uint16_t disc = config.p2p.noDiscovery ? 0 : port;
        std::string enode = "enode://" + id + "@[::]:" + std::to_string(port);
        if (disc != port) enode += "?discport=" + std::to_string(disc);
        return json{{"id", id},
                    {"name", config.clientVersion()},
                    {"enode", enode},
                    {"ip", "::"},
                    {"ports", {{"discovery", disc}, {"listener", port}}},
                    {"listenAddr", "[::]:" + std::to_string(port)},
                    {"protocols", json::object()}};
    });
    return svc;
}

// VmRSS and friends of /proc/self/status, in bytes.
json processMemory() {
    json out = json::object();
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::pair<const char*, const char*> fields[] = {
        {"VmRSS:", "residentBytes"},
        {"VmHWM:", "peakResidentBytes"},
        {"VmSize:", "virtualBytes"},
        {"Threads:", "threads"},
    };
    // Each line is matched by its prefix, then read as a number followed by an optional unit.
    // "VmRSS:   1234 kB" becomes residentBytes 1263616; Threads has no unit and is taken as it is.
    // An unreadable file leaves only the heap fields.
    while (std::getline(in, line)) {
        for (const auto& [key, name] : fields) {
            if (line.rfind(key, 0) != 0) continue;
            std::istringstream v(line.substr(std::strlen(key)));
            uint64_t n = 0;
            std::string unit;
            v >> n >> unit;
            out[name] = unit == "kB" ? n * 1024 : n;
        }
    }
    const struct mallinfo2 mi = ::mallinfo2();
    // In-use heap counts allocated arena bytes plus bytes in separately mmapped blocks, which
    // uordblks does not include.
    out["heapInUseBytes"] = static_cast<uint64_t>(mi.uordblks + mi.hblkhd);
    out["heapFreeBytes"] = static_cast<uint64_t>(mi.fordblks);
    out["heapArenaBytes"] = static_cast<uint64_t>(mi.arena);
    out["heapMappedBytes"] = static_cast<uint64_t>(mi.hblkhd);
    return out;
}

// One line per thread of the process: id, name and scheduler state.
std::string threadList() {
    namespace fs = std::filesystem;
    std::vector<std::pair<long, std::string>> lines;
    std::error_code ec;
    // The error_code overload turns an unreadable task directory into an empty list instead of an
    // exception.
    for (const auto& e : fs::directory_iterator("/proc/self/task", ec)) {
        const std::string tid = e.path().filename().string();
        std::string name, stat, state = "?";
        std::ifstream(e.path() / "comm") >> name;
        std::getline(std::ifstream(e.path() / "stat"), stat);
        // The state letter sits two characters after the last ')', because the thread name inside
        // the parentheses may itself contain ')'. "123 (worker) S ..." gives "S"; a thread that
        // vanished mid-scan keeps "?".
        if (auto rp = stat.rfind(')'); rp != std::string::npos && rp + 2 < stat.size())
            state = stat.substr(rp + 2, 1);
        lines.emplace_back(std::strtol(tid.c_str(), nullptr, 10),
                           "thread " + tid + " [" + name + "] state " + state + "\n");
    }
    // Pairs sort by numeric id first, so thread 9 comes before thread 10.
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (auto& [tid, l] : lines) out += l;
    return out;
}

std::shared_ptr<rpc::Service> debugPrivate(std::shared_ptr<DebugLogSettings> settings) {
    auto svc = std::make_shared<rpc::Service>();
    svc->method("verbosity", Arity::exactly(1), [settings](const Params& p) -> RpcResult<json> {
        auto level = p.get<int>(0);
        if (!level) return level.error();
        // Any integer is stored as given; no range is enforced here.
        settings->setVerbosity(*level);
        return nullptr;
    });
    svc->method("vmodule", Arity::exactly(1), [settings](const Params& p) -> RpcResult<json> {
        auto spec = p.get<std::string>(0);
        if (!spec) return spec.error();
        if (auto s = settings->setVmodule(*spec); !s)
            return RpcError::serverError(s.error().text());
        return nullptr;
    });
    svc->method("backtraceAt", Arity::exactly(1), [settings](const Params& p) -> RpcResult<json> {
        auto loc = p.get<std::string>(0);
        if (!loc) return loc.error();
        if (auto s = settings->setBacktraceAt(*loc); !s)
            return RpcError::serverError(s.error().text());
        return nullptr;
    });
    svc->method("memStats", Arity::exactly(0),
                [](const Params&) -> RpcResult<json> { return processMemory(); });
    svc->method("stacks", Arity::exactly(0),
                [](const Params&) -> RpcResult<json> { return threadList(); });

    // The runtime's profilers and tracers have no counterpart in this build.
    struct Unavailable {
        const char* name;
        Arity arity;
        const char* what;
    };
    // Each name is still registered with an arity, and every call answers a server error whose
    // text is built once per entry.
    const Unavailable unavailable[] = {
        {"gcStats", Arity::exactly(0), "garbage collector statistics"},
        {"setBlockProfileRate", Arity::exactly(1), "block profiling"},
        {"blockProfile", Arity::exactly(2), "block profiling"},
        {"writeBlockProfile", Arity::exactly(1), "block profiling"},
        {"cpuProfile", Arity::exactly(2), "CPU profiling"},
        {"startCPUProfile", Arity::exactly(1), "CPU profiling"},
        {"stopCPUProfile", Arity::exactly(0), "CPU profiling"},
        {"writeMemProfile", Arity::exactly(1), "heap profiling"},
        {"goTrace", Arity::exactly(2), "execution tracing"},
        {"startGoTrace", Arity::exactly(1), "execution tracing"},
        {"stopGoTrace", Arity::exactly(0), "execution tracing"},
    };
    for (const auto& u : unavailable) {
        std::string text = std::string(u.what) + " is not available in this build";
        svc->method(u.name, u.arity, [text](const Params&) -> RpcResult<json> {
            return RpcError::serverError(text);
        });
    }
    return svc;
}

namespace {

// Picks the unit by magnitude with three decimals: 999 gives "999ns", 1500 gives "1.500µs", and
// 2500000000 gives "2.500s".
std::string readableDuration(uint64_t ns) {
    char buf[32];
    if (ns < 1000)
        std::snprintf(buf, sizeof buf, "%lluns", static_cast<unsigned long long>(ns));
    else if (ns < 1000000)
        std::snprintf(buf, sizeof buf, "%.3fµs", static_cast<double>(ns) / 1e3);
    else if (ns < 1000000000)
        std::snprintf(buf, sizeof buf, "%.3fms", static_cast<double>(ns) / 1e6);
    else
        std::snprintf(buf, sizeof buf, "%.3fs", static_cast<double>(ns) / 1e9);
    return buf;
}

}  // namespace

json metricsJson(bool raw) {
    json out = json::object();
    // A name is split at each '/' into nested objects: "rpc/duration/web3_sha3" lands at
    // out["rpc"]["duration"]["web3_sha3"].
    for (const auto& m : brivane::metrics::snapshot()) {
        json* node = &out;
        size_t start = 0;
        for (size_t slash; (slash = m.name.find('/', start)) != std::string::npos;
             start = slash + 1) {
            json& child = (*node)[m.name.substr(start, slash - start)];
            // A non-object found at an inner segment is replaced by an object. When one name is a
            // segment prefix of another, whichever is visited later decides what that key holds.
            if (!child.is_object()) child = json::object();
            node = &child;
        }
        json& leaf = (*node)[m.name.substr(start)];
        if (!m.isTimer) {
            leaf = m.count;
            continue;
        }
        // Integer mean with a zero count guarded: total 9 over count 2 gives 4, and count 0 gives
        // 0.
        const uint64_t mean = m.count ? m.totalNs / m.count : 0;
        if (raw)
            leaf = {{"count", m.count}, {"total", m.totalNs}, {"mean", mean}, {"max", m.maxNs}};
        else
            leaf = {{"count", m.count},
                    {"total", readableDuration(m.totalNs)},
                    {"mean", readableDuration(mean)},
                    {"max", readableDuration(m.maxNs)}};
    }
    return out;
}

std::shared_ptr<rpc::Service> debugPublic() {
    auto svc = std::make_shared<rpc::Service>();
    // The process's metrics (common/metrics.hpp), nested by the segments of their names.
    // Counters are numbers; timers are {count, total, mean, max}, in nanoseconds when raw, else
    // as readable durations.
    svc->method("metrics", Arity::exactly(1), [](const Params& p) -> RpcResult<json> {
        // The argument is required and must be a boolean.
        auto raw = p.get<bool>(0);
        if (!raw) return raw.error();
        return metricsJson(*raw);
    });
    return svc;
}

std::shared_ptr<rpc::Service> web3(const Config& config) {
    auto svc = std::make_shared<rpc::Service>();
    svc->method("clientVersion", Arity::exactly(0),
                [v = config.clientVersion()](const Params&) -> RpcResult<json> { return v; });
    svc->method("sha3", Arity::exactly(1), [](const Params& p) -> RpcResult<json> {
        auto text = p.get<std::string>(0);
        if (!text) return text.error();
        // The prefix is checked before decoding, so a bare hex text is reported as missing its
        // prefix. Both failures are invalid-params errors, not server errors.
        if (!brivane::hex::hasPrefix(*text))
            return Params::invalidArgument(0, "hex string without 0x prefix");
        auto bytes = fromHex(*text);
        if (!bytes) return Params::invalidArgument(0, bytes.error().text());
        return keccak256(BytesView(bytes->data(), bytes->size())).hex();
    });
    return svc;
}

}  // namespace

// The admin and debug namespaces each appear twice, split by the public flag, so an endpoint that
// serves only public entries still gets datadir, nodeInfo, peers and metrics. Each call makes a
// fresh DebugLogSettings, shared only by the entries of the list it returns.
std::vector<rpc::ApiEntry> nodeApis(std::weak_ptr<Node> node, const Config& config) {
    auto settings = std::make_shared<DebugLogSettings>();
    return {
        {"admin", "1.0", adminPrivate(node), false},
        {"admin", "1.0", adminPublic(node, config), true},
        {"debug", "1.0", debugPrivate(settings), false},
        {"debug", "1.0", debugPublic(), true},
        {"web3", "1.0", web3(config), true},
    };
}

std::string joinList(const std::vector<std::string>& items) {
    std::string out;
    // Joins with a bare comma: {"a","b"} gives "a,b", and an empty list gives empty text.
    for (const auto& i : items) out += (out.empty() ? "" : ",") + i;
    return out;
}

void DebugLogSettings::setVerbosity(int level) {
    std::lock_guard lock(mu_);
    verbosity_ = level;
}

Status DebugLogSettings::setVmodule(const std::string& spec) {
    for (const auto& rule : splitList(spec)) {
        auto eq = rule.find('=');
        int level = 0;
        if (eq == std::string::npos || eq == 0 ||
            std::from_chars(rule.data() + eq + 1, rule.data() + rule.size(), level).ptr !=
                rule.data() + rule.size() ||
            eq + 1 == rule.size())
            return Error("expect comma-separated list of filename=N");
    }
    std::lock_guard lock(mu_);
    // The original text is stored, not the trimmed rules.
    vmodule_ = spec;
    return {};
}

Status DebugLogSettings::setBacktraceAt(const std::string& location) {
    if (!location.empty()) {
        auto colon = location.rfind(':');
        unsigned line = 0;
        // The line number follows the last colon and must be an unsigned integer filling the rest.
        // "block.go:271" passes; "block.go", ":5" and "f:" fail, the last for the same empty-range
        // reason as in setVmodule.
        if (colon == std::string::npos || colon == 0 ||
            std::from_chars(location.data() + colon + 1, location.data() + location.size(), line)
                    .ptr != location.data() + location.size() ||
            colon + 1 == location.size())
            return Error("expect file:line");
    }
    std::lock_guard lock(mu_);
    backtraceAt_ = location;
    return {};
}

int DebugLogSettings::verbosity() const {
    std::lock_guard lock(mu_);
    return verbosity_;
}
std::string DebugLogSettings::vmodule() const {
    std::lock_guard lock(mu_);
    return vmodule_;
}
std::string DebugLogSettings::backtraceAt() const {
    std::lock_guard lock(mu_);
    return backtraceAt_;
}

// Only the form is checked; the host is not resolved. Port 0 is allowed.
Status checkEnodeURL(const std::string& url) {
    constexpr std::string_view scheme = "enode://";
    if (url.rfind(scheme, 0) != 0) return Error("invalid enode: missing enode:// scheme");
    std::string_view rest = std::string_view(url).substr(scheme.size());
    auto at = rest.find('@');
    if (at == std::string_view::npos) return Error("invalid enode: does not contain node ID");
    std::string_view id = rest.substr(0, at);
    if (id.size() != 128 ||
        !std::all_of(id.begin(), id.end(), [](char c) { return std::isxdigit(uint8_t(c)); }))
        return Error("invalid enode: node ID must be 128 hexadecimal digits");
    std::string_view hostPort = rest.substr(at + 1);
    std::string_view query;
    // The query is split off first, so the host:port check never sees it.
    if (auto q = hostPort.find('?'); q != std::string_view::npos) {
        query = hostPort.substr(q + 1);
        hostPort = hostPort.substr(0, q);
    }
    // The last colon is used, so a bracketed IPv6 host such as "[::1]:30303" works; a colon at
    // position 0 means an empty host.
    auto colon = hostPort.rfind(':');
    uint16_t port = 0;
    if (colon == std::string_view::npos || colon == 0 ||
        !parsePort(hostPort.substr(colon + 1), port))
        return Error("invalid enode: invalid host:port");
    if (!query.empty()) {
        // Only a single discport key is accepted, and its whole value must be a port:
        // "?discport=x" and "?foo=1" are refused.
        if (query.rfind("discport=", 0) != 0 ||
            !parsePort(query.substr(std::string_view("discport=").size()), port))
            return Error("invalid enode: invalid discovery port");
    }
    return {};
}

}  // namespace ethlib::node
