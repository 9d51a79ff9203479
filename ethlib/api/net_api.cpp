/*
 * Builds the rpc service of the net namespace, with three methods that each take no parameters.
 * Each method is bound to a copy of this value, so the service does not depend on the original
 * object's lifetime. The peer count is returned as a hex quantity.
 */
#include "ethlib/api/net_api.hpp"

#include "ethlib/api/encoding.hpp"

namespace ethlib::api {

std::shared_ptr<rpc::Service> NetRPCService::service() const {
    auto s = std::make_shared<rpc::Service>();
    const NetRPCService self = *this;
    s->method("Listening", rpc::Arity::exactly(0),
              [self](const rpc::Params&) -> rpc::RpcResult<json> { return self.Listening(); });
    s->method("PeerCount", rpc::Arity::exactly(0),
              [self](const rpc::Params&) -> rpc::RpcResult<json> {
                  return hexQuantity(self.PeerCount());
              });
    s->method("Version", rpc::Arity::exactly(0),
              [self](const rpc::Params&) -> rpc::RpcResult<json> { return self.Version(); });
    return s;
}

}  // namespace ethlib::api
