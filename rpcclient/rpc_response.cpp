/*
 * Decodes answer bodies in two layers: decodeRPCResponse checks only the envelope's shape, and
 * resultOfResponse turns a decoded envelope into the call's result or one of its error texts.
 */
#include "rpcclient/rpc_response.hpp"

namespace brivane::rpcclient {
namespace {

// Reads a string member; null and absent leave `out` empty.
Status readString(const nlohmann::json& obj, const char* key, std::string& out) {
    auto it = obj.find(key);
    // Returning before the type check is what lets null stand for absent.
    if (it == obj.end() || it->is_null()) return {};
    if (!it->is_string())
        return Error(std::string("cannot unmarshal ") + it->type_name() + " into the \"" + key +
                     "\" member, a string");
    out = it->get<std::string>();
    return {};
}

}  // namespace

Result<RPCResponse> decodeRPCResponse(std::string_view body) {
    nlohmann::json doc;
    try {
        // parse rejects an empty body and any text after the value, which is how an HTML page or
        // trailing text fails.
        doc = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        return Error(e.what());
    }
    RPCResponse r;
    // A body of just null is not an object, yet it decodes to an empty envelope, which
    // resultOfResponse then reports as having no result.
    if (doc.is_null()) return r;
    if (!doc.is_object())
        return Error(std::string("cannot unmarshal ") + doc.type_name() + " into an rpc response");
    for (auto [key, out] :
         {std::pair{"jsonrpc", &r.jsonrpc}, std::pair{"id", &r.id}, std::pair{"error", &r.error}}) {
        if (auto st = readString(doc, key, *out); !st) return st.error();
    }
    // A result of null is kept as a JSON null, so a present null stays distinct from an absent
    // member.
    if (auto it = doc.find("result"); it != doc.end()) r.result = std::move(*it);
    return r;
}

Result<nlohmann::json> resultOfResponse(std::string_view body) {
    auto r = decodeRPCResponse(body);
    if (!r) return Error("Error unmarshalling rpc response: " + r.error().message);
    // This is checked before the result, so an error text wins even when a result came too.
    if (!r->error.empty()) return Error("Response error: " + r->error);
    // A success without a result is the engine's fault; the caller gets an error, not a null.
    if (!r->result) return Error(std::string(kResultDecodeError) + "the response has no result");
    if (r->result->is_null()) return Error(std::string(kResultDecodeError) + "the result is null");
    return std::move(*r->result);
}

}  // namespace brivane::rpcclient
