#include "tools/devengine/http_server.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <mutex>
#include <set>

#include "log/root.hpp"

namespace brivane::devengine {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using local = net::local::stream_protocol;

namespace {

class SessionBase {
  public:
    virtual ~SessionBase() = default;
    virtual void close() = 0;
};

// The sessions that are open, so that stop() can close them.
struct SessionSet {
    std::mutex mu;
    std::set<std::weak_ptr<SessionBase>, std::owner_less<std::weak_ptr<SessionBase>>> open;
};

// One connection over a TCP or a Unix stream socket.
template <class Protocol>
class Session : public SessionBase, public std::enable_shared_from_this<Session<Protocol>> {
  public:
    Session(typename Protocol::socket socket, RpcHandler& handler,
            std::shared_ptr<SessionSet> sessions)
        : stream_(std::move(socket)), handler_(handler), sessions_(std::move(sessions)) {}

    void run() {
        {
            std::lock_guard lock(sessions_->mu);
            sessions_->open.insert(std::weak_ptr<SessionBase>(this->weak_from_this()));
        }
        net::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->read(); });
    }

    void close() override {
        net::post(stream_.get_executor(), [self = this->shared_from_this()] {
            beast::error_code ec;
            self->stream_.socket().shutdown(net::socket_base::shutdown_both, ec);
            self->stream_.close();
        });
    }

  private:
    void read() {
        request_ = {};
        stream_.expires_after(std::chrono::seconds(60));
        http::async_read(
            stream_, buffer_, request_,
            [self = this->shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec) {
        if (ec) return finish();
        stream_.expires_never();
        auto parsed =
            parseHttpRequest(std::string(request_.target()),
                             std::string(request_[http::field::content_type]), request_.body());
        const unsigned version = request_.version();
        const bool keepAlive = request_.keep_alive();
        auto reply = [self = this->shared_from_this(), version, keepAlive](RpcReply r) {
            // May run on another thread: hop onto the session's strand.
            net::post(self->stream_.get_executor(), [self, version, keepAlive, r = std::move(r)] {
                self->write(envelopeOf(r), version, keepAlive);
            });
        };
        if (!parsed) return reply(RpcReply{nullptr, parsed.error().text()});
        handler_.handle(*parsed, std::move(reply));
    }

    void write(std::string body, unsigned version, bool keepAlive) {
        auto res = std::make_shared<http::response<http::string_body>>(http::status::ok, version);
        res->set(http::field::content_type, "application/json");
        res->keep_alive(keepAlive);
        res->body() = std::move(body);
        res->prepare_payload();
        http::async_write(
            stream_, *res,
            [self = this->shared_from_this(), res, keepAlive](beast::error_code ec, size_t) {
                if (ec || !keepAlive) return self->finish();
                self->read();
            });
    }

    void finish() {
        beast::error_code ec;
        stream_.socket().shutdown(net::socket_base::shutdown_send, ec);
        std::lock_guard lock(sessions_->mu);
        sessions_->open.erase(std::weak_ptr<SessionBase>(this->weak_from_this()));
    }

    beast::basic_stream<Protocol> stream_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> request_;
    RpcHandler& handler_;
    std::shared_ptr<SessionSet> sessions_;
};

}  // namespace

struct HttpServer::Impl {
    std::string address;
    RpcHandler& handler;
    int threads;
    net::io_context ioc;
    tcp::acceptor acceptor{ioc};
    local::acceptor unixAcceptor{ioc};
    std::string unixPath;  // removed again by stop()
    std::vector<std::thread> workers;
    std::shared_ptr<SessionSet> sessions = std::make_shared<SessionSet>();
    uint16_t port = 0;

    Impl(std::string a, RpcHandler& h, int t) : address(std::move(a)), handler(h), threads(t) {}

    template <class Acceptor>
    void accept(Acceptor& from) {
        using Protocol = typename Acceptor::protocol_type;
        from.async_accept(net::make_strand(ioc), [this, &from](beast::error_code ec,
                                                               typename Protocol::socket socket) {
            if (ec == net::error::operation_aborted || !from.is_open()) return;
            if (!ec)
                std::make_shared<Session<Protocol>>(std::move(socket), handler, sessions)->run();
            accept(from);
        });
    }

    Status listenUnix(const std::string& path) {
        // A socket file left by an earlier run is replaced; any other file is not.
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path.c_str());
        try {
            unixAcceptor.open();
            unixAcceptor.bind(local::endpoint(path));
            unixAcceptor.listen(net::socket_base::max_listen_connections);
        } catch (const std::exception& e) {
            return Error("listen unix " + path + ": " + e.what());
        }
        unixPath = path;
        accept(unixAcceptor);
        return {};
    }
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
            "Expected fully formed listening address, including the tcp:// or unix:// prefix, "
            "given " +
            address);
    const std::string network = address.substr(0, sep);
    if (network == "unix") {
        if (Status s = impl_->listenUnix(address.substr(sep + 3)); !s) return s;
        for (int i = 0; i < impl_->threads; ++i)
            impl_->workers.emplace_back([this] { impl_->ioc.run(); });
        return {};
    }
    if (network != "tcp")
        return Error("the RPC endpoint listens on tcp:// or unix:// addresses only, given " +
                     address);
    std::string hostPort = address.substr(sep + 3);
    size_t colon = hostPort.rfind(':');
    if (colon == std::string::npos) return Error("missing port in address " + address);
    std::string host = hostPort.substr(0, colon);
    std::string port = hostPort.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    if (host.empty()) host = "0.0.0.0";
    try {
        tcp::resolver resolver(impl_->ioc);
        auto results = resolver.resolve(host, port, tcp::resolver::passive);
        tcp::endpoint ep = results.begin()->endpoint();
        impl_->acceptor.open(ep.protocol());
        impl_->acceptor.set_option(net::socket_base::reuse_address(true));
        impl_->acceptor.bind(ep);
        impl_->acceptor.listen(net::socket_base::max_listen_connections);
        impl_->port = impl_->acceptor.local_endpoint().port();
    } catch (const std::exception& e) {
        return Error("listen tcp " + hostPort + ": " + e.what());
    }
    impl_->accept(impl_->acceptor);
    for (int i = 0; i < impl_->threads; ++i)
        impl_->workers.emplace_back([this] { impl_->ioc.run(); });
    return {};
}

void HttpServer::stop() {
    if (!impl_ || impl_->workers.empty()) return;
    net::post(impl_->ioc, [this] {
        beast::error_code ec;
        impl_->acceptor.close(ec);
        impl_->unixAcceptor.close(ec);
    });
    {
        std::lock_guard lock(impl_->sessions->mu);
        for (const auto& w : impl_->sessions->open)
            if (auto s = w.lock()) s->close();
    }
    // Sessions still waiting for a delayed reply hold work: stop the loop once the closes ran.
    net::post(impl_->ioc, [this] { impl_->ioc.stop(); });
    for (auto& t : impl_->workers) t.join();
    impl_->workers.clear();
    if (!impl_->unixPath.empty()) unlink(impl_->unixPath.c_str());
}

uint16_t HttpServer::port() const {
    return impl_->port;
}

}  // namespace brivane::devengine
