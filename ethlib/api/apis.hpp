#pragma once
// The lists of JSON-RPC entries a node registers, in their order.
//
// The node container's own entries (nodeApis):
//   admin (private: peers and endpoints), admin (public: node information),
//   debug (private: process diagnostics), debug (public: node metrics), web3 (public)
//
// The Ethereum service's entries (ethereumApis):
//   eth (general), eth (block chain), eth (transaction pool), txpool, debug (public: chain
//   inspection), debug (private: chain database), eth (accounts), personal (private), eth (node),
//   eth (sync status), eth (filters), admin (private: chain files), debug (public: state dump),
//   debug (private: tracing), net
// This library does no mining, so its list has neither the miner namespace nor the eth mining
// methods (eth_mining, eth_getWork, eth_submitWork, eth_submitHashrate), and it has no
// proof-of-authority engine whose clique namespace would follow personal.
//
// The backend narrows the Ethereum service's list (backendApis): the net entry gets a
// NetRPCService with the configured network id, and any miner entry or mining service is left
// out.
//
// How a node puts them together:
//
//   auto ctx = ApiContext::make(std::make_shared<NodeBackend>(parts));
//   std::vector<rpc::ApiEntry> all = nodeApis(nodeConfig);
//   for (auto& e : backendApis(ethereumApis(ctx), networkId)) all.push_back(e);
//   server.registerApis(all, modules);   // each endpoint with its module list

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ethlib/api/admin_api.hpp"
#include "ethlib/api/api_context.hpp"
#include "ethlib/api/debug_api.hpp"
#include "ethlib/rpc/service.hpp"

namespace ethlib::api {

std::vector<rpc::ApiEntry> ethereumApis(const std::shared_ptr<ApiContext>& ctx);

struct NodeApiConfig {
    NodeInfo info;
    EndpointControl endpoints;
    std::string clientVersion;  // web3_clientVersion
    // The log filter that debug_verbosity and friends set (made when absent).
    std::shared_ptr<DiagnosticLogFilter> logFilter;
};
std::vector<rpc::ApiEntry> nodeApis(NodeApiConfig config);

// The Ethereum service's list as the node serves it (see above).
std::vector<rpc::ApiEntry> backendApis(const std::vector<rpc::ApiEntry>& library,
                                       uint64_t networkId);
// Whether an entry is a mining service: an eth entry that answers eth_getWork.
bool isMiningService(const rpc::ApiEntry& entry);

}  // namespace ethlib::api
