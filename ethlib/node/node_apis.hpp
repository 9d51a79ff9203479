#pragma once
// The node container's own JSON-RPC entries, registered ahead of every service's:
//
//   admin (private)  addPeer, removePeer, startRPC, startWS, stopRPC, stopWS
//   admin (public)   datadir, nodeInfo, peers
//   debug (private)  process diagnostics: verbosity, vmodule, backtraceAt (settings of a log
//                    filter of their own, not the console's), memStats, stacks, and the runtime
//                    profilers and tracers, which this build does not have (they answer an error)
//   debug (public)   metrics
//   web3 (public)    clientVersion, sha3
//
// The handlers reach the node through a weak reference: a call arriving while the node goes away
// answers "node not started".

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "ethlib/base/bytes.hpp"
#include "ethlib/node/config.hpp"
#include "ethlib/rpc/service.hpp"

namespace ethlib::node {

class Node;

std::vector<rpc::ApiEntry> nodeApis(std::weak_ptr<Node> node, const Config& config);

// "a, b" of a list (for log lines).
std::string joinList(const std::vector<std::string>& items);

// The settings that debug_verbosity, debug_vmodule and debug_backtraceAt change. They belong to
// a log filter of the debug namespace; the console log keeps its own verbosity.
class DebugLogSettings {
  public:
    void setVerbosity(int level);
    // A comma-separated list of <pattern>=<level>; the empty text clears it.
    Status setVmodule(const std::string& spec);
    // <file>:<line>, or empty to switch it off.
    Status setBacktraceAt(const std::string& location);

    int verbosity() const;
    std::string vmodule() const;
    std::string backtraceAt() const;

  private:
    mutable std::mutex mu_;
    int verbosity_ = 3;        // guarded by mu_
    std::string vmodule_;      // guarded by mu_
    std::string backtraceAt_;  // guarded by mu_
};

// An enode URL, enode://<128 hex digits>@<host>:<port>[?discport=<port>], checked; the error
// says what is wrong.
Status checkEnodeURL(const std::string& url);

}  // namespace ethlib::node
