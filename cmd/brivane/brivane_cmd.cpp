// The default action: the start-up sequence of the node.
#include <cstdio>
#include <memory>
#include <string>

#include "app/brivane_application.hpp"
#include "cmd/brivane/accounts.hpp"
#include "cmd/brivane/commands.hpp"
#include "cmd/brivane/inproc_client.hpp"
#include "cmd/utils/full_node.hpp"
#include "cmd/utils/proxy_logger.hpp"
#include "common/fatal.hpp"
#include "common/signal.hpp"
#include "ethereum/backend.hpp"
#include "ethlib/node/chain_state_reader.hpp"
#include "ethlib/node/interrupt.hpp"
#include "ovix/server/server.hpp"

namespace brivane::cmd {
namespace {

// The plain error exit of start-up: the error's text on standard output, status 1.
[[noreturn]] void exitWithError(const Error& err) {
    std::string line = err.text() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    exitProcess(1);
}

}  // namespace

// Starts the node container (its services and JSON-RPC endpoints, and the interrupt watcher),
// unlocks the --unlock accounts and starts the wallet-event task.
void startNode(const utils::Context& ctx, const std::shared_ptr<ethlib::node::Node>& node) {
    if (auto s = ethlib::node::StartNode(node); !s)
        Fatalf("Error starting protocol stack: {}", s.error().text());
    std::weak_ptr<ethlib::node::Node> weak = node;
    AttachSelf attach = [weak]() -> Result<std::shared_ptr<ethlib::accounts::ChainStateReader>> {
        auto n = weak.lock();
        if (!n) return Error(std::string(ethlib::node::kErrNodeStopped));
        auto client = n->Attach();
        if (!client) return client.error();
        return std::shared_ptr<ethlib::accounts::ChainStateReader>(
            std::make_shared<ethlib::node::ClientChainStateReader>(std::move(*client)));
    };
    startAccounts(ctx, node->AccountManager(), std::move(attach));
}

void brivaneCmd(const utils::Context& ctx) {
    // The node container with the Backend service registered, then started.
    std::shared_ptr<ethlib::node::Node> node = utils::MakeFullNode(ctx);
    startNode(ctx, node);

    const std::string& address = ctx.string(utils::OVIXAddrFlag);
    const std::string& transport = ctx.string(utils::OVIXProtocolFlag);

    auto backend = node->Service<ethereum::Backend>();
    if (!backend) Fatalf("ethereum backend service not running: {}", backend.error().text());
    auto client = node->Attach();
    if (!client) Fatalf("Failed to attach to the inproc brivane: {}", client.error().text());

    // The chain application on the backend, with the first block work state on the stored head,
    // Query answered through the in-process client, and no validator strategy.
    auto application = app::NewBrivaneApplication(
        *backend, std::make_shared<InProcRpcClient>(std::move(*client)), nullptr);
    if (!application) exitWithError(application.error());

    Result<std::unique_ptr<Service>> made = ovix::NewServer(address, transport, *application);
    if (!made) exitWithError(made.error());
    std::shared_ptr<Service> server = std::move(*made);
    server->SetLogger(
        std::make_shared<utils::ostrelEthereumProxyLogger>()->with("module", "ovix-server"));
    if (Result<bool> started = server->Start(); !started) exitWithError(started.error());

    // The signal stops the OVIX server; the node container is stopped by its own interrupt
    // watcher. The chain database needs no closing for what it has written (every block is one
    // completed LevelDB write).
    TrapSignal([server] { server->Stop(); });
}

}  // namespace brivane::cmd
