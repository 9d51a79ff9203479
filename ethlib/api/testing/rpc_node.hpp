#pragma once
// RpcNode: a TestNode served through the real JSON-RPC server, with every namespace registered
// as a node registers them and an in-process client to call it. Header-only.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ethlib/api/apis.hpp"
#include "ethlib/api/testing/test_node.hpp"
#include "ethlib/api/web3_api.hpp"
#include "ethlib/rpc/client.hpp"
#include "ethlib/rpc/server.hpp"

namespace ethlib::api::testing {

class RpcNode {
  public:
    TestNode node;
    std::shared_ptr<ApiContext> ctx;
    std::shared_ptr<rpc::Server> server = std::make_shared<rpc::Server>();
    std::unique_ptr<rpc::Client> client;

    explicit RpcNode(ApiConfig cfg = {}, EndpointControl endpoints = {}) : node(cfg) {
        ctx = ApiContext::make(node.backend);
        NodeApiConfig nc;
        nc.clientVersion = clientVersion("brivane", "", "0.3.0");
        nc.info.name = nc.clientVersion;
        nc.info.dataDir = "/data/node";
        nc.info.protocols = [b = node.backend] { return json{{"eth", ethProtocolInfo(*b)}}; };
        nc.endpoints = std::move(endpoints);
        for (auto& e : nodeApis(nc)) EXPECT_TRUE(server->registerApi(e));
        for (auto& e : backendApis(ethereumApis(ctx), cfg.networkId))
            EXPECT_TRUE(server->registerApi(e));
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
