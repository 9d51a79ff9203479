#pragma once
// The web3 namespace: clientVersion (the node's identity string) and sha3 (Keccak-256 of the
// given data).

#include <memory>
#include <string>
#include <string_view>

#include "ethlib/rpc/service.hpp"

namespace ethlib::api {

// "<name>[/<userIdent>]/v<version>/<os>-<arch>/<compiler><version>", for example
// "brivane/v0.3.0/linux-amd64/gcc12.2.0".
std::string clientVersion(std::string_view name, std::string_view userIdent,
                          std::string_view version);

std::shared_ptr<rpc::Service> web3Service(std::string clientVersion);

}  // namespace ethlib::api
