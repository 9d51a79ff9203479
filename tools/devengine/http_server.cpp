#include "tools/devengine/http_server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>

#include "ethlib/rpc/listener.hpp"

namespace brivane::devengine {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// One connection. It must be owned by a shared_ptr before run, because every asynchronous step
// keeps itself alive through shared_from_this.
class Session final : public ethlib::rpc::Closable, public std::enable_shared_from_this<Session> {
  public:
    Session(tcp::socket socket, RpcHandler& handler, ethlib::rpc::SessionSet& sessions)
        : socket_(std::move(socket)),
          // Past the time limit the socket closes, which ends the read waiting on it.
          deadline_(socket_.get_executor(),
                    [this] {
                        beast::error_code ec;
                        socket_.close(ec);
                    }),
          handler_(handler),
          sessions_(sessions) {}

    // Registering first lets the listener's stop reach this session even while its first read is
    // still pending.
    void run() {
        sessions_.add(shared_from_this());
        net::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->read(); });
    }

    // Runs the shutdown on the socket's executor rather than the caller's thread. The pending read
    // or write then completes with an error and goes through finish.
    void close() override {
        net::post(socket_.get_executor(), [self = shared_from_this()] {
            beast::error_code ec;
            self->socket_.shutdown(tcp::socket::shutdown_both, ec);
            self->socket_.close(ec);
        });
    }

  private:
    void read() {
        // The request object is reused across keep-alive requests, so it is reset before each
        // read. The buffer is not reset, because it may already hold bytes of the next request.
        request_ = {};
        // The time limit is set before every read, so an idle keep-alive connection is also closed
        // after 60 s.
        deadline_.expiresAfter(std::chrono::seconds(60));
        http::async_read(
            socket_, buffer_, request_,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec) {
        // Any read error ends the connection: a timeout, a peer closing, or bytes that are not
        // HTTP. No reply is written in that case.
        if (ec) return finish();
        deadline_.clear();
        auto parsed =
            parseHttpRequest(std::string(request_.target()),
                             std::string(request_[http::field::content_type]), request_.body());
        // Version and keep-alive are copied out now, so the reply does not have to read request_
        // when it runs later.
        const unsigned version = request_.version();
        const bool keepAlive = request_.keep_alive();
        auto reply = [self = shared_from_this(), version, keepAlive](RpcReply r) {
            // May run on another thread: hop onto the session's strand.
            net::post(self->socket_.get_executor(), [self, version, keepAlive, r = std::move(r)] {
                self->write(envelopeOf(r), version, keepAlive);
            });
        };
        // A request that is HTTP but cannot be parsed as an RPC still gets an answer: an error
        // reply carrying the parse error's text, sent with status 200.
        if (!parsed) return reply(RpcReply{nullptr, parsed.error().text()});
        handler_.handle(*parsed, std::move(reply));
    }

    void write(std::string body, unsigned version, bool keepAlive) {
        // The response is shared and captured by the completion handler, so it outlives
        // async_write.
        auto res = std::make_shared<http::response<http::string_body>>(http::status::ok, version);
        res->set(http::field::content_type, "application/json");
        res->keep_alive(keepAlive);
        res->body() = std::move(body);
        // Sets Content-Length from the body. This is what lets the client find where the answer
        // ends on a kept-alive connection.
        res->prepare_payload();
        http::async_write(
            socket_, *res,
            [self = shared_from_this(), res, keepAlive](beast::error_code ec, size_t) {
                // When keep-alive is off, the connection ends after one answer.
                if (ec || !keepAlive) return self->finish();
                self->read();
            });
    }

    // Only the send half is shut down here; the socket itself is closed when the session goes
    // away. The session then leaves the set, so stop no longer tries to close it.
    void finish() {
        deadline_.cancel();
        beast::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_send, ec);
        sessions_.remove(this);
    }

    tcp::socket socket_;
    ethlib::rpc::Deadline deadline_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> request_;
    RpcHandler& handler_;
    ethlib::rpc::SessionSet& sessions_;
};

}  // namespace

struct HttpServer::Impl {
    std::string address;
    RpcHandler& handler;
    int threads;
    // Shared by the acceptor, every session and every worker thread.
    net::io_context ioc;
    // Each accepted connection gets its own strand, so a session's handlers never run at the same
    // time.
    ethlib::rpc::Listener<tcp> listener{ioc, [this] { return net::make_strand(ioc); },
                                        "devengine RPC"};
    std::vector<std::thread> workers;
    // Stays 0 until start binds. With port 0 it then holds the port the system picked.
    uint16_t port = 0;

    Impl(std::string a, RpcHandler& h, int t) : address(std::move(a)), handler(h), threads(t) {}
};

HttpServer::HttpServer(std::string address, RpcHandler& handler, int threads)
    : impl_(std::make_unique<Impl>(std::move(address), handler, threads)) {}

HttpServer::~HttpServer() {
    stop();
}

Status HttpServer::start() {
    const std::string& address = impl_->address;
    size_t sep = address.find("://");
    if (sep == std::string::npos)
        return Error(
            "Expected fully formed listening address, including the tcp:// prefix, given " +
            address);
    if (address.substr(0, sep) != "tcp")
        return Error("the RPC endpoint listens on tcp:// addresses only, given " + address);
    std::string hostPort = address.substr(sep + 3);
    size_t colon = hostPort.rfind(':');
    if (colon == std::string::npos) return Error("missing port in address " + address);
    std::string host = hostPort.substr(0, colon);
    std::string port = hostPort.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    if (host.empty()) host = "0.0.0.0";
    Impl& impl = *impl_;
    auto started = impl.listener.start(
        [&](tcp::acceptor& acceptor) -> Status {
            try {
                tcp::resolver resolver(impl.ioc);
                auto results = resolver.resolve(host, port, tcp::resolver::passive);
                // Only the first resolved endpoint is used.
                tcp::endpoint ep = results.begin()->endpoint();
                acceptor.open(ep.protocol());
                // Lets a restarted engine bind the same port while old connections are still
                // closing.
                acceptor.set_option(net::socket_base::reuse_address(true));
                acceptor.bind(ep);
                acceptor.listen(net::socket_base::max_listen_connections);
                impl.port = acceptor.local_endpoint().port();
            } catch (const std::exception& e) {
                return Error("listen tcp " + hostPort + ": " + e.what());
            }
            return {};
        },
        [&impl](tcp::socket socket) {
            std::make_shared<Session>(std::move(socket), impl.handler, impl.listener.sessions())
                ->run();
        });
    if (!started) return started;
    // Workers start only after listening succeeded, so a failed start leaves no threads to join.
    for (int i = 0; i < impl.threads; ++i) impl.workers.emplace_back([&impl] { impl.ioc.run(); });
    return {};
}

void HttpServer::stop() {
    // Returns at once when start never ran or failed. It also makes the destructor's second call a
    // no-op after an explicit stop.
    if (!impl_ || impl_->workers.empty()) return;
    impl_->listener.stop();
    // Sessions still waiting for a delayed reply hold work: stop the loop once the closes ran.
    net::post(impl_->ioc, [this] { impl_->ioc.stop(); });
    for (auto& t : impl_->workers) t.join();
    // Cleared so that a later stop returns at the guard above.
    impl_->workers.clear();
}

uint16_t HttpServer::port() const {
    return impl_->port;
}

}  // namespace brivane::devengine
