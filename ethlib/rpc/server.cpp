/*
 * Dispatches JSON-RPC 2.0 messages to methods registered per namespace and writes the answers
 * through the connection. Names are "<namespace>_<method>", and registration is refused once
 * serving_ is set. handleAsync sorts each parsed message by cost: cheap ones are answered on the
 * caller's thread, bounded ones are first tried under a time budget, and the rest go to the worker
 * pool as Jobs, which the destructor counts and waits for. Subscriptions are recorded under
 * subsMu_ both in subs_ and in their connection's id list. Each is handed back in `started` and
 * activated only after the answer carrying its id has been sent. stop() and connectionClosed()
 * close subscriptions outside the lock.
 */
#include "ethlib/rpc/server.hpp"

#include "common/hex.hpp"
#include "common/metrics.hpp"

#include <algorithm>
#include <cstdio>

#include "common/random.hpp"
#include "ethlib/rpc/json_io.hpp"

namespace ethlib::rpc {

namespace {

// The id written when a request's id cannot be used: parse errors, non-object requests, bad ids.
const json kNull;
// Stands in for absent or null params, so methods see an empty array.
const json kNoParams = json::array();

// Built from raw pieces so the envelope keys come out in this fixed order; `id` may be null for
// errors with no usable id.
void writeResult(JsonWriter& w, const json* id, const json& result) {
    w.raw(R"({"jsonrpc":"2.0","id":)");
    w.value(id ? *id : kNull);
    w.raw(R"(,"result":)");
    w.value(result);
    w.raw("}");
}

// `data` is written only when set, so errors without it have just code and message.
void writeError(JsonWriter& w, const json* id, const RpcError& e) {
    w.raw(R"({"jsonrpc":"2.0","id":)");
    w.value(id ? *id : kNull);
    w.raw(R"(,"error":{"code":)");
    w.raw(std::to_string(e.code));
    w.raw(R"(,"message":)");
    w.value(json(e.message));
    if (!e.data.is_null()) {
        w.raw(R"(,"data":)");
        w.value(e.data);
    }
    w.raw("}}");
}

// "The method eth_foo does not exist/is not available"; a name without "_" reads as a namespace
// with an empty method name.
RpcError methodNotFound(std::string_view method) {
    // Splits at the first underscore: "eth_get_x" gives namespace "eth" and name "get_x", while
    // "foo" gives "The method foo_ does not exist/is not available".
    size_t sep = method.find('_');
    std::string_view ns = method.substr(0, sep);
    std::string_view name = sep == std::string_view::npos ? "" : method.substr(sep + 1);
    std::string m = "The method ";
    m += ns;
    m += '_';
    m += name;
    m += " does not exist/is not available";
    return RpcError(kMethodNotFound, std::move(m));
}

RpcError shuttingDown() {
    return RpcError::serverError("server is shutting down");
}

// Too many is checked first. The missing case names the first absent index: with min 2 and one
// argument it reports argument 1.
std::optional<RpcError> checkArity(const Arity& a, size_t n) {
    if (n > a.max)
        return RpcError::invalidParams("too many arguments, want at most " + std::to_string(a.max));
    if (n < a.min)
        return RpcError::invalidParams("missing value for required argument " + std::to_string(n));
    return std::nullopt;
}

}  // namespace

// One message on its way through the worker pool. Its end, run or dropped, releases the server.
struct Server::Job {
    // Used in the destructor, which is why ~Server waits for jobs_ to reach 0 before the Server
    // goes away.
    Server* server;
    json message;
    std::shared_ptr<Connection> conn;
    Done done;

    // Counting happens in the constructor and destructor, so a Job dropped unrun by the pool still
    // lets ~Server finish.
    Job(Server* s, json m, std::shared_ptr<Connection> c, Done d)
        : server(s), message(std::move(m)), conn(std::move(c)), done(std::move(d)) {
        std::lock_guard lock(server->jobsMu_);
        ++server->jobs_;
    }
    ~Job() {
        std::lock_guard lock(server->jobsMu_);
        if (--server->jobs_ == 0) server->jobsDone_.notify_all();
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
};

Server::Server(ServerLimits limits) : limits_(limits) {
    // modules() is read at call time, so rpc_modules also lists namespaces registered after this
    // one.
    auto rpc = std::make_shared<Service>();
    rpc->method("modules", Arity::exactly(0), [this](const Params&) -> RpcResult<json> {
        json out = json::object();
        for (const auto& [ns, version] : modules()) out[ns] = version;
        return out;
    });
    (void)registerApi(ApiEntry{"rpc", "1.0", std::move(rpc), true});
}

Server::~Server() {
    // stop() first, so queued jobs that still run get the shutting-down error instead of opening
    // subscriptions. Then wait for every Job, run or dropped.
    stop();
    std::unique_lock lock(jobsMu_);
    jobsDone_.wait(lock, [this] { return jobs_ == 0; });
}

void Server::setWorkers(std::shared_ptr<WorkerPool> workers) {
    workers_ = std::move(workers);
}

brivane::Status Server::registerApi(const ApiEntry& entry) {
    // serving_ is set by the first handled message, so all registration must come before serving
    // starts.
    if (serving_.load(std::memory_order_acquire))
        return brivane::Error("cannot register the API " + entry.ns + " on a serving server");
    if (!entry.service) return brivane::Error("API " + entry.ns + " has no service");
    // An underscore would break the split of method names at their first '_'.
    if (entry.ns.empty() || entry.ns.find('_') != std::string::npos)
        return brivane::Error("invalid API namespace \"" + entry.ns + "\"");
    Namespace& ns = namespaces_[entry.ns];
    // The first version registered for a namespace stays; later entries only add or replace
    // methods.
    if (ns.version.empty()) ns.version = entry.version;
    for (const auto& m : entry.service->methods()) {
        MethodEntry e;
        e.arity = m.arity;
        e.handler = m.handler;
        e.cost = m.cost;
        // A method registered again under the same full name replaces the earlier one.
        methods_.insert_or_assign(entry.ns + "_" + m.name, std::move(e));
    }
    if (!entry.service->kinds().empty()) {
        for (const auto& k : entry.service->kinds()) ns.kinds.insert_or_assign(k.name, k);
        for (auto type : {MethodEntry::Type::Subscribe, MethodEntry::Type::Unsubscribe}) {
            MethodEntry e;
            e.type = type;
            e.ns = &ns;  // nodes of an unordered_map stay put
            e.nsName = entry.ns;
            methods_.insert_or_assign(
                entry.ns + (type == MethodEntry::Type::Subscribe ? "_subscribe" : "_unsubscribe"),
                std::move(e));
        }
    }
    return {};
}

brivane::Status Server::registerApis(const std::vector<ApiEntry>& entries,
                                     const std::vector<std::string>& modules) {
    for (const auto& e : entries) {
        // With no module list only public APIs are registered; with one, exactly the named ones
        // are, public or not. The first failure stops the loop and leaves earlier ones registered.
        bool wanted = modules.empty()
                          ? e.isPublic
                          : std::find(modules.begin(), modules.end(), e.ns) != modules.end();
        if (!wanted) continue;
        if (auto s = registerApi(e); !s) return s;
    }
    return {};
}

std::map<std::string, std::string> Server::modules() const {
    std::map<std::string, std::string> out;
    for (const auto& [name, ns] : namespaces_) out.emplace(name, ns.version);
    return out;
}

void Server::handle(std::string_view message, Connection& conn) {
    // Answers on the caller's thread, whatever the method's cost.
    markServing();
    answer(parseMessage(message), conn);
}

// Returns true when the message has been dealt with before returning, and false when a worker will
// finish it and then call `done`.
bool Server::handleAsync(std::string_view message, const std::shared_ptr<Connection>& conn,
                         Done done) {
    markServing();
    auto parsed = parseMessage(message);
    // Messages that failed to parse are cheap: their answer is an error written at once.
    const Cost cost = workers_ && parsed ? costOf(*parsed) : Cost::Cheap;
    if (cost == Cost::Cheap) {
        answer(parsed, *conn);
        return true;
    }
    // A failed or overrunning inline attempt falls through to the pool, where the request runs
    // again in full.
    if (cost == Cost::Bounded && limits_.inlineBudget.count() > 0 && tryInline(*parsed, conn))
        return true;
    auto job = std::make_shared<Job>(this, std::move(*parsed), conn, std::move(done));
    bool posted = workers_->post([job] {
        // The job runs under the connection's token: once connectionClosed cancels it, queued jobs
        // skip their answer.
        CancelScope scope(&job->conn->cancelToken());
        if (!job->conn->cancelToken().cancelled()) job->server->answer(job->message, *job->conn);
        // Even unanswered: the transport learns that the message is done with.
        job->done();
    });
    if (posted) return false;
    // post() refused it, so it is answered here and `done` is not called; the Job's count is
    // released when `job` goes out of scope.
    answer(job->message, *conn);  // the pool has stopped: the server is going down
    return true;
}

// Unknown or malformed requests are cheap because they only produce an error. A batch is never
// Bounded: it is either wholly cheap or Slow.
Cost Server::costOf(const json& message) const {
    auto cost = [this](const json& req) {
        if (!req.is_object()) return Cost::Cheap;
        auto m = req.find("method");
        if (m == req.end() || !m->is_string()) return Cost::Cheap;
        auto it = methods_.find(m->get_ref<const std::string&>());
        return it == methods_.end() ? Cost::Cheap : it->second.cost;
    };
    if (!message.is_array()) return cost(message);
    if (message.size() > limits_.batchItems) return Cost::Cheap;  // refused whole, at once
    // A batch is not tried here: its cheap calls may have effects that must not run twice.
    bool slow = std::any_of(message.begin(), message.end(),
                            [&](const json& req) { return cost(req) != Cost::Cheap; });
    return slow ? Cost::Slow : Cost::Cheap;
}

bool Server::tryInline(const json& request, const std::shared_ptr<Connection>& conn) {
    // A child of the connection's token with the inline budget as its time limit, so a closing
    // connection also stops the attempt.
    CancelToken budget(&conn->cancelToken(), limits_.inlineBudget);
    // Written to a local string and sent only on success, so an abandoned attempt leaves no
    // partial answer on the connection.
    std::string out;
    JsonWriter w(out);
    Started started;
    bool answered;
    {
        CancelScope scope(&budget);
        answered = handleOne(request, *conn, w, started);
    }
    // Cut short or not, an attempt that ran past the budget may have been stopped midway: only
    // the run on the worker pool counts.
    if (budget.expired()) return false;  // `started` is empty: bounded methods open nothing
    if (answered) conn->send(std::move(out));
    activate(started);
    return true;
}

void Server::answer(const RpcResult<json>& parsed, Connection& conn) {
    std::string out;
    JsonWriter w(out);
    Started started;
    // A parse failure has no id to echo, so the error carries null.
    if (!parsed) {
        writeError(w, nullptr, parsed.error());
    } else if (parsed->is_array()) {
        const json& batch = *parsed;
        // An empty batch gets one error object, not an array.
        if (batch.empty()) {
            writeError(w, nullptr, RpcError::invalidRequest("empty batch"));
        } else if (batch.size() > limits_.batchItems) {
            writeError(w, nullptr, RpcError::invalidRequest("batch too large"));
        } else {
            out += '[';
            for (const json& req : batch) {
                // Checked before each item, so the output can exceed batchResponseBytes by one
                // answer. Once it has, the remaining calls are never run.
                if (out.size() > limits_.batchResponseBytes) {
                    // Past the size limit the calls are not run; those with an id learn why.
                    if (!req.is_object()) continue;
                    auto id = req.find("id");
                    if (id == req.end()) continue;
                    writeError(w, &*id, RpcError(kResponseTooLarge, "response too large"));
                    out += ',';
                    continue;
                }
                // handleOne returns true only when it wrote an answer, so notifications add no
                // comma.
                if (handleOne(req, conn, w, started)) out += ',';
            }
            // E.g. two answered calls give "[r1,r2," and the trailing comma becomes ']'; a lone
            // "[" means every item was a notification.
            if (out.size() == 1)
                out.clear();  // only notifications: no answer at all
            else
                out.back() = ']';
        }
    } else {
        handleOne(*parsed, conn, w, started);
    }
    if (!out.empty()) conn.send(std::move(out));
    // After send, so the subscribe answer with the id precedes the subscription's first
    // notification.
    activate(started);
}

// Checks come in order: object, id type, jsonrpc, method, params. Each failure before the call is
// answered even without an id, using the id once it has been read.
bool Server::handleOne(const json& req, Connection& conn, JsonWriter& out, Started& started) {
    if (!req.is_object()) {
        writeError(out, nullptr, RpcError::invalidRequest("invalid request"));
        return true;
    }
    const json* id = nullptr;
    if (auto it = req.find("id"); it != req.end()) {
        if (!(it->is_string() || it->is_number() || it->is_null())) {
            writeError(out, nullptr,
                       RpcError::invalidRequest("invalid request: id must be a string, a number "
                                                "or null"));
            return true;
        }
        id = &*it;
    }
    // A request that is not well-formed is answered even without an id.
    if (auto it = req.find("jsonrpc"); it != req.end() && !(it->is_string() && *it == "2.0")) {
        writeError(out, id, RpcError::invalidRequest("invalid request: jsonrpc must be \"2.0\""));
        return true;
    }
    auto m = req.find("method");
    if (m == req.end() || !m->is_string()) {
        writeError(out, id, RpcError::invalidRequest("invalid request: method must be a string"));
        return true;
    }
    const json* params = &kNoParams;
    std::optional<RpcError> paramsError;
    if (auto p = req.find("params"); p != req.end() && !p->is_null()) {
        if (p->is_array()) {
            params = &*p;
        } else if (p->is_object()) {
            // Unlike other bad params, this error goes through the normal result path, so a
            // notification with named params gets no answer.
            paramsError =
                RpcError::invalidParams("named parameters are not supported, pass an array");
        } else {
            writeError(out, id,
                       RpcError::invalidRequest("invalid request: params must be an array"));
            return true;
        }
    }
    RpcResult<json> result = paramsError
                                 ? RpcResult<json>(std::move(*paramsError))
                                 : call(conn, m->get_ref<const std::string&>(), *params, &started);
    if (!id) return false;  // a notification: no answer, whatever came of it
    if (result)
        writeResult(out, id, *result);
    else
        writeError(out, id, result.error());
    return true;
}

RpcResult<json> Server::call(Connection& conn, std::string_view method, const json& params,
                             Started* started) {
    // Sets serving_ here too because call() can be reached directly, not only through handle().
    markServing();
    if (stopping()) return shuttingDown();
    // Needed for direct callers; messages from handleOne always pass an array.
    if (!params.is_array()) return RpcError::invalidParams("params must be an array");
    auto it = methods_.find(method);
    if (it == methods_.end()) return methodNotFound(method);
    const MethodEntry& entry = it->second;
    // Only names of registered methods become metrics: a caller cannot grow the registry.
    MethodMetrics& metrics = *entry.metrics;
    // Each counter and timer is looked up once and then published through the atomic pointer with
    // release/acquire, so later calls skip the registry.
    auto* requests = metrics.requests.load(std::memory_order_acquire);
    if (!requests) {
        requests = &brivane::metrics::counter(std::string("rpc/requests/").append(method));
        metrics.requests.store(requests, std::memory_order_release);
    }
    auto* duration = metrics.duration.load(std::memory_order_acquire);
    if (!duration) {
        duration = &brivane::metrics::timer(std::string("rpc/duration/").append(method));
        metrics.duration.store(duration, std::memory_order_release);
    }
    requests->inc();
    brivane::metrics::ScopedTimer timed(*duration);
    switch (entry.type) {
        case MethodEntry::Type::Subscribe: {
            Started local;
            // A direct caller passes no list, so the subscription is activated right away from a
            // local one.
            auto r = subscribe(entry, conn, params, started ? started : &local);
            activate(local);
            return r;
        }
        case MethodEntry::Type::Unsubscribe:
            return unsubscribe(conn, params);
        case MethodEntry::Type::Plain:
            break;
    }
    // Arity is checked only for plain methods; subscribe and unsubscribe check their own
    // arguments.
    if (auto e = checkArity(entry.arity, params.size())) return std::move(*e);
    try {
        return entry.handler(Params(params));
    } catch (const std::exception& e) {
        // Any std::exception from a handler becomes the -32603 error with its text.
        return RpcError(kInternalError, std::string("internal error: ") + e.what());
    }
}

RpcResult<json> Server::subscribe(const MethodEntry& m, Connection& conn, const json& params,
                                  Started* started) {
    if (!conn.canNotify()) return RpcError::serverError("notifications not supported");
    if (params.empty() || !params[0].is_string())
        return RpcError::invalidParams("expected the subscription kind as first argument");
    const std::string& kindName = params[0].get_ref<const std::string&>();
    auto k = m.ns->kinds.find(kindName);
    if (k == m.ns->kinds.end())
        return RpcError(kMethodNotFound,
                        "no \"" + kindName + "\" subscription in " + m.nsName + " namespace");
    const Service::Kind& kind = k->second;
    json rest(json::value_t::array);
    // The kind name is dropped, e.g. ["kind", {"x":1}] leaves [{"x":1}] for the kind's handler and
    // arity check.
    for (size_t i = 1; i < params.size(); ++i) rest.push_back(params[i]);
    if (auto e = checkArity(kind.arity, rest.size())) return std::move(*e);

    auto sub = std::make_shared<Subscription>(m.nsName, newSubscriptionId(), conn.weak_from_this());
    // Starts as an error so the value is defined before the handler's result or exception replaces
    // it.
    RpcResult<void> set = RpcError(kInternalError, "internal error");
    try {
        set = kind.handler(sub, Params(rest));
    } catch (const std::exception& e) {
        set = RpcError(kInternalError, std::string("internal error: ") + e.what());
    }
    if (!set) {
        // A subscription whose handler failed is closed and never recorded.
        sub->close();
        return set.error();
    }
    {
        std::lock_guard lock(subsMu_);
        // stop() sets stopping_ under the same lock, so a subscription is either recorded before
        // stop() collects subs_ or refused here.
        if (!stopping()) {
            subs_.emplace(sub->id(), Live{sub, &conn});
            conn.subscriptionIds_.push_back(sub->id());
            started->push_back(sub);
            return sub->id();
        }
    }
    sub->close();
    return shuttingDown();
}

RpcResult<json> Server::unsubscribe(Connection& conn, const json& params) {
    if (params.size() != 1 || !params[0].is_string())
        return RpcError::invalidParams("expected the subscription id as the only argument");
    const std::string& id = params[0].get_ref<const std::string&>();
    std::shared_ptr<Subscription> sub;
    {
        std::lock_guard lock(subsMu_);
        auto it = subs_.find(id);
        // Only the connection that opened a subscription can end it; for any other the id reads as
        // unknown.
        if (it == subs_.end() || it->second.owner != &conn)
            return RpcError::serverError("subscription not found");
        sub = std::move(it->second.sub);
        subs_.erase(it);
        auto& ids = conn.subscriptionIds_;
        ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
    }
    // Closed after the lock is released, like every other close in this file.
    sub->close();
    return true;
}

void Server::activate(Started& started) {
    for (auto& s : started) s->activate();
    // Cleared so that a second call activates nothing twice.
    started.clear();
}

void Server::connectionClosed(Connection& conn) {
    // Cancelled first, so queued jobs of this connection stop answering before its subscriptions
    // go.
    conn.cancel();
    std::vector<std::shared_ptr<Subscription>> ended;
    {
        std::lock_guard lock(subsMu_);
        for (const std::string& id : conn.subscriptionIds_) {
            auto it = subs_.find(id);
            // Ids already removed by stop() or unsubscribe are skipped.
            if (it == subs_.end() || it->second.owner != &conn) continue;
            ended.push_back(std::move(it->second.sub));
            subs_.erase(it);
        }
        conn.subscriptionIds_.clear();
    }
    for (auto& s : ended) s->close();
}

void Server::stop() {
    std::vector<std::shared_ptr<Subscription>> ended;
    {
        std::lock_guard lock(subsMu_);
        // After this, call() answers shutting down and subscribe() refuses to record.
        stopping_.store(true, std::memory_order_release);
        for (auto& [id, live] : subs_) ended.push_back(std::move(live.sub));
        subs_.clear();
    }
    // The connections' id lists keep the ended ids; connectionClosed skips them.
    for (auto& s : ended) s->close();
}

size_t Server::subscriptionCount() const {
    std::lock_guard lock(subsMu_);
    return subs_.size();
}

std::string Server::newSubscriptionId() {
    for (;;) {
        // Sixteen random bytes, hex-encoded; a draw that matches a live id is retried.
        uint64_t r[2] = {brivane::randUint64(), brivane::randUint64()};
        std::string id =
            brivane::hex::encode(std::span(reinterpret_cast<const uint8_t*>(r), sizeof r),
                                 brivane::hex::Case::Lower, true);
        std::lock_guard lock(subsMu_);
        if (!subs_.count(id)) return id;
    }
}

}  // namespace ethlib::rpc
