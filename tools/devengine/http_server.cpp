#include "tools/devengine/http_server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <set>

#include "log/root.hpp"

namespace brivane::devengine {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

class Session;

// The sessions that are open, so that stop() can close them.
struct SessionSet {
    std::mutex mu;
    std::set<std::weak_ptr<Session>, std::owner_less<std::weak_ptr<Session>>> open;
};

class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(tcp::socket socket, RpcHandler& handler, std::shared_ptr<SessionSet> sessions)
        : stream_(std::move(socket)), handler_(handler), sessions_(std::move(sessions)) {}

    void run() {
        {
            std::lock_guard lock(sessions_->mu);
            sessions_->open.insert(weak_from_this());
        }
        net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
    }

    void close() {
        net::post(stream_.get_executor(), [self = shared_from_this()] {
            beast::error_code ec;
            self->stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
            self->stream_.close();
        });
    }

  private:
    // One request read and not yet answered (in request order).
    struct Slot {
        uint64_t id;
        unsigned version;
        bool keepAlive;
        std::optional<std::string> body;  // the envelope, once the handler answered
    };

    void read() {
        request_ = {};
        reading_ = true;
        stream_.expires_after(std::chrono::seconds(60));
        http::async_read(
            stream_, buffer_, request_,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec) {
        reading_ = false;
        if (ec) {
            // Nothing more to read; what was read is still answered.
            readDone_ = true;
            if (slots_.empty() && !writing_) finish();
            return;
        }
        stream_.expires_never();
        auto parsed =
            parseHttpRequest(std::string(request_.target()),
                             std::string(request_[http::field::content_type]), request_.body());
        const uint64_t id = nextId_++;
        const bool keepAlive = request_.keep_alive();
        slots_.push_back(Slot{id, request_.version(), keepAlive, std::nullopt});
        auto reply = [self = shared_from_this(), id](RpcReply r) {
            // May run on another thread: hop onto the session's strand.
            net::post(self->stream_.get_executor(),
                      [self, id, r = std::move(r)] { self->answered(id, r); });
        };
        if (!parsed)
            reply(RpcReply{nullptr, parsed.error().text()});
        else
            handler_.handle(*parsed, std::move(reply));
        // Nothing is read after a request that ends the connection.
        if (!keepAlive)
            readDone_ = true;
        else
            readMore();
    }

    void readMore() {
        if (!reading_ && !readDone_ && slots_.size() < HttpServer::kReadAhead) read();
    }

    void answered(uint64_t id, const RpcReply& r) {
        for (auto& slot : slots_)
            if (slot.id == id) {
                slot.body = envelopeOf(r);
                break;
            }
        writeNext();
    }

    void writeNext() {
        if (writing_ || slots_.empty() || !slots_.front().body) return;
        Slot slot = std::move(slots_.front());
        slots_.pop_front();
        writing_ = true;
        auto res =
            std::make_shared<http::response<http::string_body>>(http::status::ok, slot.version);
        res->set(http::field::content_type, "application/json");
        res->keep_alive(slot.keepAlive);
        res->body() = std::move(*slot.body);
        res->prepare_payload();
        http::async_write(stream_, *res,
                          [self = shared_from_this(), res](beast::error_code ec, size_t) {
                              self->writing_ = false;
                              if (ec || !res->keep_alive()) return self->finish();
                              if (self->readDone_ && self->slots_.empty()) return self->finish();
                              self->readMore();
                              self->writeNext();
                          });
    }

    void finish() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        std::lock_guard lock(sessions_->mu);
        sessions_->open.erase(weak_from_this());
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> request_;
    // All below only on the session's strand.
    std::deque<Slot> slots_;
    uint64_t nextId_ = 0;
    bool reading_ = false;
    bool readDone_ = false;  // the peer ended its side, a read failed, or a request said close
    bool writing_ = false;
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
    std::vector<std::thread> workers;
    std::shared_ptr<SessionSet> sessions = std::make_shared<SessionSet>();
    uint16_t port = 0;

    Impl(std::string a, RpcHandler& h, int t) : address(std::move(a)), handler(h), threads(t) {}

    void accept() {
        acceptor.async_accept(
            net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
                if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
                if (!ec) {
                    // Answers go out as they are ready; none waits for the peer's
                    // acknowledgement of the one before.
                    beast::error_code ignored;
                    socket.set_option(tcp::no_delay(true), ignored);
                    std::make_shared<Session>(std::move(socket), handler, sessions)->run();
                }
                accept();
            });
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
    impl_->accept();
    for (int i = 0; i < impl_->threads; ++i)
        impl_->workers.emplace_back([this] { impl_->ioc.run(); });
    return {};
}

void HttpServer::stop() {
    if (!impl_ || impl_->workers.empty()) return;
    net::post(impl_->ioc, [this] {
        beast::error_code ec;
        impl_->acceptor.close(ec);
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
}

uint16_t HttpServer::port() const {
    return impl_->port;
}

}  // namespace brivane::devengine
