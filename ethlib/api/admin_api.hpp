#pragma once
// The admin namespace. Its methods come in three entries (apis.hpp):
//
//   node information (public, the node container's)  datadir, nodeInfo, peers ([]: the node runs
//                     no peer-to-peer protocols)
//   peers and endpoints (private, the node container's)  addPeer and removePeer (refused: no
//                     peer-to-peer networking), startRPC, startWS, stopRPC, stopWS (through the
//                     node container's hooks)
//   chain files (private, the Ethereum service's)  exportChain(file): the canonical blocks from
//                     the genesis to the head, RLP one after another; importChain (refused: the
//                     consensus engine delivers every block)

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ethlib/api/api_context.hpp"
#include "ethlib/rpc/service.hpp"

namespace ethlib::api {

// What the node container tells about itself.
struct NodeInfo {
    std::string name;     // the client version string (web3_api.hpp)
    std::string dataDir;  // empty: the node keeps nothing on disk
    std::string id;       // the node's identity (hex of its public key); may be empty
    std::string ip = "127.0.0.1";
    std::string listenAddr;
    uint16_t discoveryPort = 0;
    uint16_t listenerPort = 0;
    // The protocols' own information by protocol name (for example {"eth": ethProtocolInfo()}).
    std::function<json()> protocols;
};

// The node container's control of its HTTP and WebSocket endpoints. A missing hook makes the
// method answer that it is not supported in this build. Start hooks get the method's parameters
// (host, port, cors or origins, apis; each may be missing).
struct EndpointControl {
    std::function<Result<bool>(const json& params)> startHTTP;
    std::function<Result<bool>(const json& params)> startWS;
    std::function<Result<bool>()> stopHTTP;
    std::function<Result<bool>()> stopWS;
};

// {"network", "difficulty" (the head's total difficulty), "genesis", "config", "head"}.
json ethProtocolInfo(const Backend& backend);

std::shared_ptr<rpc::Service> adminNodeInfoService(NodeInfo info);
std::shared_ptr<rpc::Service> adminPeersService(EndpointControl endpoints);
std::shared_ptr<rpc::Service> adminChainFilesService(std::shared_ptr<ApiContext> ctx);

// Writes the canonical blocks [first, last] to `path` (created or truncated).
Status exportChain(const Backend& backend, const std::string& path, uint64_t first, uint64_t last);

}  // namespace ethlib::api
