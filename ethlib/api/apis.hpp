#pragma once
// The Ethereum service's JSON-RPC entries, in the order a node registers them:
//
//   eth (general), eth (block chain), eth (transaction pool), txpool, debug (public: chain
//   inspection), debug (private: chain database), eth (accounts), personal (private), eth (node),
//   eth (sync status), eth (filters), admin (private: chain files), debug (public: state dump),
//   debug (private: tracing), net
//
// This library does no mining, so the list has neither the miner namespace nor the eth mining
// methods (eth_mining, eth_getWork, eth_submitWork, eth_submitHashrate); and it has no
// proof-of-authority engine, whose clique entry would follow personal. The net entry answers
// for a node without peers (listening, no peers, the configured network id); a backend may put
// a service of its own in its place.
//
// How a node's Ethereum service offers them (the node container registers its own admin, debug
// and web3 entries first):
//
//   NodeBackend::Parts parts{chain, pool, bus};
//   parts.pending = [&work] { return work.Pending(); };
//   parts.accounts = std::make_shared<KeyStoreAccounts>(accountManager);
//   parts.config = {networkId, gasPrice, gpoBlocks, gpoPercentile, ...};
//   auto ctx = ApiContext::make(std::make_shared<NodeBackend>(std::move(parts)));
//   std::vector<rpc::ApiEntry> entries = ethereumApis(ctx);
//   ...
//   ctx->stop();   // when the service stops, before the chain, pool and bus go away

#include <cstdint>
#include <memory>
#include <vector>

#include "ethlib/api/api_context.hpp"
#include "ethlib/rpc/service.hpp"

namespace ethlib::api {

std::vector<rpc::ApiEntry> ethereumApis(const std::shared_ptr<ApiContext>& ctx);

// The net namespace of a node without peers: net_listening true, net_peerCount "0x0",
// net_version the network id in decimal.
std::shared_ptr<rpc::Service> netService(uint64_t networkId);

}  // namespace ethlib::api
