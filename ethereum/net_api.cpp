/*
 * Registers listening, peerCount and version, each taking no parameters, as handlers that call
 * back into a copy of this object.
 */
#include "ethereum/net_api.hpp"

namespace brivane::ethereum {

using ethlib::rpc::Arity;
using ethlib::rpc::json;
using ethlib::rpc::Params;
using ethlib::rpc::RpcResult;

std::shared_ptr<const ethlib::rpc::Service> NetRPCService::service() const {
    auto svc = std::make_shared<ethlib::rpc::Service>();
    // Captured by value, so the handlers keep working after this NetRPCService is gone.
    const NetRPCService self = *this;
    svc->method("listening", Arity::exactly(0),
                [self](const Params&) -> RpcResult<json> { return self.Listening(); });
    svc->method("peerCount", Arity::exactly(0), [self](const Params&) -> RpcResult<json> {
        // A quantity: "0x" and the value in hexadecimal.
        char buf[20];
        // 20 bytes hold "0x", up to 16 hex digits of a 64-bit value and the terminator; 0 gives
        // "0x0".
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(self.PeerCount()));
        return std::string(buf);
    });
    svc->method("version", Arity::exactly(0),
                [self](const Params&) -> RpcResult<json> { return self.Version(); });
    return svc;
}

}  // namespace brivane::ethereum
