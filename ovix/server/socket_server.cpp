/*
 * Serves requests over accepted stream sockets with four threads per connection. The accept loop
 * registers each connection and starts its threads. A reader decodes frames into a bounded request
 * queue, a handler answers them one at a time under the shared application mutex into a bounded
 * response queue, and a writer encodes them through a buffer. The first error any of them reports
 * goes to the connection's CloseSignal; the closer then unregisters the connection, shuts the
 * socket and queues, joins the other three, closes the descriptor and marks itself finished.
 * Finished closers are joined on the next accept, or all at once by shutdownAll.
 */
#include "ovix/server/socket_server.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <optional>

#include "codec/buffered.hpp"
#include "ovix/server/bounded_queue.hpp"
#include "ovix/server/dispatch.hpp"
#include "ovix/server/socket_stream.hpp"
#include "ovix/types/framing.hpp"

namespace brivane::ovix {

namespace {

// Holds the first error reported by a connection's reader, writer or the stopping server;
// reporting never waits.
class CloseSignal {
  public:
    // Only the first report is kept and later ones are dropped, so the closer logs the error that
    // started the shutdown. Waiters are notified after the lock is released.
    void report(Error e) {
        {
            std::lock_guard lock(mu_);
            if (first_) return;
            first_ = std::move(e);
        }
        cv_.notify_all();
    }
    // Blocks until some report has arrived and returns a copy of it.
    Error waitFirst() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return first_.has_value(); });
        return *first_;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<Error> first_;  // guarded by mu_
};

// Built once and shared by every connection that shutdownAll stops.
const Error& serverStopping() {
    static const Error e("connection closed: the server is stopping");
    return e;
}

}  // namespace

struct SocketServer::Connection {
    Connection(uint64_t id, int fd) : id(id), fd(fd), stream(fd) {}

    // Ends the reader and the writer wherever they wait: in a socket read or write, or on the
    // response queue. The socket itself stays open until both have ended.
    void shutdown() {
        ::shutdown(fd, SHUT_RDWR);
        // The loops treat a failed push or an empty pop as their end, so closing both queues
        // releases a reader, handler or writer waiting on either side of them.
        requests.close();
        responses.close();
    }

    const uint64_t id;
    const int fd;
    SocketStream stream;
    // Bounded both by entry count and by the byte sizes the reader passes to push.
    BoundedQueue<::types::Request> requests{kRequestQueueSize, kRequestQueueBytes};
    BoundedQueue<::types::Response> responses{kResponseQueueSize};
    CloseSignal closeSignal;
    std::thread reader;
    std::thread handler;
    std::thread writer;
    std::thread closer;
    // Atomic because reapFinished reads it under connsMtx_ while the closer stores it without that
    // lock.
    std::atomic<bool> finished{false};  // set by the closer as its last step
};

SocketServer::SocketServer(const std::string& address, std::shared_ptr<Application> app,
                           std::shared_ptr<std::mutex> appMtx)
    : BaseService("OVIXServer"), app_(std::move(app)), appMtx_(std::move(appMtx)) {
    std::tie(proto_, addr_) = splitAddress(address);
}

SocketServer::~SocketServer() {
    // shutdownAll can run again after onStop: the listener is then null, the accept thread
    // unjoinable and workers_ empty, so it does nothing.
    shutdownAll();
}

Status SocketServer::onStart() {
    brivane::Result<std::unique_ptr<Listener>> l = Listener::open(proto_, addr_);
    if (!l) return l.error();
    listener_ = std::move(*l);
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return {};
}

void SocketServer::onStop() {
    shutdownAll();
}

// The listener is closed and the accept thread joined first, so no connection is added during the
// sweep. Closers are joined only after the lock is released, because each closer takes connsMtx_
// to erase itself; joining under the lock would deadlock.
void SocketServer::shutdownAll() {
    if (listener_) listener_->close();
    if (acceptThread_.joinable()) acceptThread_.join();

    std::vector<std::shared_ptr<Connection>> workers;
    {
        std::lock_guard lock(connsMtx_);
        for (auto& [id, conn] : conns_) {
            // Reported before the socket is shut, so the read error that the shutdown causes
            // arrives second and is dropped, and the closer logs the stopping error.
            conn->closeSignal.report(serverStopping());
            conn->shutdown();
        }
        conns_.clear();
        // workers_ also holds connections that already closed but were not reaped; their closers
        // still need joining.
        workers.swap(workers_);
    }
    for (auto& conn : workers) conn->closer.join();
    // Released last; boundAddress returns an empty string from here on.
    listener_.reset();
}

std::string SocketServer::boundAddress() const {
    return listener_ ? listener_->boundAddress() : std::string();
}

std::vector<uint64_t> SocketServer::connectionIDs() const {
    std::lock_guard lock(connsMtx_);
    std::vector<uint64_t> ids;
    for (const auto& [id, conn] : conns_) ids.push_back(id);
    return ids;
}

void SocketServer::acceptLoop() {
    for (;;) {
        logger().Info("Waiting for new connection...");
        brivane::Result<int> accepted = listener_->accept();
        if (!accepted) {
            // Closing the listener makes accept fail, which ends the loop; any other failure is
            // logged and accepting goes on.
            if (!IsRunning() || listener_->closed()) return;
            logger().Error("Failed to accept connection: " + accepted.error().text());
            continue;
        }
        logger().Info("Accepted a new connection");
        reapFinished();

        std::shared_ptr<Connection> conn;
        {
            std::lock_guard lock(connsMtx_);
            // Ids start at 0 and only count up, so a closed connection's id is never handed out
            // again.
            conn = std::make_shared<Connection>(nextConnID_++, *accepted);
            conns_[conn->id] = conn;
            workers_.push_back(conn);
            // Started under the lock so that shutdownAll never sees a connection without its
            // threads.
            conn->reader = std::thread([this, c = conn.get()] { readLoop(*c); });
            conn->handler = std::thread([this, c = conn.get()] { handleLoop(*c); });
            conn->writer = std::thread([this, c = conn.get()] { writeLoop(*c); });
            // The closer holds a shared_ptr, which keeps the Connection alive after conns_ drops
            // it. The other three threads take a raw pointer, which stays valid because the closer
            // joins them before it lets go.
            conn->closer = std::thread([this, conn] { closeConnection(conn); });
        }
    }
}

// Compacts workers_ in place. For example, [A finished, B, C finished] leaves workers_ as [B] and
// done as [A, C]. Since finished is the closer's last store, the joins outside the lock wait only
// for those threads to exit.
void SocketServer::reapFinished() {
    std::vector<std::shared_ptr<Connection>> done;
    {
        std::lock_guard lock(connsMtx_);
        auto keep = workers_.begin();
        for (auto& conn : workers_) {
            if (conn->finished.load()) {
                done.push_back(std::move(conn));
            } else {
                *keep++ = std::move(conn);
            }
        }
        workers_.erase(keep, workers_.end());
    }
    for (auto& conn : done) conn->closer.join();
}

void SocketServer::readLoop(Connection& conn) {
    try {
        codec::BufferedReader in(conn.stream, kConnectionBufferSize);
        for (;;) {
            ::types::Request req;
            Status s = ReadMessage(in, req);
            if (!s) {
                // A clean end between frames passes through unchanged so the closer logs it as a
                // client close. A mid-frame end or a bad frame gets the prefix and is logged as a
                // connection error.
                if (codec::isEOF(s.error())) {
                    conn.closeSignal.report(s.error());
                } else {
                    conn.closeSignal.report(Error("Error reading message: " + s.error().text()));
                }
                return;
            }
            // The handler may be busy with earlier requests: let the application start on this
            // transaction meanwhile.
            if (req.has_deliver_tx()) {
                const std::string& tx = req.deliver_tx().tx();
                // Called without appMtx_, so it can run while this or another connection's handler
                // is inside the application.
                app_->PrepareDeliverTx(
                    codec::BytesView(reinterpret_cast<const uint8_t*>(tx.data()), tx.size()));
            }
            // Measured before req is moved into the queue.
            const size_t bytes = req.ByteSizeLong();
            // The queues are closed only after a first error has been reported, so a failed push
            // ends the reader without reporting anything.
            if (!conn.requests.push(std::move(req), bytes)) return;
        }
    } catch (const std::exception& e) {
        conn.closeSignal.report(Error(std::string("Error reading message: ") + e.what()));
    }
}

void SocketServer::handleLoop(Connection& conn) {
    try {
        // Per connection: each connection starts its own session at its first Info.
        bool sessionStarted = false;
        while (std::optional<::types::Request> req = conn.requests.pop()) {
            ::types::Response res;
            {
                std::lock_guard lock(*appMtx_);
                // NewSession and that Info are handled within one hold of the application lock, so
                // no other connection's call falls between them.
                if (!sessionStarted && req->has_info()) {
                    sessionStarted = true;
                    app_->NewSession();
                }
                res = handleRequest(*app_, *req);
            }
            // Outside the application lock: a full queue holds up only this connection.
            if (!conn.responses.push(std::move(res))) return;
        }
    } catch (const std::exception& e) {
        conn.closeSignal.report(Error(std::string("Error handling request: ") + e.what()));
    }
}

void SocketServer::writeLoop(Connection& conn) {
    try {
        codec::BufferedWriter out(conn.stream, kConnectionBufferSize);
        while (std::optional<::types::Response> res = conn.responses.pop()) {
            Status s = WriteMessage(*res, out);
            if (!s) {
                conn.closeSignal.report(Error("Error writing message: " + s.error().text()));
                return;
            }
            // Other responses stay in the 4096-byte buffer until it fills; a flush response pushes
            // them all out in one write.
            if (res->has_flush()) {
                s = out.flush();
                if (!s) {
                    conn.closeSignal.report(
                        Error("Error flushing write buffer: " + s.error().text()));
                    return;
                }
            }
        }
    } catch (const std::exception& e) {
        conn.closeSignal.report(Error(std::string("Error writing message: ") + e.what()));
    }
}

void SocketServer::closeConnection(const std::shared_ptr<Connection>& conn) {
    // Blocks until the reader, handler or writer, or shutdownAll, reports.
    Error err = conn->closeSignal.waitFirst();
    if (codec::isEOF(err)) {
        logger().Error("Connection was closed by client");
    } else {
        logger().Error("Connection error", "error", log::Value::error(err.text()));
    }
    {
        std::lock_guard lock(connsMtx_);
        // Erased before the joins so connectionIDs stops listing it at once. The erase does
        // nothing if shutdownAll already cleared the table.
        conns_.erase(conn->id);
    }
    // This may repeat shutdownAll's call. It wakes whichever of the three loops did not fail.
    conn->shutdown();
    conn->reader.join();
    conn->handler.join();
    conn->writer.join();
    // The descriptor is closed only after all three threads are joined, so none of them can touch
    // a reused descriptor number.
    if (::close(conn->fd) != 0) {
        logger().Error("Error in closing connection", "error",
                       log::Value::error(std::strerror(errno)));
    }
    // Stored last, so a reaper that sees it only waits for the thread to return.
    conn->finished.store(true);
}

}  // namespace brivane::ovix
