/*
 * Builds the node's identity string from its name, an optional user tag and a version, plus the
 * OS, CPU and compiler of the build. It serves that string, together with Keccak-256 hashing, as
 * the web3 RPC methods.
 */
#include "ethlib/api/web3_api.hpp"

#include "ethlib/api/arg_reader.hpp"
#include "ethlib/base/keccak.hpp"

namespace ethlib::api {

namespace {

constexpr const char* osName() {
#if defined(__linux__)
    return "linux";
#elif defined(__APPLE__)
    return "darwin";
#elif defined(_WIN32)
    return "windows";
#else
    return "unknown";
#endif
}

constexpr const char* archName() {
#if defined(__x86_64__) || defined(_M_X64)
    return "amd64";
#elif defined(__aarch64__)
    return "arm64";
#elif defined(__i386__)
    return "386";
#else
    return "unknown";
#endif
}

// Clang is tested first because it also defines __GNUC__, which would otherwise report it as gcc.
std::string compilerName() {
#if defined(__clang__)
    return "clang" + std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__) + "." +
           std::to_string(__clang_patchlevel__);
#elif defined(__GNUC__)
    return "gcc" + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
           std::to_string(__GNUC_PATCHLEVEL__);
#else
    return "cxx";
#endif
}

}  // namespace

std::string clientVersion(std::string_view name, std::string_view userIdent,
                          std::string_view version) {
    std::string out(name);
    // Empty parts are dropped along with their slash. For example, name "brivane", no user tag and
    // version "0.3.0" on x86-64 Linux with gcc 12.2.0 gives
    // "brivane/v0.3.0/linux-amd64/gcc12.2.0".
    if (!userIdent.empty()) out += "/" + std::string(userIdent);
    if (!version.empty()) out += "/v" + std::string(version);
    out += "/" + std::string(osName()) + "-" + archName() + "/" + compilerName();
    return out;
}

std::shared_ptr<rpc::Service> web3Service(std::string version) {
    auto s = std::make_shared<rpc::Service>();
    s->method("clientVersion", rpc::Arity::exactly(0),
              [version](const rpc::Params&) -> rpc::RpcResult<json> { return version; });
    s->method("sha3", rpc::Arity::exactly(1), [](const rpc::Params& p) -> rpc::RpcResult<json> {
        ArgReader a(p);
        auto data = a.req(0, decodeData);
        // A missing or undecodable argument returns the reader's error before data is
        // dereferenced.
        if (!a.ok()) return a.error();
        return keccak256(*data).hex();
    });
    return s;
}

}  // namespace ethlib::api
