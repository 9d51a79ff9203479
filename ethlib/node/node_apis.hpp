#pragma once
// The node container's own JSON-RPC entries, registered ahead of every service's (the library's
// node entries, ethlib/api/apis.hpp): admin (private: peers and endpoints, public: node
// information), debug (private: process diagnostics, public: metrics), web3. The node supplies
// what they tell (name, data directory, identity, peer-to-peer settings) and the control of its
// HTTP and WebSocket endpoints (admin_startRPC, admin_stopRPC, admin_startWS, admin_stopWS).
//
// The hooks reach the node through a weak reference: a call arriving while the node goes away
// answers "node not started".

#include <memory>
#include <vector>

#include "ethlib/node/config.hpp"
#include "ethlib/rpc/service.hpp"

namespace ethlib::node {

class Node;

std::vector<rpc::ApiEntry> nodeApis(std::weak_ptr<Node> node, const Config& config,
                                    const std::string& nodeId);

// "a,b" of a list (for log lines).
std::string joinList(const std::vector<std::string>& items);

}  // namespace ethlib::node
