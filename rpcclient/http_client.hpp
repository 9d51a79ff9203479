#pragma once
// HTTPClient: the consensus engine's RPC endpoint as the node sees it. One operation, Call: the
// named method with its parameters, answering the method's result as JSON or an error.
//
//   auto r = client.Call("broadcast_tx_sync", {{"tx", ByteString(txBytes)}});
//   if (!r) log::error("Broadcast error", "err", r.error());
//
// Implementations may be called from several threads at once.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "rpcclient/params.hpp"
#include "rpcclient/rpc_response.hpp"

namespace brivane::rpcclient {

class HTTPClient {
  public:
    virtual ~HTTPClient() = default;

    // Calls `method`; the result is the answer's "result" member (never JSON null).
    virtual Result<nlohmann::json> Call(std::string_view method, const Params& params) = 0;

    // Calls `method` once for each entry of `calls`, in order, and answers in the same order.
    // Implementations may keep several of these requests in flight on one connection; this one
    // makes the calls one after another.
    virtual std::vector<Result<nlohmann::json>> CallMany(std::string_view method,
                                                         const std::vector<Params>& calls) {
        std::vector<Result<nlohmann::json>> out;
        out.reserve(calls.size());
        for (const auto& p : calls) out.push_back(Call(method, p));
        return out;
    }

    // Ends the client for shutdown: calls in progress fail at once and later calls fail without
    // being sent. Idempotent.
    virtual void Close() = 0;

    // Calls `method` and reads the result as a T (anything nlohmann::json converts to). A result
    // that does not convert fails with "Error unmarshalling rpc response result: ...".
    template <class T>
    Result<T> callAs(std::string_view method, const Params& params) {
        auto r = Call(method, params);
        if (!r) return r.error();
        try {
            return r->template get<T>();
        } catch (const nlohmann::json::exception& e) {
            return Error(std::string(kResultDecodeError) + e.what());
        }
    }
};

}  // namespace brivane::rpcclient
