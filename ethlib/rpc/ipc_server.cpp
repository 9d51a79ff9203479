#include "ethlib/rpc/ipc_server.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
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
    std::mutex acceptorMu;
    unix_socket::acceptor acceptor;  // guarded by acceptorMu
    net::steady_timer backoff;       // guarded by acceptorMu
    bool bound = false;              // guarded by acceptorMu: the socket file is ours
    SessionSet sessions;

    Shared(net::io_context& c, std::shared_ptr<RequestHandler> h, IpcConfig cfg)
        : ioc(c),
          handler(std::move(h)),
          config(std::move(cfg)),
          acceptor(net::make_strand(c)),
          backoff(c) {}
};

namespace {

class IpcSession;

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

    void start() {
        conn_ = std::make_shared<IpcConn>(weak_from_this());
        shared_->sessions.add(shared_from_this());
        net::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->read(); });
    }

    void close() override {
        net::post(socket_.get_executor(), [self = shared_from_this()] { self->finish(); });
    }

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
            if (pending_ >= IpcServer::kMaxPending) {
                readPaused_ = true;
                return;
            }
            switch (splitter_.next(value)) {
                case JsonSplitter::Next::Value:
                    if (!shared_->handler->handleAsync(value, conn_, [self = shared_from_this()] {
                            net::dispatch(self->socket_.get_executor(),
                                          [self] { self->onPendingDone(); });
                        }))
                        ++pending_;
                    if (closed_) return;
                    continue;
                case JsonSplitter::Next::NeedMore:
                    return read();
                case JsonSplitter::Next::TooLarge:
                    brivane::log::debug("JSON-RPC IPC: message too large, closing");
                    return finish();
            }
        }
    }

    void onPendingDone() {
        --pending_;
        if (readPaused_ && !closed_) {
            readPaused_ = false;
            drain();
        }
    }

    void push(std::string m) {
        if (closed_) return;
        m += '\n';
        queuedBytes_ += m.size();
        if (queuedBytes_ > shared_->config.maxQueuedBytes) {
            brivane::log::debug("JSON-RPC IPC: client too slow, closing", "queued", queuedBytes_);
            return finish();
        }
        queue_.push_back(std::move(m));
        if (!writing_) write();
    }

    // Writes everything queued in one gather write.
    void write() {
        writing_ = true;
        buffers_.clear();
        for (const auto& m : queue_) buffers_.push_back(net::buffer(m));
        inFlight_ = queue_.size();
        net::async_write(socket_, buffers_, [self = shared_from_this()](error_code ec, size_t) {
            for (size_t i = 0; i < self->inFlight_; ++i) {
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
        if (closed_) return;
        closed_ = true;
        error_code ec;
        socket_.shutdown(unix_socket::socket::shutdown_both, ec);
        socket_.close(ec);
        shared_->sessions.remove(this);
        endConnection();
    }

    // Ends the connection's subscriptions, once. From finish() (on the strand) rather than the
    // destructor: the last reference may be dropped inside a subscription's notify().
    void endConnection() {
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
    if (auto s = session_.lock()) s->enqueue(std::move(message));
}

void accept(const std::shared_ptr<IpcServer::Shared>& shared) {
    std::lock_guard lock(shared->acceptorMu);
    if (!shared->acceptor.is_open()) return;
    shared->acceptor.async_accept(
        net::make_strand(shared->ioc), [shared](error_code ec, unix_socket::socket socket) {
            if (ec == net::error::operation_aborted) return;
            if (!ec) {
                std::make_shared<IpcSession>(std::move(socket), shared)->start();
                return accept(shared);
            }
            brivane::log::debug("JSON-RPC IPC: accept failed", "err", ec.message());
            std::lock_guard lock(shared->acceptorMu);
            shared->backoff.expires_after(std::chrono::milliseconds(100));
            shared->backoff.async_wait([shared](error_code e) {
                if (!e) accept(shared);
            });
        });
}

// Whether a server is accepting on the socket file at `path`.
bool someoneListens(net::io_context& ioc, const std::string& path) {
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
    constexpr size_t kMax = sizeof(sockaddr_un::sun_path) - 1;
    if (path.empty()) return brivane::Error("IPC path is empty");
    if (path.size() > kMax)
        return brivane::Error("IPC path too long: " + std::to_string(path.size()) +
                              " bytes, a Unix socket path holds at most " + std::to_string(kMax) +
                              ": " + path);
    std::lock_guard lock(shared_->acceptorMu);
    if (shared_->acceptor.is_open()) return {};
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return brivane::Error("listen unix " + path + ": file exists and is not a socket");
        if (someoneListens(shared_->ioc, path))
            return brivane::Error("listen unix " + path + ": another server is listening there");
        ::unlink(path.c_str());  // stale, left by a process that did not stop cleanly
    }
    std::error_code fsErr;
    auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, fsErr);
    error_code ec;
    auto& acc = shared_->acceptor;
    unix_socket::endpoint ep(path);
    if (!acc.open(ep.protocol(), ec) && !acc.bind(ep, ec)) {
        shared_->bound = true;
        if (::chmod(path.c_str(), 0600) != 0) ec.assign(errno, boost::system::system_category());
        if (!ec) acc.listen(net::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        error_code ignored;
        acc.close(ignored);
        if (shared_->bound) ::unlink(path.c_str());
        shared_->bound = false;
        return brivane::Error("listen unix " + path + ": " + ec.message());
    }
    // accept() takes the lock itself.
    net::post(acc.get_executor(), [shared = shared_] { accept(shared); });
    return {};
}

void IpcServer::stop() {
    {
        std::lock_guard lock(shared_->acceptorMu);
        error_code ec;
        shared_->acceptor.close(ec);
        shared_->backoff.cancel();
        if (shared_->bound) ::unlink(shared_->config.path.c_str());
        shared_->bound = false;
    }
    shared_->sessions.closeAll();
}

const std::string& IpcServer::path() const {
    return shared_->config.path;
}

}  // namespace ethlib::rpc
