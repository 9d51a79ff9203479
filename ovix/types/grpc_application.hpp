#pragma once
// GRPCApplication: presents an Application as the gRPC service "types.OVIXApplication". Echo and
// Flush are answered here without the application; every other method calls the application
// once, under the application lock, and carries its answer into the response. Every call
// succeeds at the gRPC level: failures travel as codes and logs inside the responses.
//
// Thread safety: the gRPC server runs calls on its own threads, possibly at once; the lock
// (shared with whatever else drives the same application) keeps application calls from
// overlapping. A DeliverTx that has to wait for the lock hands its bytes to PrepareDeliverTx
// first, as the socket server does with the requests it reads ahead.

#include <memory>
#include <mutex>

#include <grpcpp/server_builder.h>
#include "ovix/types/application.hpp"

#include "types/types.grpc.pb.h"

namespace brivane::ovix {

// The server side of the gRPC service: eleven unary methods, each taking a call context and the
// method's request and filling its response.
using OVIXApplicationServer = ::types::OVIXApplication::Service;

// Registers the service "types.OVIXApplication" with app answering its calls. app must outlive
// the server built from builder.
inline void RegisterOVIXApplicationServer(grpc::ServerBuilder& builder,
                                          OVIXApplicationServer* app) {
    builder.RegisterService(app);
}

class GRPCApplication final : public ::types::OVIXApplication::Service {
  public:
    explicit GRPCApplication(std::shared_ptr<Application> app,
                             std::shared_ptr<std::mutex> appMtx = std::make_shared<std::mutex>());

    grpc::Status Echo(grpc::ServerContext*, const ::types::RequestEcho* req,
                      ::types::ResponseEcho* res) override;
    grpc::Status Flush(grpc::ServerContext*, const ::types::RequestFlush* req,
                       ::types::ResponseFlush* res) override;
    grpc::Status Info(grpc::ServerContext*, const ::types::RequestInfo* req,
                      ::types::ResponseInfo* res) override;
    grpc::Status SetOption(grpc::ServerContext*, const ::types::RequestSetOption* req,
                           ::types::ResponseSetOption* res) override;
    grpc::Status DeliverTx(grpc::ServerContext*, const ::types::RequestDeliverTx* req,
                           ::types::ResponseDeliverTx* res) override;
    grpc::Status CheckTx(grpc::ServerContext*, const ::types::RequestCheckTx* req,
                         ::types::ResponseCheckTx* res) override;
    grpc::Status Query(grpc::ServerContext*, const ::types::RequestQuery* req,
                       ::types::ResponseQuery* res) override;
    grpc::Status Commit(grpc::ServerContext*, const ::types::RequestCommit* req,
                        ::types::ResponseCommit* res) override;
    grpc::Status InitChain(grpc::ServerContext*, const ::types::RequestInitChain* req,
                           ::types::ResponseInitChain* res) override;
    grpc::Status BeginBlock(grpc::ServerContext*, const ::types::RequestBeginBlock* req,
                            ::types::ResponseBeginBlock* res) override;
    grpc::Status EndBlock(grpc::ServerContext*, const ::types::RequestEndBlock* req,
                          ::types::ResponseEndBlock* res) override;

  private:
    std::shared_ptr<Application> app_;
    std::shared_ptr<std::mutex> appMtx_;  // held around every call into app_
};

}  // namespace brivane::ovix
