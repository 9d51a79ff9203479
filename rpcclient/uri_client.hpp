#pragma once
// URIClient: the HTTPClient for the consensus engine's RPC endpoint. Each call is an HTTP/1.1
// form post to <address>/<method>; the answer's body, whatever its HTTP status, is the engine's
// JSON envelope (rpc_response.hpp).
//
//   auto client = NewURIClient("tcp://localhost:46657");   // or unix:///var/run/engine.sock
//   if (!client) fatal(client.error());
//   auto status = (*client)->Call("status", {});
//
// Every connection goes to the one address given at construction, over its transport, whatever
// host the request names. The request's host is the address with each "/" made a "." (so
// unix:///tmp/engine.sock asks for host .tmp.engine.sock).
//
// Connections are kept after an answer that allows it and reused by the next call; at most
// kMaxIdle wait at a time. A kept connection that the engine has closed in the meantime is found
// before the request goes out and replaced by a new one; one that breaks while the request is
// being written is replaced once (the engine cannot have acted on a request it did not get). A
// connection that breaks later fails the call: the engine may have acted on it. Calls have no
// time-out; Close() ends them.
//
// CallMany pipelines: it writes up to kPipeline requests on one connection before reading their
// answers, which HTTP/1.1 servers give in request order, so the engine sees the calls in the
// order given. A connection that breaks fails the calls it has not answered (the engine may have
// acted on them); when an answer closes the connection, the calls after it go on a new one (a
// server that announces the close reads nothing after that answer).
//
// Thread-safety: Call and CallMany may run on several threads at once, each on a connection of its
// own; mu_ guards only the idle connections and the closed flag.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "common/result.hpp"
#include "rpcclient/connection.hpp"
#include "rpcclient/http_client.hpp"

namespace brivane::rpcclient {

class URIClient final : public HTTPClient {
  public:
    static constexpr size_t kMaxIdle = 8;
    // The largest answer body taken; a larger one fails the call.
    static constexpr size_t kMaxBody = 8 << 20;

    // `transport` and `address` as in NewURIClient after the split.
    URIClient(std::string transport, std::string address);
    ~URIClient() override;

    // Requests written before their answers are read, in CallMany.
    static constexpr size_t kPipeline = 64;

    Result<nlohmann::json> Call(std::string_view method, const Params& params) override;
    std::vector<Result<nlohmann::json>> CallMany(std::string_view method,
                                                 const std::vector<Params>& calls) override;
    void Close() override;

    // "http://" followed by the host part.
    const std::string& address() const { return address_; }
    const Dialer& dialer() const { return dialer_; }

  private:
    // A kept connection that still looks usable, or nothing.
    std::unique_ptr<Connection> takeIdle();
    void keep(std::unique_ptr<Connection> conn);
    // Form posts on one connection, pipelined; the whole answer bodies in order.
    std::vector<Result<std::string>> postMany(const std::string& url, const std::string& target,
                                              const std::vector<const std::string*>& forms);
    // One form post; the whole answer body.
    Result<std::string> post(const std::string& url, const std::string& target,
                             const std::string& form);

    const std::string address_;  // "http://" + host part
    const std::string host_;     // the host part, the request's Host header
    const Dialer dialer_;
    boost::asio::io_context io_;  // never run: the sockets' owner, used for resolving only
    const std::shared_ptr<Canceller> canceller_;

    std::mutex mu_;
    std::vector<std::unique_ptr<Connection>> idle_;  // guarded by mu_
    bool closed_ = false;                            // guarded by mu_
};

// Builds the client for `remote`, "<transport>://<address>" (split at the first "://"). An address
// without "://" is refused with "Expected fully formed listening address, including the tcp://
// or unix:// prefix, given <remote>".
Result<std::shared_ptr<URIClient>> NewURIClient(std::string_view remote);

}  // namespace brivane::rpcclient
