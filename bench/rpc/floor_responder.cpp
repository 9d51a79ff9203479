// The floor under the node's HTTP serving: a responder that answers every POST with the same
// small JSON-RPC answer and does nothing else, on one I/O thread. Drive it with the same wrk load
// that bench/rpc/serve_bench.sh puts on the node, e.g. `wrk -t1 -c1 -d3s -s post.lua URL`:
//
//   bench_rpc_floor beast 18600 &   # Beast parser and serializer per request
//   bench_rpc_floor raw 18601 &     # only the socket reads and writes (the kernel round trip)
//
// The difference between the node and `beast` is the node's own cost per request; between
// `beast` and `raw`, Beast's.

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

constexpr std::string_view kAnswer = R"({"jsonrpc":"2.0","id":1,"result":"0x8"})"
                                     "\n";

class BeastSession : public std::enable_shared_from_this<BeastSession> {
  public:
    explicit BeastSession(tcp::socket s) : socket_(std::move(s)) {}
    void read() {
        req_ = {};
        http::async_read(socket_, buffer_, req_,
                         [self = shared_from_this()](beast::error_code ec, size_t) {
                             if (!ec) self->write();
                         });
    }

  private:
    void write() {
        res_ = {};
        res_.result(http::status::ok);
        res_.version(req_.version());
        res_.set(http::field::content_type, "application/json");
        res_.body() = kAnswer;
        res_.keep_alive(req_.keep_alive());
        res_.prepare_payload();
        http::async_write(socket_, res_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (!ec && self->res_.keep_alive()) self->read();
        });
    }

    tcp::socket socket_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> req_;
    http::response<http::string_body> res_;
};

// Reads until a whole request (headers and Content-Length bytes of body) is in, then writes a
// fixed answer. Enough HTTP for wrk's keep-alive POSTs, nothing more.
class RawSession : public std::enable_shared_from_this<RawSession> {
  public:
    explicit RawSession(tcp::socket s) : socket_(std::move(s)) {
        response_ = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(kAnswer.size()) + "\r\n\r\n" + std::string(kAnswer);
    }
    void read() {
        socket_.async_read_some(net::buffer(buf_ + have_, sizeof buf_ - have_),
                                [self = shared_from_this()](beast::error_code ec, size_t n) {
                                    if (ec) return;
                                    self->have_ += n;
                                    self->consume();
                                });
    }

  private:
    void consume() {
        std::string_view in(buf_, have_);
        size_t end = in.find("\r\n\r\n");
        if (end == std::string_view::npos) return have_ == sizeof buf_ ? void() : read();
        size_t body = 0;
        if (size_t cl = in.find("Content-Length: "); cl != std::string_view::npos && cl < end)
            body = std::strtoul(buf_ + cl + 16, nullptr, 10);
        size_t total = end + 4 + body;
        if (have_ < total) return read();
        std::memmove(buf_, buf_ + total, have_ - total);
        have_ -= total;
        net::async_write(socket_, net::buffer(response_),
                         [self = shared_from_this()](beast::error_code ec, size_t) {
                             if (!ec) self->consume();
                         });
    }

    tcp::socket socket_;
    char buf_[8192];
    size_t have_ = 0;
    std::string response_;
};

template <class Session>
void accept(tcp::acceptor& acc) {
    acc.async_accept([&acc](beast::error_code ec, tcp::socket s) {
        if (!ec) {
            s.set_option(tcp::no_delay(true));
            std::make_shared<Session>(std::move(s))->read();
        }
        accept<Session>(acc);
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "beast") != 0 && std::strcmp(argv[1], "raw") != 0)) {
        std::cerr << "usage: bench_rpc_floor beast|raw <port>\n";
        return 2;
    }
    net::io_context ioc(1);
    tcp::acceptor acc(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"),
                                         static_cast<unsigned short>(std::atoi(argv[2]))));
    if (std::strcmp(argv[1], "beast") == 0)
        accept<BeastSession>(acc);
    else
        accept<RawSession>(acc);
    ioc.run();
}
