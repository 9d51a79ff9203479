#pragma once
// Server: the JSON-RPC 2.0 request handler of one endpoint. It holds the endpoint's registry (the
// API entries registered on it, merged by namespace, plus the built-in rpc_modules) and turns
// messages into answers: single requests, notifications (no "id": no answer) and batches, with
// the framework's errors
//
//   -32700  the message is not JSON (or nests too deep)
//   -32600  the message is JSON but not a valid request (also an empty batch)
//   -32601  "The method <ns>_<name> does not exist/is not available"
//   -32602  the parameters do not fit the method
//   -32603  a handler threw
//   -32000  the method failed (its text), "notifications not supported", "server is shutting down"
//
// Subscriptions: for every namespace with subscription kinds the server answers
// <ns>_subscribe [kind, args...] with a new subscription id and <ns>_unsubscribe [id] with true;
// a subscription belongs to its connection and ends with it.
//
// Serving: cheap methods run on the thread that handed the message over. A message that calls
// a slow method (Cost::Slow) goes whole to the worker pool, when the server has one, under its
// connection's CancelToken; handleAsync tells the transport when it is answered. A single request
// for a bounded method (Cost::Bounded) is first run on the calling thread for at most
// `inlineBudget`; past it, that attempt is dropped unanswered and the request goes to the pool.
//
// Limits: a batch has at most `batchItems` entries (more: one -32600 "batch too large" error);
// once a batch's answer has grown past `batchResponseBytes`, its remaining calls are not run and
// each is answered -32003 "response too large".
//
// Each endpoint has its own Server (its own module list and rpc_modules answer); services are
// shared between them.
//
// Thread safety: registration happens before the first message; after that the registry is
// read-only and handle/call/connectionClosed/stop may run on any threads at once. The
// subscription table is guarded by subsMu_.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"
#include "ethlib/rpc/handler.hpp"
#include "ethlib/rpc/service.hpp"
#include "ethlib/rpc/worker_pool.hpp"

namespace ethlib::rpc {

class JsonWriter;

struct ServerLimits {
    size_t batchItems = 1000;
    size_t batchResponseBytes = 25 * 1024 * 1024;
    // How long a bounded method may run on an I/O thread before it moves to the worker pool;
    // zero sends it to the pool at once.
    std::chrono::microseconds inlineBudget{1000};
};

class Server final : public RequestHandler {
  public:
    explicit Server(ServerLimits limits = {});
    // Ends the subscriptions still open, so that their producers detach, and waits for the
    // messages still on the worker pool.
    ~Server() override;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Registers one entry; entries of the same namespace merge, a later method replacing an
    // earlier one of the same name. Fails once the server has begun serving, or for an entry
    // without service or with a namespace that is empty or contains "_".
    brivane::Status registerApi(const ApiEntry& entry);
    // Registers, in order, the entries whose namespace is in `modules`; when `modules` is empty,
    // the public entries.
    brivane::Status registerApis(const std::vector<ApiEntry>& entries,
                                 const std::vector<std::string>& modules);
    // Namespace -> version of everything registered, "rpc" included (the rpc_modules answer).
    std::map<std::string, std::string> modules() const;

    // Slow methods run on `workers` from now on (before the first message; without a pool
    // everything runs inline).
    void setWorkers(std::shared_ptr<WorkerPool> workers);

    void handle(std::string_view message, Connection& conn) override;
    bool handleAsync(std::string_view message, const std::shared_ptr<Connection>& conn,
                     Done done) override;
    void connectionClosed(Connection& conn) override;

    // Subscriptions opened by a call whose answer the caller still has to deliver.
    using Started = std::vector<std::shared_ptr<Subscription>>;
    // Runs one method on values, without JSON text (the in-process client). `params` is an
    // array. Subscriptions the call opens start delivering at once, or, with `started`, when
    // the caller passes them to activate() after handling the answer.
    RpcResult<json> call(Connection& conn, std::string_view method, const json& params,
                         Started* started = nullptr);
    static void activate(Started& started);

    // From now on every request is answered "server is shutting down" and every subscription
    // ends. Transports close their connections separately.
    void stop();
    bool stopping() const { return stopping_.load(std::memory_order_acquire); }
    size_t subscriptionCount() const;

  private:
    struct Namespace {
        std::string version;
        std::unordered_map<std::string, Service::Kind> kinds;
    };
    struct MethodEntry {
        enum class Type { Plain, Subscribe, Unsubscribe } type = Type::Plain;
        Arity arity;
        MethodHandler handler;
        Cost cost = Cost::Cheap;
        Namespace* ns = nullptr;  // Subscribe, Unsubscribe
        std::string nsName;
    };
    struct StringHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    struct Live {
        std::shared_ptr<Subscription> sub;
        const Connection* owner;  // identity only, never dereferenced
    };

    struct Job;

    // Answers a parsed message (or its parse error) through conn.send().
    void answer(const RpcResult<json>& parsed, Connection& conn);
    // Cheap when every call of the message is; Bounded for a single request of a bounded
    // method; Slow otherwise.
    Cost costOf(const json& message) const;
    // Runs a bounded request here under the inline budget and answers it; false, with nothing
    // sent, when it ran past the budget.
    bool tryInline(const json& request, const std::shared_ptr<Connection>& conn);
    // Answers one request of a message into `out`; false when it gets no answer.
    bool handleOne(const json& req, Connection& conn, JsonWriter& out, Started& started);
    RpcResult<json> subscribe(const MethodEntry& m, Connection& conn, const json& params,
                              Started* started);
    RpcResult<json> unsubscribe(Connection& conn, const json& params);
    std::string newSubscriptionId();
    // Read first: a store on every call would bounce the flag's cache line between threads.
    void markServing() {
        if (!serving_.load(std::memory_order_relaxed))
            serving_.store(true, std::memory_order_release);
    }

    std::unordered_map<std::string, Namespace> namespaces_;
    std::unordered_map<std::string, MethodEntry, StringHash, std::equal_to<>> methods_;
    const ServerLimits limits_;
    std::shared_ptr<WorkerPool> workers_;
    std::atomic<bool> serving_{false};
    std::atomic<bool> stopping_{false};

    mutable std::mutex subsMu_;
    std::unordered_map<std::string, Live> subs_;  // guarded by subsMu_

    std::mutex jobsMu_;
    std::condition_variable jobsDone_;
    size_t jobs_ = 0;  // messages handed to the worker pool and not yet finished; jobsMu_
};

}  // namespace ethlib::rpc
