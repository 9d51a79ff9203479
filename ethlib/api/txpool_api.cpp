/*
 * Serves the txpool RPC methods from the backend's pool. content and inspect both read
 * poolContent() and reshape its pending and queued maps through bySender; they differ only in the
 * function applied to each transaction. status reports the poolStats() counts. Each handler
 * captures the shared ApiContext, which keeps it alive as long as the service.
 */
#include "ethlib/api/txpool_api.hpp"

#include "ethlib/api/marshal.hpp"

namespace ethlib::api {

namespace {

using rpc::Arity;
using rpc::Params;
using rpc::RpcResult;

// {checksummed sender: {decimal nonce: fn(tx)}}
template <class F>
json bySender(const txpool::TxsBySender& txs, F fn) {
    // A later transaction with the same nonce string overwrites the earlier one under that sender,
    // and a sender with an empty list still gets an empty object.
    json out = json::object();
    for (const auto& [from, list] : txs) {
        json perNonce = json::object();
        for (const auto& tx : list) perNonce[tx.nonce().toString()] = fn(tx);
        out[checksumAddress(from)] = std::move(perNonce);
    }
    return out;
}

std::string summary(const types::Transaction& tx) {
    // A transaction with no recipient is labelled with this text instead of an address.
    const std::string to = tx.to() ? checksumAddress(*tx.to()) : "contract creation";
    return to + ": " + tx.value().toString() + " wei + " + tx.gas().toString() + " gas \xc3\x97 " +
           tx.gasPrice().toString() + " wei";
}

}  // namespace

std::shared_ptr<rpc::Service> txpoolService(std::shared_ptr<ApiContext> ctx) {
    auto s = std::make_shared<rpc::Service>();
    s->method("content", Arity::exactly(0), [ctx](const Params&) -> RpcResult<json> {
        auto content = ctx->backend().poolContent();
        auto asObject = [](const types::Transaction& tx) { return txJson(tx, std::nullopt); };
        return json{{"pending", bySender(content.pending, asObject)},
                    {"queued", bySender(content.queued, asObject)}};
    });
    s->method("inspect", Arity::exactly(0), [ctx](const Params&) -> RpcResult<json> {
        auto content = ctx->backend().poolContent();
        return json{{"pending", bySender(content.pending, summary)},
                    {"queued", bySender(content.queued, summary)}};
    });
    s->method("status", Arity::exactly(0), [ctx](const Params&) -> RpcResult<json> {
        auto stats = ctx->backend().poolStats();
        // The counts go out as hex quantities, unlike the decimal nonces and amounts of content
        // and inspect.
        return json{{"pending", hexQuantity(uint64_t(stats.pending))},
                    {"queued", hexQuantity(uint64_t(stats.queued))}};
    });
    return s;
}

}  // namespace ethlib::api
