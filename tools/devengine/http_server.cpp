#include "tools/devengine/http_server.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <deque>
#include <optional>

#include "ethlib/rpc/listener.hpp"

namespace brivane::devengine {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using local = net::local::stream_protocol;

namespace {

// One connection over a TCP or a Unix stream socket.
template <class Protocol>
class Session final : public ethlib::rpc::Closable,
                      public std::enable_shared_from_this<Session<Protocol>> {
  public:
    Session(typename Protocol::socket socket, RpcHandler& handler,
            ethlib::rpc::SessionSet& sessions)
        : socket_(std::move(socket)),
          // Past the time limit the socket closes, which ends the read waiting on it.
          deadline_(socket_.get_executor(),
                    [this] {
                        beast::error_code ec;
                        socket_.close(ec);
                    }),
          handler_(handler),
          sessions_(sessions) {}

    void run() {
        sessions_.add(this->shared_from_this());
        net::dispatch(socket_.get_executor(), [self = this->shared_from_this()] { self->read(); });
    }

    void close() override {
        net::post(socket_.get_executor(), [self = this->shared_from_this()] {
            beast::error_code ec;
            self->socket_.shutdown(net::socket_base::shutdown_both, ec);
            self->socket_.close(ec);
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
        deadline_.expiresAfter(std::chrono::seconds(60));
        http::async_read(
            socket_, buffer_, request_,
            [self = this->shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec) {
        reading_ = false;
        if (ec) {
            // Nothing more to read; what was read is still answered.
            readDone_ = true;
            if (slots_.empty() && !writing_) finish();
            return;
        }
        deadline_.clear();
        auto parsed =
            parseHttpRequest(std::string(request_.target()),
                             std::string(request_[http::field::content_type]), request_.body());
        const uint64_t id = nextId_++;
        const bool keepAlive = request_.keep_alive();
        slots_.push_back(Slot{id, request_.version(), keepAlive, std::nullopt});
        auto reply = [self = this->shared_from_this(), id](RpcReply r) {
            // May run on another thread: hop onto the session's strand.
            net::post(self->socket_.get_executor(),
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
        http::async_write(socket_, *res,
                          [self = this->shared_from_this(), res](beast::error_code ec, size_t) {
                              self->writing_ = false;
                              if (ec || !res->keep_alive()) return self->finish();
                              if (self->readDone_ && self->slots_.empty()) return self->finish();
                              self->readMore();
                              self->writeNext();
                          });
    }

    void finish() {
        deadline_.cancel();
        beast::error_code ec;
        socket_.shutdown(net::socket_base::shutdown_send, ec);
        sessions_.remove(this);
    }

    typename Protocol::socket socket_;
    ethlib::rpc::Deadline deadline_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> request_;
    // All below only on the session's strand.
    std::deque<Slot> slots_;
    uint64_t nextId_ = 0;
    bool reading_ = false;
    bool readDone_ = false;  // the peer ended its side, a read failed, or a request said close
    bool writing_ = false;
    RpcHandler& handler_;
    ethlib::rpc::SessionSet& sessions_;
};

}  // namespace

struct HttpServer::Impl {
    std::string address;
    RpcHandler& handler;
    int threads;
    net::io_context ioc;
    ethlib::rpc::Listener<tcp> listener{ioc, [this] { return net::make_strand(ioc); },
                                        "devengine RPC"};
    ethlib::rpc::Listener<local> unixListener{ioc, [this] { return net::make_strand(ioc); },
                                              "devengine RPC"};
    std::string unixPath;  // removed again by stop()
    std::vector<std::thread> workers;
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
            "Expected fully formed listening address, including the tcp:// or unix:// prefix, "
            "given " +
            address);
    const std::string network = address.substr(0, sep);
    Impl& impl = *impl_;
    if (network == "unix") {
        const std::string path = address.substr(sep + 3);
        auto started = impl.unixListener.start(
            [&](local::acceptor& acceptor) -> Status {
                // A socket file left by an earlier run is replaced; any other file is not.
                struct stat st {};
                if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path.c_str());
                try {
                    acceptor.open();
                    acceptor.bind(local::endpoint(path));
                    acceptor.listen(net::socket_base::max_listen_connections);
                } catch (const std::exception& e) {
                    return Error("listen unix " + path + ": " + e.what());
                }
                impl.unixPath = path;
                return {};
            },
            [&impl](local::socket socket) {
                std::make_shared<Session<local>>(std::move(socket), impl.handler,
                                                 impl.unixListener.sessions())
                    ->run();
            });
        if (!started) return started;
        for (int i = 0; i < impl.threads; ++i)
            impl.workers.emplace_back([&impl] { impl.ioc.run(); });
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
    auto started = impl.listener.start(
        [&](tcp::acceptor& acceptor) -> Status {
            try {
                tcp::resolver resolver(impl.ioc);
                auto results = resolver.resolve(host, port, tcp::resolver::passive);
                tcp::endpoint ep = results.begin()->endpoint();
                acceptor.open(ep.protocol());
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
            // Answers go out as they are ready; none waits for the peer's acknowledgement of the
            // one before.
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            std::make_shared<Session<tcp>>(std::move(socket), impl.handler,
                                           impl.listener.sessions())
                ->run();
        });
    if (!started) return started;
    for (int i = 0; i < impl.threads; ++i) impl.workers.emplace_back([&impl] { impl.ioc.run(); });
    return {};
}

void HttpServer::stop() {
    if (!impl_ || impl_->workers.empty()) return;
    impl_->listener.stop();
    impl_->unixListener.stop();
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
