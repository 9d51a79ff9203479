#pragma once
// The node assembly: the command line turned into a configured, not yet started, node container
// with one service registered, the Ethereum Backend.
//
// From the library's default node and Ethereum settings, the program imposes what makes the node
// an execution engine behind the consensus engine: the name "brivane", the eth API on HTTP and
// WebSocket, the IPC endpoint, no peers and no discovery, no proof-of-work checks. The options
// then change what they reach (setNodeConfig, setEthConfig).

#include <memory>
#include <string>
#include <utility>

#include "cmd/utils/context.hpp"
#include "common/result.hpp"
#include "ethereum/eth_config.hpp"
#include "ethlib/node/config.hpp"
#include "ethlib/node/node.hpp"

namespace brivane::utils {

// The combined configuration of one run. MakeFullNode keeps it on the heap; the registered
// Backend constructor reads its Eth part when the node starts.
struct fullNodeConfig {
    ethereum::EthConfig Eth;
    ethlib::node::Config Node;
    struct {
        std::string URL;  // statistics reporting service; nothing sets it
    } Ethstats;
};

// The library's default node settings with the program's own values: Name "brivane", the eth
// module appended to HTTPModules and WSModules, and the IPC endpoint's fixed name.
ethlib::node::Config defaultNodeConfig();

// The node options: --datadir, --keystore, --nousb, --ipcdisable, --rpc with --rpcaddr,
// --rpcport, --rpccorsdomain, --rpcapi, --ws with --wsaddr, --wsport, --wsorigins, --wsapi.
// Errors: a port outside 0..65535.
Status setNodeConfig(const Context& ctx, ethlib::node::Config& cfg);

// The Ethereum options: --cache, --gasprice, --vmdebug, --gpoblocks, --gpopercentile,
// --trie-cache-gens (read, see the definition), and DatabaseHandles 1024.
void setEthConfig(const Context& ctx, ethereum::EthConfig& cfg);

// The settings and the node container made from them. Fatal stop "Failed to create the protocol
// stack: %v" when the container cannot be made.
std::pair<std::shared_ptr<ethlib::node::Node>, std::shared_ptr<fullNodeConfig>> makeConfigNode(
    const Context& ctx);

// makeConfigNode, and the Backend constructor registered with the consensus engine's RPC address
// (--ostrel_addr). Fatal stop "Failed to register the OVIX application service: %v".
std::shared_ptr<ethlib::node::Node> MakeFullNode(const Context& ctx);

// Splits a comma-separated option value and trims white space from each element (empty
// elements stay).
std::vector<std::string> splitAndTrim(std::string_view text);

}  // namespace brivane::utils
