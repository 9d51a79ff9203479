/*
 * Serves JSON-RPC over HTTP/1.1 with Boost.Beast: the Listener accepts TCP connections and starts
 * one HttpSession per socket, on the executor sessionExecutor picks, and every session shares one
 * Shared block holding the handler, the config and the listener. A session runs a loop on its
 * executor: readHeader, then onHeader (Host check, CORS origin, method and media-type filters,
 * 100-continue), then the body, the handler, reply or respond, a write, and readHeader again or
 * finish. The handler answers into an HttpConn, which reply() empties. One Deadline per session
 * closes the socket when a read or write outlasts its timeout.
 */
#include "ethlib/rpc/http_server.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <optional>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "ethlib/rpc/listener.hpp"
#include "ethlib/rpc/transport_util.hpp"
#include "log/root.hpp"

namespace ethlib::rpc {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// Held through shared_ptr by the HttpServer and by every session, so a session still finishing
// after stop() keeps its handler and config alive.
struct HttpServer::Shared {
    bool loopbackOnly = false;  // set by start()
    std::shared_ptr<RequestHandler> handler;
    HttpConfig config;
    Listener<tcp> listener;
    uint16_t port = 0;  // set by start()

    // The executor lambda keeps `p` and a reference to `c`, so the io_context must outlive the
    // listener.
    Shared(net::io_context& c, IoPool* p, std::shared_ptr<RequestHandler> h, HttpConfig cfg)
        : handler(std::move(h)),
          config(std::move(cfg)),
          // Each connection on an IoPool thread, or without a pool on a strand of `c`.
          listener(
              c, [p, &c] { return sessionExecutor(p, c); }, "JSON-RPC HTTP") {}
};

namespace {

// Request headers past 16 KiB fail the parse, which onReadError answers with 400.
constexpr size_t kHeaderLimit = 16 * 1024;

// Wraps Beast's view without copying; it is valid only while the parsed request it points into is
// alive.
std::string_view sv(beast::string_view s) {
    return {s.data(), s.size()};
}

// The HTTP side of a connection: the answer of the message being handled.
class HttpConn final : public Connection {
  public:
    // canNotify is false, which makes the handler refuse subscriptions with "notifications not
    // supported".
    HttpConn() : Connection(false) {}
    // The handler answers by calling send(); take() then moves that answer out, and reply() treats
    // an empty result as a message that has no answer.
    void send(std::string message) override { reply_ = std::move(message); }
    std::string take() { return std::move(reply_); }

  private:
    std::string reply_;
};

// Only the media type before any ';' counts, with trailing blanks cut and case ignored. For
// example "application/json; charset=UTF-8" becomes "application/json" and matches. Without a ';',
// find gives npos and the whole value is used. An empty header leads to 415.
bool isJsonContentType(std::string_view ct) {
    std::string_view media = ct.substr(0, ct.find(';'));
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
    return equalsIgnoreCase(media, "application/json") ||
           equalsIgnoreCase(media, "application/json-rpc") ||
           equalsIgnoreCase(media, "application/jsonrequest");
}

class HttpSession final : public Closable, public std::enable_shared_from_this<HttpSession> {
  public:
    // conn_ is made once per session and reused for every request on it. The deadline callback
    // captures `this`, which works because the Deadline is a member and dies with the session.
    HttpSession(tcp::socket socket, std::shared_ptr<HttpServer::Shared> shared)
        : socket_(std::move(socket)),
          // Past a time limit the socket closes, which ends the read or write waiting on it.
          deadline_(socket_.get_executor(),
                    [this] {
                        beast::error_code ec;
                        socket_.close(ec);
                    }),
          shared_(std::move(shared)),
          conn_(std::make_shared<HttpConn>()) {}

    // Runs when the last shared_ptr to the session goes away, after every pending completion has
    // released it. This gives the handler its single connectionClosed call for this connection.
    ~HttpSession() override { shared_->handler->connectionClosed(*conn_); }

    // Registering with the listener lets stop() reach this session through close(). The first read
    // is dispatched onto the socket's executor, so all later handlers of the session run there.
    void start() {
        // Answers are first written straight away (writeNow); a full socket buffer says so
        // instead of blocking the I/O thread.
        beast::error_code ec;
        socket_.non_blocking(true, ec);
        shared_->listener.sessions().add(shared_from_this());
        net::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->readHeader(); });
    }

    // Posted onto the session's executor, so closing never runs alongside the session's own
    // handlers. Pending reads and writes then fail and end in finish().
    void close() override {
        net::post(socket_.get_executor(), [self = shared_from_this()] {
            beast::error_code ec;
            self->socket_.shutdown(tcp::socket::shutdown_both, ec);
            self->socket_.close(ec);
        });
    }

  private:
    const HttpConfig& cfg() const { return shared_->config; }

    // A request_parser handles one message, so each request gets a fresh one. buffer_ is kept, so
    // bytes already read past the previous request are parsed first. readTimeout starts here,
    // which covers both the idle wait for the next request and the header and body.
    void readHeader() {
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(cfg().bodyLimit);
        deadline_.expiresAfter(cfg().readTimeout);
        http::async_read_header(
            socket_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->onHeader(ec); });
    }

    void onHeader(beast::error_code ec) {
        if (ec) return onReadError(ec);
        auto& req = parser_->get();
        // A missing Host passes; only a present, non-loopback name is refused, and the connection
        // then closes.
        if (shared_->loopbackOnly) {
            auto host = req[http::field::host];
            if (!host.empty() && !isLoopbackHost(sv(host))) {
                brivane::log::debug("JSON-RPC HTTP: refused Host", "host", std::string(host));
                return respond(http::status::forbidden, "invalid host specified\n", "text/plain",
                               true);
            }
        }
        // Worked out before the method checks, so refusals written by respond() also carry the
        // CORS headers.
        origin_ = std::string(req[http::field::origin]);
        allowOrigin_ = corsAllowOrigin(cfg().corsDomains, origin_);
        keepAlive_ = req.keep_alive();
        switch (req.method()) {
            case http::verb::post:
                break;
            case http::verb::options:
                return preflight();
            default:
                // A GET with no body is complete once its header is parsed, so the connection
                // stays open. An unread body instead closes it, so those bytes are never read as
                // the next request.
                return respond(http::status::method_not_allowed, "method not allowed\n",
                               "text/plain", !parser_->is_done(),
                               [](auto& res) { res.set(http::field::allow, "POST, OPTIONS"); });
        }
        if (!isJsonContentType(sv(req[http::field::content_type])))
            return respond(http::status::unsupported_media_type,
                           "invalid content type, only application/json is supported\n",
                           "text/plain", true);
        // A declared length over the limit is refused before any body is read. A body with no
        // Content-Length hits the parser's body_limit and reaches onReadError instead.
        if (auto len = parser_->content_length(); len && *len > cfg().bodyLimit) return tooLarge();
        if (equalsIgnoreCase(sv(req[http::field::expect]), "100-continue")) {
            // The client waits for this before sending a larger body.
            auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_,
                                                                           req.version());
            // The capture of `cont` keeps the interim response alive until its write completes.
            return http::async_write(
                socket_, *cont, [self = shared_from_this(), cont](beast::error_code ec, size_t) {
                    if (ec) return self->finish();
                    self->readBody();
                });
        }
        // A small request arrives whole with its header: its body is parsed here from what is
        // buffered, without a second read (which would come back through the I/O loop).
        if (buffer_.size() > 0 && !parser_->is_done()) {
            beast::error_code pec;
            // With eager set, one put() goes on past the header through as much of the body as is
            // buffered. A need_more error only means the rest is still on the socket.
            parser_->eager(true);
            buffer_.consume(parser_->put(buffer_.data(), pec));
            if (pec && pec != http::error::need_more) return onReadError(pec);
        }
        if (parser_->is_done()) return onBody({});
        readBody();
    }

    void readBody() {
        http::async_read(
            socket_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->onBody(ec); });
    }

    // The deadline is cleared so that a slow method is not cut off by readTimeout. The body
    // reference stays valid until reply(), because parser_ is replaced only by the next
    // readHeader.
    void onBody(beast::error_code ec) {
        if (ec) return onReadError(ec);
        deadline_.clear();
        const std::string& body = parser_->get().body();
        bool inline_ = shared_->handler->handleAsync(body, conn_, [self = shared_from_this()] {
            // `done` runs on the worker's thread, so the reply is moved back onto the socket's
            // executor.
            net::dispatch(self->socket_.get_executor(), [self] { self->reply(); });
        });
        if (inline_) return reply();
        watchHangUp();
    }

    // While a message is on the worker pool: a client that hangs up cancels its work. Bytes
    // that arrive instead (a pipelined request) are left for the next read.
    void watchHangUp() {
        // MSG_PEEK leaves any pipelined byte in the socket for the next read. A result of 0 means
        // the peer closed. Any error other than EAGAIN or EWOULDBLOCK means the socket broke. Both
        // cases cancel the work; an error from the wait itself (socket closed) does nothing.
        socket_.async_wait(
            tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
                if (ec) return;
                char b;
                auto n = ::recv(self->socket_.native_handle(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                    self->conn_->cancel();
            });
    }

    // The JSON answer of a message: 200 with the answer, or 204 for notifications only.
    void reply() {
        std::string body = conn_->take();
        if (body.empty()) return respond(http::status::no_content, {}, {}, false);
        // The common answer is written by hand, without Beast's serializer: status line, the
        // same fields respond() would set, and the body.
        const unsigned version = parser_->get().version();
        out_.clear();
        out_ += version == 10 ? "HTTP/1.0 200 OK\r\n" : "HTTP/1.1 200 OK\r\n";
        out_ += "Content-Type: application/json\r\n";
        if (!allowOrigin_.empty()) {
            out_ += "Access-Control-Allow-Origin: ";
            out_ += allowOrigin_;
            out_ += "\r\nVary: Origin\r\n";
        }
        // HTTP/1.0 closes by default and HTTP/1.1 keeps alive by default, so only a change from
        // the default is written.
        if (version == 10 && keepAlive_) out_ += "Connection: keep-alive\r\n";
        if (version != 10 && !keepAlive_) out_ += "Connection: close\r\n";
        out_ += "Content-Length: ";
        // One extra byte for the '\n' appended after the body: a body "{}" is sent as
        // Content-Length 3.
        out_ += std::to_string(body.size() + 1);
        out_ += "\r\n\r\n";
        out_ += body;
        out_ += '\n';
        writeNow(keepAlive_);
    }

    // Writes out_ at once when the socket takes it (the usual case: no completion to wait
    // for), else the rest asynchronously; then reads the next request or closes.
    void writeNow(bool keepAlive) {
        // Writes as much as the non-blocking socket takes. If a 100 KB answer is only partly taken
        // before would_block, the rest goes out asynchronously from offset `sent`, under
        // writeTimeout. out_ is a member, so it outlives that write. Any other error finishes the
        // session.
        beast::error_code ec;
        size_t sent = 0;
        while (sent < out_.size()) {
            size_t n = socket_.write_some(net::buffer(out_.data() + sent, out_.size() - sent), ec);
            if (ec) break;
            sent += n;
        }
        if (!ec) return keepAlive ? readHeader() : finish();
        if (ec != net::error::would_block && ec != net::error::try_again) return finish();
        deadline_.expiresAfter(cfg().writeTimeout);
        net::async_write(socket_, net::buffer(out_.data() + sent, out_.size() - sent),
                         [self = shared_from_this(), keepAlive](beast::error_code ec, size_t) {
                             if (ec || !keepAlive) return self->finish();
                             self->readHeader();
                         });
    }

    // It counts as a real preflight only with an Origin and an Access-Control-Request-Method. Any
    // other OPTIONS, and any origin outside the CORS list, gets a bare 204 with Allow. respond()
    // adds Access-Control-Allow-Origin for allowed origins.
    void preflight() {
        const auto& req = parser_->get();
        bool isPreflight =
            !origin_.empty() && req.find(http::field::access_control_request_method) != req.end();
        bool closeAfter = !parser_->is_done();
        if (!isPreflight || allowOrigin_.empty())
            return respond(http::status::no_content, {}, {}, closeAfter,
                           [](auto& res) { res.set(http::field::allow, "POST, OPTIONS"); });
        std::string headers(req[http::field::access_control_request_headers]);
        // `headers` is captured by reference, which works because respond() calls `extra` before
        // it returns. The requested headers are echoed back, with Content-Type as the default;
        // Max-Age is 600 seconds.
        respond(http::status::no_content, {}, {}, closeAfter, [&headers](auto& res) {
            res.set(http::field::access_control_allow_methods, "POST, OPTIONS");
            res.set(http::field::access_control_allow_headers,
                    headers.empty() ? std::string("Content-Type") : headers);
            res.set(http::field::access_control_max_age, "600");
        });
    }

    void tooLarge() {
        respond(http::status::payload_too_large, "content length too large\n", "text/plain", true);
    }

    // Any error in Beast's HTTP category other than end_of_stream is a malformed request, such as
    // a header line without a colon or an oversized header, and gets 400. end_of_stream, timeouts
    // (the deadline closing the socket) and socket errors close without an answer.
    void onReadError(beast::error_code ec) {
        if (ec == http::error::body_limit) return tooLarge();
        if (&ec.category() == &http::make_error_code(http::error::bad_target).category() &&
            ec != http::error::end_of_stream) {
            brivane::log::debug("JSON-RPC HTTP: bad request", "err", ec.message());
            return respond(http::status::bad_request, "bad request\n", "text/plain", true);
        }
        finish();  // closed by the client, timed out, or a socket error
    }

    // Extra defaults to a function-pointer type so callers can pass lambdas of any type. res_ is a
    // member so it outlives async_write; clearing it first drops the fields of the previous
    // answer. The answer keeps the request's version, or 11 when no request was parsed.
    template <class Extra = void (*)(http::response<http::string_body>&)>
    void respond(
        http::status status, std::string body, std::string_view contentType, bool closeAfter,
        Extra extra = [](http::response<http::string_body>&) {}) {
        res_ = {};
        res_.result(status);
        res_.version(parser_ ? parser_->get().version() : 11);
        if (!contentType.empty())
            res_.set(http::field::content_type,
                     beast::string_view(contentType.data(), contentType.size()));
        if (!allowOrigin_.empty()) {
            res_.set(http::field::access_control_allow_origin, allowOrigin_);
            res_.set(http::field::vary, "Origin");
        }
        extra(res_);
        res_.body() = std::move(body);
        // The connection stays open only if the client asked for it and the caller did not ask to
        // close. The write's completion reads this flag back from res_.
        res_.keep_alive(keepAlive_ && !closeAfter);
        res_.prepare_payload();
        deadline_.expiresAfter(cfg().writeTimeout);
        http::async_write(socket_, res_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec || !self->res_.keep_alive()) return self->finish();
            self->readHeader();
        });
    }

    // Leaves the listener's session set, so stop() no longer reaches this session.
    void finish() {
        deadline_.cancel();
        beast::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_both, ec);
        socket_.close(ec);
        shared_->listener.sessions().remove(this);
    }

    tcp::socket socket_;
    Deadline deadline_;
    // Kept across requests so that pipelined bytes read early begin the next parse.
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    http::response<http::string_body> res_;
    std::string out_;  // a hand-written answer on its way out
    std::string origin_;
    // Empty when the origin is missing or not allowed; then no CORS headers are written.
    std::string allowOrigin_;
    bool keepAlive_ = false;
    std::shared_ptr<HttpServer::Shared> shared_;
    std::shared_ptr<HttpConn> conn_;
};

}  // namespace

// With no IoPool, sessionExecutor puts each connection on a strand of `ioc`.
HttpServer::HttpServer(net::io_context& ioc, std::shared_ptr<RequestHandler> handler,
                       HttpConfig config)
    : shared_(std::make_shared<Shared>(ioc, nullptr, std::move(handler), std::move(config))) {}

HttpServer::HttpServer(IoPool& pool, std::shared_ptr<RequestHandler> handler, HttpConfig config)
    : shared_(
          std::make_shared<Shared>(pool.context(), &pool, std::move(handler), std::move(config))) {}

// Stopping here closes every session; sessions still running keep Shared alive through their own
// pointer.
HttpServer::~HttpServer() {
    stop();
}

brivane::Status HttpServer::start() {
    return startTcpEndpoint<HttpSession>(shared_);
}

void HttpServer::stop() {
    shared_->listener.stop();
}

uint16_t HttpServer::port() const {
    return shared_->port;
}

// A host that contains ':' is an IPv6 literal and is bracketed: host "::1" with port 8545 gives
// "[::1]:8545".
std::string HttpServer::endpoint() const {
    const std::string& h = shared_->config.host;
    return (h.find(':') != std::string::npos ? "[" + h + "]" : h) + ":" + std::to_string(port());
}

}  // namespace ethlib::rpc
