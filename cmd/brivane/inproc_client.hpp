#pragma once
// The application's JSON-RPC client (app::RpcClient) over the node's in-process client: Query
// runs its call here. The result is handed on as a generic JSON value: object keys in sorted
// order, and every number as it reads through a double-precision value (so 2 stays 2 and
// 12345678901234567890 becomes 12345678901234567000).

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/rpc_client.hpp"
#include "ethlib/rpc/client.hpp"

namespace brivane::cmd {

class InProcRpcClient final : public app::RpcClient {
  public:
    explicit InProcRpcClient(std::shared_ptr<ethlib::rpc::Client> client)
        : client_(std::move(client)) {}

    Result<nlohmann::json> Call(const std::string& method, const nlohmann::json& params) override;

  private:
    std::shared_ptr<ethlib::rpc::Client> client_;
};

// `value` with every number passed through a double (integral results written without a
// fraction).
nlohmann::json genericJson(const nlohmann::json& value);

}  // namespace brivane::cmd
