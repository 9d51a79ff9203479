#pragma once
// IpcServer: JSON-RPC over a Unix domain socket file (the local IPC endpoint). Clients write JSON
// values one after another, with or without white space between them, split across writes as it
// happens; each complete value is one message. Answers and subscription events go out as JSON
// text followed by a line feed, in order.
//
// start() refuses a path longer than a socket address holds, and a path where another server is
// listening or where a file that is not a socket lies; a stale socket file left by a crashed
// process is replaced. The socket file is made readable and writable by its owner only, and is
// removed on stop(). A message over messageLimit, or a client that lets more than
// maxQueuedBytes of answers pile up, loses its connection.

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "common/result.hpp"
#include "ethlib/rpc/handler.hpp"

namespace ethlib::rpc {

// The IPC endpoint's file name inside the data directory, the one Ethereum client tools look for.
inline constexpr const char* kDefaultIpcName = "geth.ipc";

struct IpcConfig {
    std::string path;
    size_t messageLimit = 5 * 1024 * 1024;
    size_t maxQueuedBytes = 64 * 1024 * 1024;
};

// Destroy it before the io_context it runs on.
class IpcServer {
  public:
    IpcServer(boost::asio::io_context& ioc, std::shared_ptr<RequestHandler> handler,
              IpcConfig config);
    ~IpcServer();

    // Messages of one connection the handler may have on its worker pool at once; reading waits
    // while there are that many. Their answers may overtake one another.
    static constexpr unsigned kMaxPending = 8;
    IpcServer(const IpcServer&) = delete;
    IpcServer& operator=(const IpcServer&) = delete;

    brivane::Status start();
    // Stops accepting, closes every connection and removes the socket file.
    void stop();
    const std::string& path() const;

    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace ethlib::rpc
