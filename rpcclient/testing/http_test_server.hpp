#pragma once
// HttpTestServer: a loopback HTTP/1.1 server for tests of the engine client and of the code that
// calls it. It listens on 127.0.0.1 (any free port) or on a Unix socket path, serves each
// connection on a thread of its own with keep-alive, records every request exactly as parsed, and
// answers what the test's handler says: an HTTP answer, raw bytes, or a hang-up. Header-only.
//
//   auto server = HttpTestServer::tcp([](const RecordedRequest& r) {
//       return Reply{.body = R"({"jsonrpc":"2.0","id":"","result":{},"error":""})"};
//   });
//   auto client = NewURIClient(server->remote());

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace brivane::rpcclient::testing {

struct RecordedRequest {
    std::string method;                                        // "POST"
    std::string target;                                        // "/status"
    unsigned version{};                                        // 11 for HTTP/1.1
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    std::string body{};
    size_t connection{};  // which accepted connection carried it, from 0

    // The request line as sent: "POST /status HTTP/1.1".
    std::string requestLine() const {
        return method + " " + target + " HTTP/" + std::to_string(version / 10) + "." +
               std::to_string(version % 10);
    }
    // The value of the header `name` (compared without case); nothing when absent.
    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [k, v] : headers)
            if (k.size() == name.size() &&
                std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) ==
                           std::tolower(static_cast<unsigned char>(b));
                }))
                return v;
        return std::nullopt;
    }
};

struct Reply {
    unsigned status = 200;
    std::string body{};
    std::string contentType = "application/json";
    bool close = false;                // end the connection after this answer
    std::optional<std::string> raw{};  // written as it is instead of an HTTP answer, then hang up
    bool hangUp = false;               // end the connection without answering
};

// The envelope the engine answers with.
inline std::string envelope(const std::string& resultJson, const std::string& error = "") {
    std::string e;
    for (char c : error) {
        if (c == '"' || c == '\\') e.push_back('\\');
        e.push_back(c);
    }
    return R"({"jsonrpc":"2.0","id":"","result":)" + resultJson + R"(,"error":")" + e + R"("})";
}

class HttpTestServer {
  public:
    using Handler = std::function<Reply(const RecordedRequest&)>;
    using Protocol = boost::asio::generic::stream_protocol;

    static std::unique_ptr<HttpTestServer> tcp(Handler handler) {
        boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"), 0);
        auto s = std::unique_ptr<HttpTestServer>(new HttpTestServer(std::move(handler)));
        s->listen(Protocol::endpoint(ep));
        boost::asio::ip::tcp::endpoint bound;
        bound.resize(s->acceptor_.local_endpoint().size());
        std::memcpy(bound.data(), s->acceptor_.local_endpoint().data(), bound.size());
        s->port_ = bound.port();
        s->remote_ = "tcp://127.0.0.1:" + std::to_string(s->port_);
        return s;
    }
    // Listens on `path` (removed first if it exists, and again at the end).
    static std::unique_ptr<HttpTestServer> unix(std::string path, Handler handler) {
        ::unlink(path.c_str());
        auto s = std::unique_ptr<HttpTestServer>(new HttpTestServer(std::move(handler)));
        s->listen(Protocol::endpoint(boost::asio::local::stream_protocol::endpoint(path)));
        s->path_ = path;
        s->remote_ = "unix://" + path;
        return s;
    }

    ~HttpTestServer() { stop(); }

    // Stops listening, ends every connection and joins the threads. Idempotent.
    void stop() {
        if (stopping_.exchange(true)) return;
        wakeAcceptor();
        if (acceptThread_.joinable()) acceptThread_.join();
        dropConnections();
        std::list<std::thread> threads;
        {
            std::lock_guard lk(mu_);
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    // Whether requests are kept for requests() (on by default; benchmarks turn it off).
    void keepRecords(bool on) { keepRecords_ = on; }

    // Ends every open connection (kept ones too) but goes on listening. Returns once every
    // client's end has seen the end: at once over Unix sockets, over TCP when the client's side
    // has acknowledged the server's FIN (at most 10 s).
    void dropConnections() {
        std::lock_guard lk(mu_);
        for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto finUnacknowledged = [](int fd) {
            tcp_info info{};
            socklen_t len = sizeof info;
            return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
                   info.tcpi_state == TCP_FIN_WAIT1;
        };
        while (std::any_of(open_.begin(), open_.end(), finUnacknowledged) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // "tcp://127.0.0.1:<port>" or "unix://<path>".
    const std::string& remote() const { return remote_; }
    uint16_t port() const { return port_; }

    std::vector<RecordedRequest> requests() const {
        std::lock_guard lk(mu_);
        return requests_;
    }
    size_t connections() const {
        std::lock_guard lk(mu_);
        return accepted_;
    }
    // Waits until `n` requests have arrived; false after `timeout`.
    bool waitForRequests(size_t n, std::chrono::milliseconds timeout) const {
        std::unique_lock lk(mu_);
        return changed_.wait_for(lk, timeout, [&] { return requests_.size() >= n; });
    }

  private:
    explicit HttpTestServer(Handler handler) : acceptor_(io_), handler_(std::move(handler)) {}

    void listen(const Protocol::endpoint& ep) {
        acceptor_.open(ep.protocol());
        if (ep.protocol().family() != AF_UNIX)
            acceptor_.set_option(boost::asio::socket_base::reuse_address(true));
        acceptor_.bind(ep);
        acceptor_.listen();
        acceptThread_ = std::thread([this] { acceptLoop(); });
    }

    // Connects to the listener so that a blocked accept returns and sees stopping_.
    void wakeAcceptor() {
        boost::system::error_code ec;
        Protocol::socket s(io_);
        s.connect(acceptor_.local_endpoint(), ec);
    }

    void acceptLoop() {
        for (;;) {
            boost::system::error_code ec;
            auto sock = std::make_shared<Protocol::socket>(io_);
            acceptor_.accept(*sock, ec);
            if (stopping_) return;
            if (ec) continue;
            std::lock_guard lk(mu_);
            size_t index = accepted_++;
            open_.insert(sock->native_handle());
            threads_.emplace_back([this, sock, index] { serve(*sock, index); });
        }
    }

    void serve(Protocol::socket& sock, size_t index) {
        namespace http = boost::beast::http;
        boost::beast::flat_buffer buffer;
        for (;;) {
            http::request<http::string_body> req;
            boost::system::error_code ec;
            http::read(sock, buffer, req, ec);
            if (ec) break;
            RecordedRequest rec;
            rec.method = std::string(req.method_string());
            rec.target = std::string(req.target());
            rec.version = req.version();
            for (const auto& f : req)
                rec.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
            rec.body = req.body();
            rec.connection = index;
            if (keepRecords_) {
                std::lock_guard lk(mu_);
                requests_.push_back(rec);
            }
            changed_.notify_all();
            Reply reply = handler_(rec);
            if (reply.hangUp) break;
            if (reply.raw) {
                boost::asio::write(sock, boost::asio::buffer(*reply.raw), ec);
                break;
            }
            http::response<http::string_body> res(static_cast<http::status>(reply.status), 11);
            res.set(http::field::content_type, reply.contentType);
            res.body() = reply.body;
            res.keep_alive(!reply.close && req.keep_alive());
            res.prepare_payload();
            http::write(sock, res, ec);
            if (ec || !res.keep_alive()) break;
        }
        std::lock_guard lk(mu_);
        open_.erase(sock.native_handle());
        boost::system::error_code ignored;
        sock.shutdown(Protocol::socket::shutdown_both, ignored);
        sock.close(ignored);
    }

    boost::asio::io_context io_;
    boost::asio::basic_socket_acceptor<Protocol> acceptor_;
    Handler handler_;
    std::string remote_;
    std::string path_;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> keepRecords_{true};
    std::thread acceptThread_;

    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    std::vector<RecordedRequest> requests_;  // guarded by mu_
    size_t accepted_ = 0;                    // guarded by mu_
    std::set<int> open_;                     // guarded by mu_: fds of live connections
    std::list<std::thread> threads_;         // guarded by mu_
};

}  // namespace brivane::rpcclient::testing
