#pragma once
// Loopback clients for the transport tests (not part of the library): HTTP, WebSocket and IPC,
// each with its own io_context and every operation bounded by a time-out.

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace ethlib::rpc::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;
using namespace std::chrono_literals;

// Waits up to five seconds until `pred` holds: the server side runs on the pool's threads, and
// what it does after a connection ends (closing subscriptions, counting) follows the client.
template <class Pred>
bool eventually(Pred pred) {
    for (int i = 0; i < 500 && !pred(); ++i) std::this_thread::sleep_for(10ms);
    return pred();
}

// Runs one asynchronous operation on `ioc`: `start(done)` begins it and the operation calls
// done(ec). After `timeout` the socket is cancelled and the result is timed_out.
template <class Socket, class Start>
error_code runWithTimeout(net::io_context& ioc, Socket& socket, Start start,
                          std::chrono::milliseconds timeout = 5s) {
    error_code result;
    bool finished = false, timedOut = false;
    net::steady_timer timer(ioc, timeout);
    timer.async_wait([&](error_code ec) {
        if (!ec && !finished) {
            timedOut = true;
            error_code ignored;
            socket.cancel(ignored);
        }
    });
    start([&](error_code ec) {
        finished = true;
        result = ec;
        timer.cancel();
    });
    ioc.restart();
    ioc.run();
    return timedOut ? error_code(net::error::timed_out) : result;
}

class HttpClient {
  public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    error_code connect(uint16_t port) {
        error_code ec;
        socket_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
        return ec;
    }

    // Sends one request and reads its answer; the answer's result is 0 on a transport failure.
    http::response<http::string_body> request(http::verb verb, std::string body,
                                              const Headers& headers = {},
                                              std::string contentType = "application/json") {
        http::request<http::string_body> req(verb, "/", 11);
        req.set(http::field::host, "127.0.0.1");
        if (!contentType.empty()) req.set(http::field::content_type, contentType);
        for (const auto& [k, v] : headers) req.set(k, v);
        req.body() = std::move(body);
        req.keep_alive(true);
        req.prepare_payload();
        http::response<http::string_body> res;
        lastError = runWithTimeout(ioc_, socket_, [&](auto done) {
            http::async_write(socket_, req, [&, done](error_code ec, size_t) {
                if (ec) return done(ec);
                http::async_read(socket_, buffer_, res,
                                 [done](error_code ec, size_t) { done(ec); });
            });
        });
        if (lastError) res.result(0);
        return res;
    }

    http::response<http::string_body> post(std::string body, const Headers& headers = {}) {
        return request(http::verb::post, std::move(body), headers);
    }

    error_code sendRaw(const std::string& bytes) {
        return runWithTimeout(ioc_, socket_, [&](auto done) {
            net::async_write(socket_, net::buffer(bytes),
                             [done](error_code ec, size_t) { done(ec); });
        });
    }

    // Reads what the server sends until it closes the connection (or `timeout`); the bytes, and
    // whether it closed.
    std::pair<std::string, bool> readUntilClosed(std::chrono::milliseconds timeout = 5s) {
        std::string got;
        error_code ec = runWithTimeout(
            ioc_, socket_,
            [&](auto done) {
                net::async_read(socket_, net::dynamic_buffer(got),
                                [done](error_code ec, size_t) { done(ec); });
            },
            timeout);
        return {got, ec == net::error::eof || ec == net::error::connection_reset};
    }

    error_code lastError;

  private:
    net::io_context ioc_;
    tcp::socket socket_{ioc_};
    beast::flat_buffer buffer_;
};

class WsClient {
  public:
    // Opens the WebSocket; on a refused handshake, `refusal` holds the server's HTTP status.
    error_code connect(uint16_t port, const std::string& origin = "",
                       const std::string& host = "127.0.0.1") {
        error_code ec;
        ws_.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
        if (ec) return ec;
        ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
            if (!origin.empty()) req.set(http::field::origin, origin);
        }));
        websocket::response_type res;
        ec = runWithTimeout(ioc_, ws_.next_layer(), [&](auto done) {
            ws_.async_handshake(res, host, "/", [done](error_code ec) { done(ec); });
        });
        refusal = res.result_int();
        return ec;
    }

    error_code send(const std::string& text) {
        return runWithTimeout(ioc_, ws_.next_layer(), [&](auto done) {
            ws_.async_write(net::buffer(text), [done](error_code ec, size_t) { done(ec); });
        });
    }

    // The next message, or nullopt (time-out or closed; `lastError` says which).
    std::optional<std::string> read(std::chrono::milliseconds timeout = 5s) {
        beast::flat_buffer buf;
        lastError = runWithTimeout(
            ioc_, ws_.next_layer(),
            [&](auto done) { ws_.async_read(buf, [done](error_code ec, size_t) { done(ec); }); },
            timeout);
        if (lastError) return std::nullopt;
        return beast::buffers_to_string(buf.data());
    }

    unsigned refusal = 0;
    error_code lastError;

  private:
    net::io_context ioc_;
    websocket::stream<tcp::socket> ws_{ioc_};
};

class IpcClient {
  public:
    error_code connect(const std::string& path) {
        error_code ec;
        socket_.connect(net::local::stream_protocol::endpoint(path), ec);
        return ec;
    }

    error_code send(const std::string& bytes) {
        return runWithTimeout(ioc_, socket_, [&](auto done) {
            net::async_write(socket_, net::buffer(bytes),
                             [done](error_code ec, size_t) { done(ec); });
        });
    }

    // The next line without its line feed, or nullopt (time-out or closed; see lastError).
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = 5s) {
        lastError = runWithTimeout(
            ioc_, socket_,
            [&](auto done) {
                net::async_read_until(socket_, net::dynamic_buffer(pending_), '\n',
                                      [done](error_code ec, size_t) { done(ec); });
            },
            timeout);
        size_t nl = pending_.find('\n');
        if (nl == std::string::npos) return std::nullopt;
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
    }

    error_code lastError;

  private:
    net::io_context ioc_;
    net::local::stream_protocol::socket socket_{ioc_};
    std::string pending_;
};

}  // namespace ethlib::rpc::testing
