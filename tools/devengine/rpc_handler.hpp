#pragma once
// The development engine's RPC endpoint without its transport: how a request (method and named
// parameters) becomes an answer. The HTTP server (http_server.hpp) turns each HTTP request into
// an RpcRequest and each RpcReply into the JSON envelope
//
//   {"jsonrpc":"2.0","id":"","result":<result or null>,"error":"<empty or the error text>"}
//
// Methods:
//   status                 the chain as the engine sees it (height, hashes, time, mempool size)
//   broadcast_tx_sync      tx: CheckTx, and into the mempool when admitted; answers the check
//   broadcast_tx_commit    tx: as broadcast_tx_sync, then waits for the block that delivers it
//   num_unconfirmed_txs    the mempool's size
//
// Parameter values are written as the engine's URI convention has them: 0x followed by hex digits
// for bytes, or a JSON string in double quotes. A raw transaction may also come as the whole body
// of a POST with Content-Type application/octet-stream.

#include <functional>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "tools/devengine/engine.hpp"

namespace brivane::devengine {

struct RpcRequest {
    std::string method;
    std::map<std::string, std::string> params;  // values as written (before decoding)
    std::optional<std::string> rawTx;           // the octet-stream body, when there was one
};

struct RpcReply {
    nlohmann::json result;  // null on error
    std::string error;      // empty on success
};

// The envelope's text for a reply.
std::string envelopeOf(const RpcReply& reply);

// Builds a request from the parts of an HTTP request: `target` is the path with its query
// ("/status", "/broadcast_tx_sync?tx=0x..."), `body` the form body of a POST
// (application/x-www-form-urlencoded) or the raw transaction (application/octet-stream).
Result<RpcRequest> parseHttpRequest(const std::string& target, const std::string& contentType,
                                    const std::string& body);

// Decodes a parameter value: 0x-hex to bytes, or a quoted JSON string to its text.
Result<std::string> decodeParam(const std::string& value);

class RpcHandler {
  public:
    explicit RpcHandler(Engine& engine, std::string chainId)
        : engine_(engine), chainId_(std::move(chainId)) {}

    // Answers `request` by calling `done` exactly once: at once, from the engine's intake thread
    // (broadcast_tx_*: their CheckTx) or later from the engine's block loop
    // (broadcast_tx_commit).
    void handle(const RpcRequest& request, std::function<void(RpcReply)> done);

  private:
    Engine& engine_;
    std::string chainId_;
};

}  // namespace brivane::devengine
