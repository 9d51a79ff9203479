/*
 * Checks the transport name, then that the address contains "://", and builds the server without
 * starting it. For grpc, the application is wrapped in a GRPCApplication. Only the presence of
 * "://" is checked here; the network part is not examined.
 */
#include "ovix/server/server.hpp"

#include "ovix/server/grpc_server.hpp"
#include "ovix/server/socket_server.hpp"
#include "ovix/types/grpc_application.hpp"

namespace brivane::ovix {

::brivane::Result<std::unique_ptr<Service>> NewServer(const std::string& address,
                                                      const std::string& transport,
                                                      std::shared_ptr<Application> app) {
    // The transport is checked first, so a bad transport together with a bad address reports the
    // transport.
    if (transport != "socket" && transport != "grpc") {
        return Error("Unknown server type " + transport);
    }
    if (address.find("://") == std::string::npos) {
        return Error("Invalid address " + address + ": expected <network>://<address>");
    }
    if (transport == "socket") {
        return std::unique_ptr<Service>(std::make_unique<SocketServer>(address, std::move(app)));
    }
    return std::unique_ptr<Service>(
        std::make_unique<GRPCServer>(address, std::make_shared<GRPCApplication>(std::move(app))));
}

}  // namespace brivane::ovix
