#pragma once
// NewServer: the OVIX server for a transport name, "socket" or "grpc" (compared exactly).

#include <memory>
#include <mutex>
#include <string>

#include "common/base_service.hpp"
#include "ovix/types/application.hpp"

namespace brivane::ovix {

// A SocketServer, or a GRPCServer over a GRPCApplication, driving app; not started. Any other
// transport fails with "Unknown server type <transport>"; an address without "://" fails with
// "Invalid address <address>: expected <network>://<address>".
::brivane::Result<std::unique_ptr<Service>> NewServer(const std::string& address,
                                                      const std::string& transport,
                                                      std::shared_ptr<Application> app);

}  // namespace brivane::ovix
