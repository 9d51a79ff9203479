#pragma once
// Stands where the OVIX server will be until the server is part of the build: a service with the
// server's life cycle that listens on nothing and says so when it starts.

#include <string>

#include "common/base_service.hpp"

namespace brivane::cmd {

class OVIXServerPlaceholder final : public BaseService {
  public:
    OVIXServerPlaceholder(std::string address, std::string transport)
        : BaseService("OVIXServerPlaceholder"),
          address_(std::move(address)),
          transport_(std::move(transport)) {}

    Status onStart() override;

  private:
    std::string address_;    // only for the log line
    std::string transport_;  // only for the log line
};

}  // namespace brivane::cmd
