#pragma once
// NetRPCService: the net namespace of a node without peers.
//
//   net_listening  true
//   net_peerCount  0 (the node runs no peer-to-peer protocols), "0x0"
//   net_version    the network id in decimal, as a JSON string
//
// A plain value; the service it makes keeps a copy.

#include <cstdint>
#include <memory>
#include <string>

#include "ethlib/rpc/service.hpp"

namespace ethlib::api {

class NetRPCService {
  public:
    explicit NetRPCService(uint64_t networkVersion) : networkVersion_(networkVersion) {}

    bool Listening() const { return true; }
    uint64_t PeerCount() const { return 0; }
    std::string Version() const { return std::to_string(networkVersion_); }

    // The rpc service of these three operations (methods listening, peerCount, version).
    std::shared_ptr<rpc::Service> service() const;

  private:
    uint64_t networkVersion_;
};

}  // namespace ethlib::api
