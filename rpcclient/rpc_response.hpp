#pragma once
// RPCResponse: the envelope of every answer of the engine's RPC endpoint,
//
//   {"jsonrpc": "2.0", "id": "", "result": <any JSON>, "error": ""}
//
// "jsonrpc", "id" and "error" are strings (null counts as absent); an answer in which one of them
// holds anything else does not decode. "result" is kept as a JSON value; members not named here
// are ignored. A body that is JSON null decodes to an empty envelope (no result).

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace brivane::rpcclient {

struct RPCResponse {
    std::string jsonrpc;
    std::string id;
    std::optional<nlohmann::json> result;  // absent when the member was missing
    std::string error;
};

// Decodes an answer body. The error is the decoder's message, without a prefix.
Result<RPCResponse> decodeRPCResponse(std::string_view body);

// What a call makes of a whole answer body: the result, or the error texts
//   "Error unmarshalling rpc response: <decoder message>"
//   "Response error: <the envelope's error>"
//   "Error unmarshalling rpc response result: <why>"   (also for a missing or null result)
Result<nlohmann::json> resultOfResponse(std::string_view body);

// The prefix of a result that does not decode into the caller's type (see HTTPClient::callAs).
inline constexpr std::string_view kResultDecodeError = "Error unmarshalling rpc response result: ";

}  // namespace brivane::rpcclient
