// The default action: the start-up sequence of the node.
#include <cstdio>
#include <memory>
#include <string>

#include "cmd/brivane/commands.hpp"
#include "cmd/utils/proxy_logger.hpp"
#include "common/fatal.hpp"
#include "common/signal.hpp"
#include "ovix/server/server.hpp"
#include "ovix/types/base_application.hpp"

namespace brivane::cmd {
namespace {

// The plain error exit of start-up: the error's text on standard output, status 1.
[[noreturn]] void exitWithError(const Error& err) {
    std::string line = err.text() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    exitProcess(1);
}

}  // namespace

void brivaneCmd(const utils::Context& ctx) {
    // Node assembly joins here: the node configuration and container with the Backend service
    // registered, then the node started and the --unlock accounts unlocked (fatal stops).

    const std::string& address = ctx.string(utils::OVIXAddrFlag);
    const std::string& transport = ctx.string(utils::OVIXProtocolFlag);

    // The chain application joins here: the running Backend looked up in the node, an
    // in-process JSON-RPC client attached (fatal stops), and the chain application made over
    // both (its error is a plain error exit). Until then the node serves the minimal
    // application, which answers every request with empty values and OK.
    auto application = std::make_shared<ovix::BaseApplication>();

    Result<std::unique_ptr<Service>> made = ovix::NewServer(address, transport, application);
    if (!made) exitWithError(made.error());
    std::shared_ptr<Service> server = std::move(*made);
    server->SetLogger(
        std::make_shared<utils::ostrelEthereumProxyLogger>()->with("module", "ovix-server"));
    if (Result<bool> started = server->Start(); !started) exitWithError(started.error());

    TrapSignal([server] { server->Stop(); });
}

}  // namespace brivane::cmd
