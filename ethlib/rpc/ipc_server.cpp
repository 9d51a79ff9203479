/*
 * Serves JSON-RPC over a Unix stream socket. The listener accepts on the given context, and each
 * accepted socket becomes an IpcSession: it reads chunks into a JsonSplitter, hands each complete
 * value to the RequestHandler with an IpcConn as its reply channel, and sends answers from one
 * queue in batched gather writes. Shared holds what the server and all sessions use. Sessions keep
 * it alive through a shared_ptr, while the accept factory holds only a weak one. A session's state
 * is touched only from its socket's executor: enqueue, close and the handler's completion
 * callbacks reach it by dispatch or post first.
 */
#include "ethlib/rpc/ipc_server.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <deque>
#include <filesystem>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include "ethlib/rpc/json_io.hpp"
#include "ethlib/rpc/listener.hpp"
#include "ethlib/rpc/transport_util.hpp"
#include "log/root.hpp"

namespace ethlib::rpc {

namespace net = boost::asio;
using unix_socket = net::local::stream_protocol;
using error_code = boost::system::error_code;

struct IpcServer::Shared {
    net::io_context& ioc;
    std::shared_ptr<RequestHandler> handler;
    IpcConfig config;
    Listener<unix_socket> listener;
    // Set only after bind, chmod and listen all succeed; stop() clears it with exchange, so the
    // file is unlinked at most once however often stop runs.
    std::atomic<bool> bound{false};  // the socket file is ours to remove

    Shared(net::io_context& c, std::shared_ptr<RequestHandler> h, IpcConfig cfg)
        : ioc(c),
          handler(std::move(h)),
          config(std::move(cfg)),
          listener(
              c, [&c] { return sessionExecutor(nullptr, c); }, "JSON-RPC IPC") {}
};

namespace {

class IpcSession;

// The reply channel given to the handler. It holds the session weakly, so a connection the handler
// keeps does not keep the socket open.
class IpcConn final : public Connection {
  public:
    explicit IpcConn(std::weak_ptr<IpcSession> s) : Connection(true), session_(std::move(s)) {}
    void send(std::string message) override;

  private:
    std::weak_ptr<IpcSession> session_;
};

class IpcSession final : public Closable, public std::enable_shared_from_this<IpcSession> {
  public:
    IpcSession(unix_socket::socket socket, std::shared_ptr<IpcServer::Shared> shared)
        : socket_(std::move(socket)),
          shared_(std::move(shared)),
          splitter_(shared_->config.messageLimit) {}

    // Normally done by finish(); here when the io_context went away first.
    ~IpcSession() override { endConnection(); }

    // conn_ must exist before the first read, since drain() hands it to the handler; registering
    // with the listener's sessions lets stop() close this session.
    void start() {
        conn_ = std::make_shared<IpcConn>(weak_from_this());
        shared_->listener.sessions().add(shared_from_this());
        net::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->read(); });
    }

    // Posted, not dispatched, so finish() never runs inside the caller's own call, even when the
    // caller is already on this executor.
    void close() override {
        net::post(socket_.get_executor(), [self = shared_from_this()] { self->finish(); });
    }

    // Callable from any thread; the message is moved into the handler that runs on the socket's
    // executor.
    void enqueue(std::string message) {
        net::dispatch(socket_.get_executor(),
                      [self = shared_from_this(), m = std::move(message)]() mutable {
                          self->push(std::move(m));
                      });
    }

  private:
    void read() {
        socket_.async_read_some(
            net::buffer(chunk_),
            [self = shared_from_this()](error_code ec, size_t n) { self->onRead(ec, n); });
    }

    // Any error, end of stream included, ends the session.
    void onRead(error_code ec, size_t n) {
        if (ec) return finish();
        splitter_.feed(std::string_view(chunk_.data(), n));
        drain();
    }

    // Hands over the complete messages read so far, then reads on; waits instead while the
    // handler has kMaxPending of this connection's messages on its worker pool.
    void drain() {
        std::string_view value;
        for (;;) {
            // Checked before taking the next value, so at most kMaxPending run at once. With 8
            // pending, further values wait in the splitter and no read is issued, so the socket's
            // buffers push back on the client.
            if (pending_ >= IpcServer::kMaxPending) {
                readPaused_ = true;
                return;
            }
            switch (splitter_.next(value)) {
                case JsonSplitter::Next::Value:
                    // Only a true return is counted; its completion callback lowers the count
                    // again on the socket's executor.
                    if (!shared_->handler->handleAsync(value, conn_, [self = shared_from_this()] {
                            net::dispatch(self->socket_.get_executor(),
                                          [self] { self->onPendingDone(); });
                        }))
                        ++pending_;
                    // Handling may have run finish() inline, for instance through a reply that
                    // overflowed the queue, so nothing more is read from a closed socket.
                    if (closed_) return;
                    continue;
                case JsonSplitter::Next::NeedMore:
                    // The splitter keeps the partial value; the next chunk continues it.
                    return read();
                case JsonSplitter::Next::TooLarge:
                    brivane::log::debug("JSON-RPC IPC: message too large, closing");
                    return finish();
            }
        }
    }

    void onPendingDone() {
        --pending_;
        // Only a paused session needs restarting; otherwise a read is already outstanding.
        if (readPaused_ && !closed_) {
            readPaused_ = false;
            drain();
        }
    }

    void push(std::string m) {
        if (closed_) return;
        // The line feed counts toward queuedBytes_ and is removed with the message after writing.
        m += '\n';
        queuedBytes_ += m.size();
        // The new message is included in the check. The client is disconnected rather than the
        // message dropped, so answers never go missing silently.
        if (queuedBytes_ > shared_->config.maxQueuedBytes) {
            brivane::log::debug("JSON-RPC IPC: client too slow, closing", "queued", queuedBytes_);
            return finish();
        }
        queue_.push_back(std::move(m));
        // Only one write is in flight; messages queued meanwhile go out in the next batch.
        if (!writing_) write();
    }

    // Writes everything queued in one gather write.
    void write() {
        writing_ = true;
        buffers_.clear();
        // The buffers point into the deque's strings; push_back on a deque keeps references to
        // existing elements valid, so later pushes do not disturb a running write.
        for (const auto& m : queue_) buffers_.push_back(net::buffer(m));
        // The queue may grow during the write, so the completion pops exactly this many. Example:
        // 3 in flight and 2 pushed meanwhile means 3 are popped and a second write sends the 2.
        inFlight_ = queue_.size();
        net::async_write(socket_, buffers_, [self = shared_from_this()](error_code ec, size_t) {
            for (size_t i = 0; i < self->inFlight_; ++i) {
                // Popped even on error, so queuedBytes_ stays equal to the bytes still queued.
                self->queuedBytes_ -= self->queue_.front().size();
                self->queue_.pop_front();
            }
            if (ec) return self->finish();
            if (self->queue_.empty())
                self->writing_ = false;
            else
                self->write();
        });
    }

    void finish() {
        // Reached again by the read or write that fails once the socket closes, and by close();
        // only the first call acts.
        if (closed_) return;
        closed_ = true;
        error_code ec;
        socket_.shutdown(unix_socket::socket::shutdown_both, ec);
        socket_.close(ec);
        shared_->listener.sessions().remove(this);
        endConnection();
    }

    // Ends the connection's subscriptions, once. From finish() (on the strand) rather than the
    // destructor: the last reference may be dropped inside a subscription's notify().
    void endConnection() {
        // conn_ is null when start() never ran.
        if (!conn_ || ended_) return;
        ended_ = true;
        shared_->handler->connectionClosed(*conn_);
    }

    unix_socket::socket socket_;
    std::shared_ptr<IpcServer::Shared> shared_;
    std::shared_ptr<IpcConn> conn_;
    JsonSplitter splitter_;
    std::array<char, 64 * 1024> chunk_;
    std::deque<std::string> queue_;
    std::vector<net::const_buffer> buffers_;
    size_t inFlight_ = 0;
    size_t queuedBytes_ = 0;
    bool writing_ = false;
    bool ended_ = false;
    bool closed_ = false;
    unsigned pending_ = 0;  // messages on the handler's worker pool
    bool readPaused_ = false;
};

void IpcConn::send(std::string message) {
    // Once the session is gone, the message is dropped.
    if (auto s = session_.lock()) s->enqueue(std::move(message));
}

// Whether a server is accepting on the socket file at `path`.
bool someoneListens(net::io_context& ioc, const std::string& path) {
    // The probe connects only when a server is accepting; its destructor closes it on return.
    unix_socket::socket probe(ioc);
    error_code ec;
    probe.connect(unix_socket::endpoint(path), ec);
    return !ec;
}

}  // namespace

IpcServer::IpcServer(net::io_context& ioc, std::shared_ptr<RequestHandler> handler,
                     IpcConfig config)
    : shared_(std::make_shared<Shared>(ioc, std::move(handler), std::move(config))) {}

IpcServer::~IpcServer() {
    stop();
}

brivane::Status IpcServer::start() {
    const std::string& path = shared_->config.path;
    // sun_path minus the terminating NUL, for example 107 bytes when sun_path holds 108.
    constexpr size_t kMax = sizeof(sockaddr_un::sun_path) - 1;
    if (path.empty()) return brivane::Error("IPC path is empty");
    if (path.size() > kMax)
        return brivane::Error("IPC path too long: " + std::to_string(path.size()) +
                              " bytes, a Unix socket path holds at most " + std::to_string(kMax) +
                              ": " + path);
    auto& shared = *shared_;
    return shared.listener.start(
        [&shared, &path](unix_socket::acceptor& acc) -> brivane::Status {
            struct stat st;
            // lstat does not follow links, so a symlink at the path counts as "not a socket" and
            // is left alone.
            if (::lstat(path.c_str(), &st) == 0) {
                if (!S_ISSOCK(st.st_mode))
                    return brivane::Error("listen unix " + path +
                                          ": file exists and is not a socket");
                if (someoneListens(shared.ioc, path))
                    return brivane::Error("listen unix " + path +
                                          ": another server is listening there");
                ::unlink(path.c_str());  // stale, left by a process that did not stop cleanly
            }
            std::error_code fsErr;
            auto parent = std::filesystem::path(path).parent_path();
            // A failure here is not reported directly; bind then fails on the missing directory
            // and reports that.
            if (!parent.empty()) std::filesystem::create_directories(parent, fsErr);
            error_code ec;
            unix_socket::endpoint ep(path);
            bool bound = false;
            // These overloads return the error code, so the negations mean success; bound records
            // that the file now exists, so a later failure removes it again.
            if (!acc.open(ep.protocol(), ec) && !acc.bind(ep, ec)) {
                bound = true;
                if (::chmod(path.c_str(), 0600) != 0)
                    ec.assign(errno, boost::system::system_category());
                if (!ec) acc.listen(net::socket_base::max_listen_connections, ec);
            }
            if (ec) {
                if (bound) ::unlink(path.c_str());
                return brivane::Error("listen unix " + path + ": " + ec.message());
            }
            shared.bound = true;
            return {};
        },
        // The endpoint owns the listener: the factory must not own the endpoint.
        [weak = std::weak_ptr<Shared>(shared_)](unix_socket::socket socket) {
            // Once the server is gone, the accepted socket is simply destroyed, which closes it.
            if (auto shared = weak.lock())
                std::make_shared<IpcSession>(std::move(socket), std::move(shared))->start();
        });
}

void IpcServer::stop() {
    shared_->listener.stop();
    // The listener is stopped before the file is removed, so no new client connects to a path
    // being deleted.
    if (shared_->bound.exchange(false)) ::unlink(shared_->config.path.c_str());
}

const std::string& IpcServer::path() const {
    return shared_->config.path;
}

}  // namespace ethlib::rpc
