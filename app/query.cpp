// Query: the engine's read of the Ethereum side. The query's data names one JSON-RPC call,
//   {"method": "eth_getBalance", "params": ["0x...", "latest"], "id": ...}
// which runs against the node's own API through the in-process client; the answer's value is
// the call's result as JSON. Error answers carry the bare error text as their log.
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
