/*
 * Runs one reference-counted session per WebSocket connection on that session's executor. A
 * session reads the HTTP upgrade within the handshake timeout, applies the Host and Origin checks,
 * accepts, then loops reading messages and handing each to the RequestHandler. Outgoing messages
 * from any thread are moved onto the executor into a byte-limited queue that is written one
 * message at a time. Every path out goes through finish(), which drops the socket, leaves the
 * listener's session set and ends the connection's subscriptions once. Completion handlers hold
 * shared_from_this(), so a session lives until the last of them has run.
 */
#include "ethlib/rpc/ws_server.hpp"

#include <deque>
#include <optional>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "ethlib/rpc/listener.hpp"
#include "ethlib/rpc/transport_util.hpp"
#include "log/root.hpp"

namespace ethlib::rpc {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

struct WsServer::Shared {
    bool loopbackOnly = false;  // set by start()
    std::shared_ptr<RequestHandler> handler;
    WsConfig config;
    Listener<tcp> listener;
    uint16_t port = 0;  // set by start()

    Shared(net::io_context& c, IoPool* p, std::shared_ptr<RequestHandler> h, WsConfig cfg)
        : handler(std::move(h)),
          config(std::move(cfg)),
          // Each connection on an IoPool thread, or without a pool on a strand of `c`.
          listener(
              c, [p, &c] { return sessionExecutor(p, c); }, "JSON-RPC WebSocket") {}
};

namespace {

class WsSession;

// The handler's view of the connection: sends go through the session's write queue.
class WsConn final : public Connection {
  public:
    explicit WsConn(std::weak_ptr<WsSession> s) : Connection(true), session_(std::move(s)) {}
    void send(std::string message) override;

  private:
    // Held weakly, so a handler that keeps the connection does not keep a closed session alive;
    // send() after the session is gone drops the message.
    std::weak_ptr<WsSession> session_;
};

class WsSession final : public Closable, public std::enable_shared_from_this<WsSession> {
  public:
    WsSession(tcp::socket socket, std::shared_ptr<WsServer::Shared> shared)
        : ws_(std::move(socket)), shared_(std::move(shared)) {}

    // Normally done by finish(); here when the io_context went away first.
    ~WsSession() override { endConnection(); }

    // This cannot run in the constructor, because weak_from_this() and shared_from_this() need the
    // session to be owned by a shared_ptr already. If the set was already closed, add() closes the
    // session right away.
    void start() {
        conn_ = std::make_shared<WsConn>(weak_from_this());
        shared_->listener.sessions().add(shared_from_this());
        net::dispatch(ws_.get_executor(), [self = shared_from_this()] { self->readUpgrade(); });
    }

    void close() override {
        // post rather than dispatch: closeNow() runs later on the session's executor, never inside
        // the caller, which may be on any thread.
        net::post(ws_.get_executor(), [self = shared_from_this()] { self->closeNow(); });
    }

    // From any thread.
    void enqueue(std::string message) {
        // dispatch runs push() at once when the call is already on the session's executor and
        // queues it otherwise, so messages sent from one thread keep their order.
        net::dispatch(ws_.get_executor(),
                      [self = shared_from_this(), m = std::move(message)]() mutable {
                          self->push(std::move(m));
                      });
    }

  private:
    const WsConfig& cfg() const { return shared_->config; }

    void readUpgrade() {
        parser_.emplace();
        parser_->header_limit(16 * 1024);
        parser_->body_limit(64 * 1024);
        // The stream's own timer bounds reading the upgrade request. A client that never finishes
        // the request gets an error in onUpgrade and is dropped.
        beast::get_lowest_layer(ws_).expires_after(cfg().handshakeTimeout);
        http::async_read(
            ws_.next_layer(), buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->onUpgrade(ec); });
    }

    void onUpgrade(beast::error_code ec) {
        if (ec) return finish();
        auto& req = parser_->get();
        if (!websocket::is_upgrade(req))
            return refuse(http::status::bad_request, "expected a WebSocket upgrade\n");
        if (shared_->loopbackOnly) {
            auto host = req[http::field::host];
            if (!host.empty() && !isLoopbackHost(std::string_view(host.data(), host.size()))) {
                brivane::log::debug("JSON-RPC WebSocket: refused Host", "host", std::string(host));
                return refuse(http::status::forbidden, "invalid host specified\n");
            }
        }
        auto origin = req[http::field::origin];
        if (!wsOriginAllowed(cfg().origins, std::string_view(origin.data(), origin.size()))) {
            brivane::log::debug("JSON-RPC WebSocket: origin not allowed", "origin",
                                std::string(origin));
            return refuse(http::status::forbidden, "origin not allowed\n");
        }
        // The tcp_stream timer is switched off here. From now on the websocket timeout options set
        // below govern the handshake reply and the idle pings.
        beast::get_lowest_layer(ws_).expires_never();
        websocket::stream_base::timeout t;
        t.handshake_timeout = cfg().handshakeTimeout;
        t.idle_timeout = cfg().idleTimeout;
        t.keep_alive_pings = true;
        ws_.set_option(t);
        ws_.read_message_max(cfg().messageLimit);
        ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return self->finish();
            // Only from here does push() accept messages; anything sent earlier is dropped.
            self->open_ = true;
            self->read();
        });
    }

    void refuse(http::status status, std::string body) {
        auto res =
            std::make_shared<http::response<http::string_body>>(status, parser_->get().version());
        res->set(http::field::content_type, "text/plain");
        res->body() = std::move(body);
        res->keep_alive(false);
        res->prepare_payload();
        // The session ends after the refusal is written, whether or not the write succeeded.
        http::async_write(
            ws_.next_layer(), *res,
            [self = shared_from_this(), res](beast::error_code, size_t) { self->finish(); });
    }

    void read() {
        ws_.async_read(readBuf_, [self = shared_from_this()](beast::error_code ec, size_t) {
            self->onRead(ec);
        });
    }

    void onRead(beast::error_code ec) {
        if (ec) return finish();
        auto data = readBuf_.data();
        // handleAsync gets a view into readBuf_, which is emptied right after it returns. A false
        // result means the message went to the worker pool; its completion callback may come from
        // another thread, so it dispatches back onto the session's executor.
        bool inline_ = shared_->handler->handleAsync(
            std::string_view(static_cast<const char*>(data.data()), data.size()), conn_,
            [self = shared_from_this()] {
                net::dispatch(self->ws_.get_executor(), [self] { self->onPendingDone(); });
            });
        readBuf_.consume(readBuf_.size());
        // With kMaxPending at 8, the eighth message still under way pauses reading. The next
        // onPendingDone() drops the count to 7 and starts reading again.
        if (!inline_ && ++pending_ >= WsServer::kMaxPending) {
            readPaused_ = true;
            return;
        }
        read();
    }

    void onPendingDone() {
        --pending_;
        // A session that is closing stays paused, so no new read starts on a socket that is being
        // torn down.
        if (readPaused_ && !closing_) {
            readPaused_ = false;
            read();
        }
    }

    void push(std::string m) {
        if (!open_ || closing_) return;
        queuedBytes_ += m.size();
        // queuedBytes_ also counts the message being written, which leaves the queue only when its
        // write completes.
        if (queuedBytes_ > cfg().maxQueuedBytes) {
            brivane::log::debug("JSON-RPC WebSocket: client too slow, closing", "queued",
                                queuedBytes_);
            // No closing handshake: its frame would queue behind the writes that do not drain.
            return finish();
        }
        queue_.push_back(std::move(m));
        // Only one async_write may be outstanding on the stream; a running write picks up the rest
        // of the queue from its completion handler.
        if (!writing_) write();
    }

    void write() {
        writing_ = true;
        ws_.text(true);
        ws_.async_write(net::buffer(queue_.front()),
                        [self = shared_from_this()](beast::error_code ec, size_t) {
                            // The finished message is accounted for before the error check, so
                            // queue_ and queuedBytes_ stay in step even when the write failed.
                            self->queuedBytes_ -= self->queue_.front().size();
                            self->queue_.pop_front();
                            if (ec) return self->finish();
                            if (self->queue_.empty())
                                self->writing_ = false;
                            else
                                self->write();
                        });
    }

    void closeNow() {
        if (closing_) return;
        closing_ = true;
        // Before the handshake, or with writes that have not drained, a closing handshake could
        // only wait: drop the connection.
        if (!open_ || writing_) return finish();
        // going_away tells the peer that the server is ending the connection. finish() follows
        // whatever the close reply is.
        ws_.async_close(websocket::close_code::going_away,
                        [self = shared_from_this()](beast::error_code) { self->finish(); });
    }

    // Pending writes complete with an error and leave the queue to the destructor.
    void finish() {
        // Set first so that push() and a paused read stop taking work. finish() can run more than
        // once, because cancelled operations complete with errors; endConnection() guards against
        // the repeat.
        closing_ = true;
        beast::error_code ec;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(ws_).close();
        shared_->listener.sessions().remove(this);
        endConnection();
    }

    // Ends the connection's subscriptions, once. From finish() (on the strand) rather than the
    // destructor: the last reference may be dropped inside a subscription's notify().
    void endConnection() {
        if (!conn_ || ended_) return;
        ended_ = true;
        shared_->handler->connectionClosed(*conn_);
    }

    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    beast::flat_buffer readBuf_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<WsServer::Shared> shared_;
    std::shared_ptr<WsConn> conn_;
    std::deque<std::string> queue_;
    size_t queuedBytes_ = 0;
    bool writing_ = false;
    bool ended_ = false;
    bool open_ = false;
    bool closing_ = false;
    unsigned pending_ = 0;  // messages on the handler's worker pool
    bool readPaused_ = false;
};

void WsConn::send(std::string message) {
    if (auto s = session_.lock()) s->enqueue(std::move(message));
}

}  // namespace

WsServer::WsServer(net::io_context& ioc, std::shared_ptr<RequestHandler> handler, WsConfig config)
    : shared_(std::make_shared<Shared>(ioc, nullptr, std::move(handler), std::move(config))) {}

WsServer::WsServer(IoPool& pool, std::shared_ptr<RequestHandler> handler, WsConfig config)
    : shared_(
          std::make_shared<Shared>(pool.context(), &pool, std::move(handler), std::move(config))) {}

// stop() runs before shared_ is released. Sessions hold their own reference to Shared, so it
// outlives the server while any session remains.
WsServer::~WsServer() {
    stop();
}

brivane::Status WsServer::start() {
    return startTcpEndpoint<WsSession>(shared_);
}

void WsServer::stop() {
    shared_->listener.stop();
}

uint16_t WsServer::port() const {
    return shared_->port;
}

std::string WsServer::endpoint() const {
    const std::string& h = shared_->config.host;
    // An IPv6 host is bracketed: host "::1" with port 8546 gives "[::1]:8546".
    return (h.find(':') != std::string::npos ? "[" + h + "]" : h) + ":" + std::to_string(port());
}

}  // namespace ethlib::rpc
