#pragma once
// GRPCServer: serves OVIX as the gRPC service "types.OVIXApplication" (eleven unary methods).
//
// It opens its own listening socket (so a listen failure is the platform's error, and tcp and
// unix addresses work alike), hands each accepted connection to a gRPC server built with default
// settings, and on stop shuts that server down at once, cancelling calls in progress. Calls run
// on gRPC's threads; the OVIXApplicationServer given (a GRPCApplication) serialises them into
// the application.

#include <memory>
#include <string>
#include <thread>

#include <grpcpp/server.h>

#include "common/base_service.hpp"
#include "ovix/server/listener.hpp"
#include "ovix/types/grpc_application.hpp"

namespace brivane::ovix {

class GRPCServer final : public BaseService {
  public:
    GRPCServer(const std::string& address, std::shared_ptr<OVIXApplicationServer> app);
    ~GRPCServer() override;

    Status onStart() override;
    void onStop() override;

    const std::string& network() const { return proto_; }
    const std::string& address() const { return addr_; }
    std::string boundAddress() const;

  private:
    void acceptLoop();
    void shutdownAll();

    std::string proto_;
    std::string addr_;
    std::shared_ptr<OVIXApplicationServer> app_;
    std::unique_ptr<Listener> listener_;
    std::unique_ptr<grpc::Server> server_;
    std::thread acceptThread_;
};

}  // namespace brivane::ovix
