#pragma once
// RpcNode: a TestNode served through the real JSON-RPC server, with the Ethereum service's
// entries registered in their order and an in-process client to call it. Header-only.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ethlib/api/apis.hpp"
#include "ethlib/api/testing/test_node.hpp"
#include "ethlib/rpc/client.hpp"
#include "ethlib/rpc/server.hpp"

namespace ethlib::api::testing {

class RpcNode {
  public:
    TestNode node;
    std::shared_ptr<ApiContext> ctx;
    std::shared_ptr<rpc::Server> server = std::make_shared<rpc::Server>();
    std::unique_ptr<rpc::Client> client;

    explicit RpcNode(ApiConfig cfg = {}) : node(cfg) {
        ctx = ApiContext::make(node.backend);
        for (auto& e : ethereumApis(ctx)) EXPECT_TRUE(server->registerApi(e));
        client = std::make_unique<rpc::Client>(server);
    }
    ~RpcNode() {
        client.reset();
        server->stop();
        ctx->stop();
    }

    rpc::RpcResult<json> call(std::string_view method, json params = json::array()) {
        return client->callRpc(method, params);
    }
    // The result of a call that must succeed (null after a reported failure).
    json ok(std::string_view method, json params = json::array()) {
        auto r = call(method, params);
        EXPECT_TRUE(r) << method << " " << params << ": " << r.error().message;
        return r ? *r : json();
    }
    // The error of a call that must fail.
    rpc::RpcError err(std::string_view method, json params = json::array()) {
        auto r = call(method, params);
        EXPECT_FALSE(r) << method << " " << params << " answered " << (r ? r->dump() : "");
        return r ? rpc::RpcError() : r.error();
    }
};

}  // namespace ethlib::api::testing
