// Query: the engine's read of the Ethereum side. The query's data names one JSON-RPC call,
//   {"method": "eth_getBalance", "params": ["0x...", "latest"], "id": ...}
// which runs against the node's own API through the in-process client; the answer's value is
// the call's result as JSON. Error answers carry the bare error text as their log.
//
// The engine's query port is reachable by whoever can reach the engine, so only methods that
// read are served: nothing that signs, sends, unlocks or creates keys, writes files, installs
// server-side state or changes settings and endpoints. Every other method is refused by name
// with the Unauthorized code before it reaches the API.
#include <string_view>
#include <unordered_set>

#include "app/brivane_application.hpp"
#include "log/root.hpp"

namespace brivane::app {
namespace {

::types::ResponseQuery answer(::types::CodeType code, std::string log, std::string value = {}) {
    ::types::ResponseQuery r;
    r.set_code(code);
    r.set_log(std::move(log));
    r.set_value(std::move(value));
    return r;
}

const char* jsonTypeName(const nlohmann::json& j) {
    switch (j.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return "bool";
        case nlohmann::json::value_t::string:
            return "string";
        case nlohmann::json::value_t::array:
            return "array";
        case nlohmann::json::value_t::object:
            return "object";
        default:
            return "number";
    }
}

}  // namespace

bool QueryMethodAllowed(std::string_view method) {
    static const std::unordered_set<std::string_view> allowed = {
        // chain and state reads
        "eth_blockNumber",
        "eth_chainId",
        "eth_protocolVersion",
        "eth_syncing",
        "eth_gasPrice",
        "eth_maxPriorityFeePerGas",
        "eth_feeHistory",
        "eth_getBalance",
        "eth_getCode",
        "eth_getStorageAt",
        "eth_getTransactionCount",
        "eth_getProof",
        "eth_call",
        "eth_estimateGas",
        "eth_getBlockByHash",
        "eth_getBlockByNumber",
        "eth_getBlockTransactionCountByHash",
        "eth_getBlockTransactionCountByNumber",
        "eth_getUncleByBlockHashAndIndex",
        "eth_getUncleByBlockNumberAndIndex",
        "eth_getUncleCountByBlockHash",
        "eth_getUncleCountByBlockNumber",
        "eth_getTransactionByHash",
        "eth_getTransactionByBlockHashAndIndex",
        "eth_getTransactionByBlockNumberAndIndex",
        "eth_getRawTransactionByHash",
        "eth_getRawTransactionByBlockHashAndIndex",
        "eth_getRawTransactionByBlockNumberAndIndex",
        "eth_getTransactionReceipt",
        "eth_getLogs",
        "eth_pendingTransactions",
        "eth_accounts",
        "eth_coinbase",
        "eth_etherbase",
        "eth_mining",
        "eth_hashrate",
        // network and client
        "net_version",
        "net_listening",
        "net_peerCount",
        "web3_clientVersion",
        "web3_sha3",
        "rpc_modules",
        // transaction pool reads
        "txpool_content",
        "txpool_inspect",
        "txpool_status",
        // debug inspection that neither writes nor reads caller-named files
        "debug_getBlockRlp",
        "debug_printBlock",
        "debug_dumpBlock",
        "debug_seedHash",
        "debug_preimage",
        "debug_storageRangeAt",
        "debug_getBadBlocks",
        "debug_chaindbProperty",
        "debug_traceTransaction",
        "debug_traceBlock",
        "debug_traceBlockByHash",
        "debug_traceBlockByNumber",
        "debug_traceCall",
    };
    return allowed.contains(method);
}

::types::ResponseQuery BrivaneApplication::Query(const ::types::RequestQuery& request) {
    log::info("Query");

    // The request: an object with a text "method" and an optional list "params"; "id" and any
    // other key are not used.
    nlohmann::json req;
    try {
        req = nlohmann::json::parse(request.data());
    } catch (const nlohmann::json::exception& e) {
        return answer(::types::EncodingError, e.what());
    }
    if (!req.is_object())
        return answer(::types::EncodingError, std::string("json: cannot unmarshal ") +
                                                  jsonTypeName(req) + " into a request object");
    std::string method;
    if (auto it = req.find("method"); it != req.end() && !it->is_null()) {
        if (!it->is_string())
            return answer(::types::EncodingError, std::string("json: cannot unmarshal ") +
                                                      jsonTypeName(*it) +
                                                      " into field method of type string");
        method = it->get<std::string>();
    }
    nlohmann::json params = nlohmann::json::array();
    if (auto it = req.find("params"); it != req.end() && !it->is_null()) {
        if (!it->is_array())
            return answer(::types::EncodingError, std::string("json: cannot unmarshal ") +
                                                      jsonTypeName(*it) +
                                                      " into field params of type list");
        params = *it;
    }

    if (!QueryMethodAllowed(method))
        return answer(::types::Unauthorized,
                      "the method " + method + " is not served through the query port");
    if (!rpcClient_)
        return answer(::types::InternalError,
                      "the method " + method + " does not exist/is not available");
    auto result = rpcClient_->Call(method, params);
    if (!result) return answer(::types::InternalError, result.error().text());
    std::string value;
    try {
        value = result->dump();
    } catch (const nlohmann::json::exception& e) {
        return answer(::types::InternalError, e.what());
    }
    return answer(::types::OK, "", std::move(value));
}

}  // namespace brivane::app
