#pragma once
// OvixClient: the engine's side of an OVIX socket connection. It dials the application's
// address ("tcp://host:port" or "unix://path"), writes each request followed by a flush (the
// server writes its answers out on a flush), and reads the request's answer and the flush's.
//
// One request at a time: call() is serialised by mu_, so the block loop and the RPC threads may
// share one client. An "exception" answer or any transport failure is an error; after a transport
// failure the connection is unusable and every later call fails.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "codec/buffered.hpp"
#include "common/result.hpp"
#include "ovix/server/socket_stream.hpp"
#include "types/types.pb.h"

namespace brivane::devengine {

class OvixClient {
  public:
    // Connects to `address`, retrying while nothing listens there yet, for up to `wait`.
    static Result<std::unique_ptr<OvixClient>> dial(const std::string& address,
                                                    std::chrono::milliseconds wait);
    ~OvixClient();
    OvixClient(const OvixClient&) = delete;
    OvixClient& operator=(const OvixClient&) = delete;

    // Sends `request` and returns its answer.
    Result<::types::Response> call(const ::types::Request& request);
    // Sends `requests` in order and returns their answers in the same order. They go out in
    // groups of kGroup, each followed by one flush, and each group's answers are read before the
    // next group is written (the application answers only at a flush, and a peer that is not
    // read from stops reading).
    static constexpr size_t kGroup = 128;
    Result<std::vector<::types::Response>> callMany(const std::vector<::types::Request>& requests);

    // Shorthands for the engine's calls; each checks that the answer is of the matching kind.
    Result<::types::ResponseInfo> info();
    Status initChain(const std::vector<::types::Validator>& validators);
    Result<::types::ResponseCheckTx> checkTx(const std::string& tx);
    Status beginBlock(const std::string& hash, const ::types::Header& header);
    Result<::types::ResponseDeliverTx> deliverTx(const std::string& tx);
    Result<::types::ResponseEndBlock> endBlock(uint64_t height);
    Result<::types::ResponseCommit> commit();
    // A Query with `data` as its request data.
    Result<::types::ResponseQuery> query(const std::string& data);

    // Shuts the socket: a call waiting on the answer fails, and so does every later call.
    void close();

  private:
    explicit OvixClient(int fd);

    std::mutex mu_;  // one request and answer at a time
    int fd_;
    ovix::SocketStream stream_;
    codec::BufferedReader in_;
    codec::BufferedWriter out_;
    bool broken_ = false;  // guarded by mu_
};

}  // namespace brivane::devengine
