#pragma once
// NetRPCService: the "net" JSON-RPC namespace of this node. The node runs no peer-to-peer
// protocol, so it always listens (in the sense tools ask about) and never has peers:
//
//   net_listening  true
//   net_peerCount  "0x0"
//   net_version    the network id as decimal text, e.g. "1"

#include <cstdint>
#include <memory>
#include <string>

#include "ethlib/rpc/service.hpp"

namespace brivane::ethereum {

class NetRPCService {
  public:
    explicit NetRPCService(uint64_t networkVersion) : networkVersion_(networkVersion) {}

    bool Listening() const { return true; }
    uint64_t PeerCount() const { return 0; }
    std::string Version() const { return std::to_string(networkVersion_); }

    // The methods as a JSON-RPC service (listening, peerCount, version).
    std::shared_ptr<const ethlib::rpc::Service> service() const;

  private:
    uint64_t networkVersion_;
};

}  // namespace brivane::ethereum
