#pragma once
// SocketServer: serves OVIX over a stream socket ("tcp://host:port" or "unix://path").
//
// One accept thread; per connection a reader, a handler, a writer and a closer thread. The reader
// reads request frames ahead of the handler, up to 1000 or 16 MiB of them waiting (one always,
// whatever its size), and hands each DeliverTx's bytes to the application's PrepareDeliverTx as
// it reads them (outside the application lock), so that the application can start on a
// transaction while the handler is busy with earlier requests.
// The handler handles the requests in order under the application lock (so the other
// application calls never overlap, across all connections) and queues the responses on the
// connection's response queue (1000 entries). The writer writes the responses in request order
// through a 4096-byte buffer that reaches the socket only when it fills or right after a flush
// response. The closer waits for the first error of the reader, handler or writer, logs it,
// unregisters the connection, shuts the socket and the queues so that the other three end, and
// closes it.
//
// A handler never waits on a full response queue while holding the application lock: a client
// that stops reading holds up only its own connection. Exceptions (an allocation that fails, an
// application that throws) end only the connection concerned.
//
// Locks: appMtx_ (shared with whatever else drives the same application) around each request's
// handling; connsMtx_ for the connection table. No thread holds both.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/base_service.hpp"
#include "ovix/server/listener.hpp"
#include "ovix/types/application.hpp"

namespace brivane::ovix {

inline constexpr size_t kRequestQueueSize = 1000;
inline constexpr size_t kRequestQueueBytes = size_t(16) << 20;  // encoded sizes; one always fits
inline constexpr size_t kResponseQueueSize = 1000;
inline constexpr size_t kConnectionBufferSize = 4096;

class SocketServer final : public BaseService {
  public:
    SocketServer(const std::string& address, std::shared_ptr<Application> app,
                 std::shared_ptr<std::mutex> appMtx = std::make_shared<std::mutex>());
    ~SocketServer() override;

    Status onStart() override;
    void onStop() override;

    // The address split at its first "://".
    const std::string& network() const { return proto_; }
    const std::string& address() const { return addr_; }
    // What the listener is bound to ("127.0.0.1:46658" or the socket path); empty unless started.
    std::string boundAddress() const;
    // The ids of the open connections, in increasing order.
    std::vector<uint64_t> connectionIDs() const;

  private:
    struct Connection;

    void acceptLoop();
    void readLoop(Connection& conn);
    void handleLoop(Connection& conn);
    void writeLoop(Connection& conn);
    void closeConnection(const std::shared_ptr<Connection>& conn);
    void reapFinished();
    void shutdownAll();

    std::string proto_;
    std::string addr_;
    std::shared_ptr<Application> app_;
    std::shared_ptr<std::mutex> appMtx_;  // held around each request's handling

    std::unique_ptr<Listener> listener_;  // set by onStart, released by onStop
    std::thread acceptThread_;

    mutable std::mutex connsMtx_;
    std::map<uint64_t, std::shared_ptr<Connection>> conns_;  // open connections; connsMtx_
    uint64_t nextConnID_ = 0;                                // connsMtx_
    // Every connection whose closer thread has not been joined yet; connsMtx_.
    std::vector<std::shared_ptr<Connection>> workers_;
};

}  // namespace brivane::ovix
