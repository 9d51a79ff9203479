#pragma once
// RpcClient: the node's own JSON-RPC API as the application's Query reaches it (the in-process
// client attached at start-up). Call runs one method with positional parameters and gives its
// result as a generic JSON value, or the call's error (its text is what the engine sees).

#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace brivane::app {

class RpcClient {
  public:
    virtual ~RpcClient() = default;
    // `params` is a JSON array (possibly empty).
    virtual Result<nlohmann::json> Call(const std::string& method,
                                        const nlohmann::json& params) = 0;
};

}  // namespace brivane::app
