// devengine: a development stand-in for the consensus engine. See the help text.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include "cmd/utils/console.hpp"
#include "common/signal.hpp"
#include "log/root.hpp"
#include "ovix/types/protobuf_log.hpp"
#include "tools/devengine/devchain.hpp"
#include "tools/devengine/duration.hpp"
#include "tools/devengine/engine.hpp"
#include "tools/devengine/http_server.hpp"
#include "tools/devengine/ovix_client.hpp"

namespace {

// Shown by CLI11 as the program's help text.
constexpr const char* kDescription =
    "devengine: a development tool, NOT a consensus engine.\n"
    "\n"
    "It plays the consensus engine's part for one brivane node on one machine, for development\n"
    "and tests: it connects to the node's OVIX address, sends Info (and InitChain on a new\n"
    "chain), checks every transaction submitted to its RPC endpoint with CheckTx, keeps the\n"
    "admitted ones in a mempool in arrival order, and makes blocks of them (BeginBlock,\n"
    "DeliverTx, EndBlock, Commit), then checks the rest of the mempool again. By default a block\n"
    "is made as soon as transactions wait (after --gather_window, so that transactions sent\n"
    "together share a block) and none while the mempool is empty; --block_interval makes one at\n"
    "every interval instead, empty or not.\n"
    "It decides every block alone: no peers, no votes, no fault tolerance, and nothing of its own\n"
    "survives a restart. Never use it to run a network.\n"
    "\n"
    "RPC endpoint (--ostrel_addr; the node's --ostrel_addr points here), HTTP form posts or URI\n"
    "queries answered with {\"jsonrpc\",\"id\",\"result\",\"error\"}:\n"
    "  /status                          height, hashes, time and mempool size\n"
    "  /broadcast_tx_sync?tx=0x...      CheckTx, into the mempool when admitted\n"
    "  /broadcast_tx_commit?tx=0x...    as above, then wait for the block that delivers it\n"
    "  /num_unconfirmed_txs             the mempool's size\n"
    "A raw transaction may also be posted as the body with Content-Type application/octet-stream.\n"
    "\n"
    "`devengine init-devchain --dir D` writes the files of a local development chain once: a\n"
    "genesis (every fork from block 0, chain id 1337) funding ten accounts with 10,000 ether\n"
    "each, derived from a mnemonic (by default the publicly known test mnemonic, so their keys\n"
    "are public; kept in D/mnemonic) along m/44'/60'/0'/0/i. With --generated_key it funds one\n"
    "account whose private key is made on the spot instead, kept in D/dev.key (mode 0600) and\n"
    "printed only then. `devengine devchain-summary --dir D` prints the chain id and the\n"
    "accounts of the chain in D.";

}  // namespace

int main(int argc, char** argv) {
    using namespace brivane;
    ignoreBrokenPipe();
    ovix::routeProtobufLogs();
    CLI::App app(kDescription, "devengine");
    // The durations are kept as strings and parsed later with parseDuration, so each bad value can
    // be reported with the option that carried it.
    std::string ovixAddr = "tcp://127.0.0.1:46658";
    std::string rpcAddr = "tcp://localhost:46657";
    // "0" selects blocks on demand. The log line further down checks exactly this, printing "on
    // demand" when the parsed interval's count is 0.
    std::string interval = "0";
    std::string gatherWindow = "50ms";
    std::string connectTimeout = "30s";
    // Filled in two ways: chainId and maxTxsPerBlock directly by their options, the two block
    // timings after parsing.
    devengine::EngineConfig config;
    int verbosity = 3;
    app.add_option("--ovix_addr", ovixAddr, "The node's OVIX address (its --ovix_laddr)")
        ->capture_default_str();
    app.add_option("--ostrel_addr", rpcAddr,
                   "Where this engine's RPC endpoint listens, tcp://host:port (port 0: any free "
                   "port, logged) or unix:///path (the node's --ostrel_addr)")
        ->capture_default_str();
    app.add_option("--block_interval", interval,
                   "Time between blocks (e.g. 1s, 500ms, 2.5s); 0: a block when transactions wait")
        ->capture_default_str();
    app.add_option(
           "--gather_window", gatherWindow,
           "Without --block_interval: how long to wait for more transactions before a block")
        ->capture_default_str();
    app.add_option("--chain_id", config.chainId, "The engine's chain id in block headers")
        ->capture_default_str();
    app.add_option("--max_block_txs", config.maxTxsPerBlock, "Most transactions in one block")
        ->capture_default_str();
    app.add_option("--connect_timeout", connectTimeout,
                   "How long to wait for the node's OVIX server at start")
        ->capture_default_str();
    app.add_option("--verbosity", verbosity, "Logging verbosity: 0=silent ... 5=debug")
        ->capture_default_str();
    CLI::App* initDev = app.add_subcommand(
        "init-devchain", "Write a development genesis with funded accounts (once)");
    // Both subcommands bind --dir to this one variable, so its default applies to each.
    std::string devDir = ".devchain";
    uint64_t devChainId = devengine::kDevChainId;
    // Kept as text because a uint256 is parsed only after CLI11 has run. Turning the default into
    // a string lets the help show it.
    std::string devBalance = devengine::defaultDevBalance().toString();
    std::string mnemonic(devengine::kDevMnemonic);
    size_t accountCount = devengine::kDevAccountCount;
    // With this flag set, --mnemonic and --accounts are ignored and a single account is funded.
    bool generatedKey = false;
    initDev->add_option("--dir", devDir, "Directory for the chain's files")->capture_default_str();
    initDev->add_option("--eth_chain_id", devChainId, "The Ethereum chain id of the genesis")
        ->capture_default_str();
    initDev->add_option("--balance", devBalance, "Wei given to each account")
        ->capture_default_str();
    initDev->add_option("--mnemonic", mnemonic, "The phrase the accounts are derived from")
        ->capture_default_str();
    initDev->add_option("--accounts", accountCount, "How many accounts to fund")
        ->capture_default_str();
    initDev->add_flag("--generated_key", generatedKey,
                      "Fund one account with a new random key instead (printed once)");
    CLI::App* summary =
        app.add_subcommand("devchain-summary", "Print the chain id and accounts of a devchain");
    summary->add_option("--dir", devDir, "Directory of the chain's files")->capture_default_str();
    // Returns from main on a parse error or after printing --help.
    CLI11_PARSE(app, argc, argv);

    // Both subcommands only touch files and return here. They never connect to a node, so the
    // engine options above have no effect on them.
    if (*initDev) {
        auto balance = ethlib::uint256::fromString(devBalance);
        if (!balance) {
            std::cerr << "invalid --balance " << devBalance << "\n";
            return 1;
        }
        // Only the generated-key path is given std::cout, the stream the new key is printed to.
        auto files = generatedKey ? devengine::initDevChain(devDir, devChainId, *balance, std::cout)
                                  : devengine::initDevChainFromMnemonic(
                                        devDir, devChainId, mnemonic, accountCount, *balance);
        if (!files) {
            std::cerr << "devengine: " << files.error().text() << "\n";
            return 1;
        }
        return 0;
    }
    if (*summary) {
        auto info = devengine::readDevChain(devDir);
        if (!info) {
            std::cerr << "devengine: " << info.error().text() << "\n";
            return 1;
        }
        devengine::printDevChainSummary(*info, std::cout);
        return 0;
    }

    auto blockInterval = devengine::parseDuration(interval);
    auto gather = devengine::parseDuration(gatherWindow);
    // The connect timeout is parsed but never stored in config; its only use is the dial below.
    auto waitConnect = devengine::parseDuration(connectTimeout);
    if (!blockInterval) {
        std::cerr << "invalid --block_interval " << interval << "\n";
        return 1;
    }
    if (!gather) {
        std::cerr << "invalid --gather_window " << gatherWindow << "\n";
        return 1;
    }
    if (!waitConnect) {
        std::cerr << "invalid --connect_timeout " << connectTimeout << "\n";
        return 1;
    }
    config.blockInterval = *blockInterval;
    config.gatherWindow = *gather;

    // Logging is set up only on the serving path, after the subcommands have returned.
    utils::glogger()->setVerbosity(verbosity);
    log::setRootHandler(utils::glogger());
    // SIGINT and SIGTERM are polled in the loop below instead of being handled by the default
    // action, so a stop runs the orderly shutdown at the end.
    auto signals = notifySignals({SIGINT, SIGTERM});

    log::info("Connecting to the node", "ovix", ovixAddr);
    // Retries every 100 ms until the timeout runs out. A node that starts a little after the
    // engine is still reached.
    auto client = devengine::OvixClient::dial(ovixAddr, *waitConnect);
    if (!client) {
        std::cerr << "devengine: " << client.error().text() << "\n";
        return 1;
    }
    // Shared because the engine is given it, and main still has to call close on it at the end.
    std::shared_ptr<devengine::OvixClient> ovix = std::move(*client);
    devengine::Engine engine(ovix, config);
    // The RPC endpoint opens only after the handshake succeeds. A node that refuses Info or
    // InitChain ends the run with status 1 before anything listens.
    if (Status s = engine.handshake(); !s) {
        std::cerr << "devengine: handshake: " << s.error().text() << "\n";
        return 1;
    }
    devengine::RpcHandler handler(engine, config.chainId);
    // Uses the server's default of two worker threads.
    devengine::HttpServer server(rpcAddr, handler);
    if (Status s = server.start(); !s) {
        std::cerr << "devengine: " << s.error().text() << "\n";
        return 1;
    }
    // Logging the port is what reveals the chosen port when --ostrel_addr asks for port 0.
    log::info("Serving the engine RPC endpoint", "addr", rpcAddr, "port", server.port(), "blocks",
              config.blockInterval.count() > 0 ? "every " + interval : std::string("on demand"));
    // Block making starts only once the endpoint is serving.
    engine.start();

    int status = 0;
    // Wakes every 200 ms to check both for a stop signal and for an engine that failed on its own.
    // The latter makes the exit status 1.
    for (;;) {
        if (auto sig = signals->waitFor(std::chrono::milliseconds(200))) {
            log::info("Stopping", "signal", signalName(*sig));
            break;
        }
        if (engine.failure()) {
            status = 1;
            break;
        }
    }
    // Stops the engine first, then the server, which closes connections and joins its threads.
    // Last comes the OVIX connection: close only shuts the socket down, and ~OvixClient closes the
    // descriptor.
    engine.stop();
    server.stop();
    ovix->close();
    return status;
}
