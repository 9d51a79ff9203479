// The default action: the start-up sequence of the node.
#include <cstdio>
#include <memory>
#include <string>

#include "app/brivane_application.hpp"
#include "cmd/brivane/commands.hpp"
#include "cmd/utils/paths.hpp"
#include "cmd/utils/proxy_logger.hpp"
#include "common/fatal.hpp"
#include "common/signal.hpp"
#include "ethereum/backend.hpp"
#include "ovix/server/server.hpp"

namespace brivane::cmd {
namespace {

// The plain error exit of start-up: the error's text on standard output, status 1.
[[noreturn]] void exitWithError(const Error& err) {
    std::string line = err.text() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    exitProcess(1);
}

// Open files the chain database may use.
constexpr int kDatabaseHandles = 512;

}  // namespace

void brivaneCmd(const utils::Context& ctx) {
    // The node: the Ethereum backend on the chain database in <datadir>/brivane/chaindata, with
    // the main network's genesis written when the database has none. (The node container with
    // its JSON-RPC endpoints, the unlocking of --unlock accounts and the wallet events join here
    // with the node assembly.)
    const std::string dataDir = ctx.string(utils::DataDirFlag);
    if (dataDir.empty())
        Fatal("Cannot determine default data directory, please set manually (--datadir)");
    ethereum::BackendConfig config;
    config.instanceDir = utils::cleanPath(dataDir + "/brivane");
    config.databaseCache = static_cast<int>(ctx.integer(utils::CacheFlag));
    config.databaseHandles = kDatabaseHandles;
    config.enablePreimageRecording = ctx.boolean(utils::VMEnableDebugFlag);
    auto backend = ethereum::Backend::New(config);
    if (!backend) Fatalf("Error starting protocol stack: {}", backend.error().text());
    (void)(*backend)->Start();

    const std::string& address = ctx.string(utils::OVIXAddrFlag);
    const std::string& transport = ctx.string(utils::OVIXProtocolFlag);

    // The chain application on the backend, with the first block work state on the stored head.
    // No validator strategy; the in-process JSON-RPC client joins with the JSON-RPC API.
    auto application = app::NewBrivaneApplication(*backend, nullptr, nullptr);
    if (!application) exitWithError(application.error());

    Result<std::unique_ptr<Service>> made = ovix::NewServer(address, transport, *application);
    if (!made) exitWithError(made.error());
    std::shared_ptr<Service> server = std::move(*made);
    server->SetLogger(
        std::make_shared<utils::ostrelEthereumProxyLogger>()->with("module", "ovix-server"));
    if (Result<bool> started = server->Start(); !started) exitWithError(started.error());

    // The signal stops the OVIX server; the chain database needs no closing for what it has
    // written (every block is one completed LevelDB write).
    TrapSignal([server] { server->Stop(); });
}

}  // namespace brivane::cmd
