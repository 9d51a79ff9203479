/*
 * Supplies the client side of dialling. A Canceller wraps an eventfd that becomes readable once
 * cancel is called. A Connection performs a non-blocking connect and waits in poll on its socket
 * and the canceller's fd together, so cancelling wakes a waiting dial. A Dialer parses its
 * transport and address, resolves TCP names, and tries each resolved endpoint on the same
 * Connection until one connects, the canceller fires, or all fail.
 */
#include "rpcclient/connection.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>

namespace brivane::rpcclient {

namespace asio = boost::asio;
using boost::system::error_code;

// ------------------------------------------------------------------ Canceller

Canceller::Canceller() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// fd_ is negative when eventfd failed, and then there is nothing to close.
Canceller::~Canceller() {
    if (fd_ >= 0) ::close(fd_);
}

void Canceller::cancel() {
    // Without an eventfd, cancel does nothing and cancelled always reports false.
    if (fd_ < 0) return;
    // The counter only has to become non-zero; nobody reads it, so it stays readable.
    uint64_t one = 1;
    // Repeated cancels only raise the counter. Any value above zero keeps the fd readable.
    [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
}

bool Canceller::cancelled() const {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // A zero timeout makes this a check that never blocks.
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// ------------------------------------------------------------------ Connection

bool Connection::wait(Direction dir, error_code& ec) {
    // Without a canceller the second entry has fd -1, which poll ignores, so only the socket can
    // end the wait.
    pollfd fds[2] = {{socket_.native_handle(), short(dir == kRead ? POLLIN : POLLOUT), 0},
                     {canceller_ ? canceller_->fd() : -1, POLLIN, 0}};
    for (;;) {
        // The timeout is -1, so only socket readiness, cancellation or a poll error ends the wait.
        // Signal interruptions retry.
        int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            ec = error_code(errno, boost::system::system_category());
            return false;
        }
        // Cancellation is checked first, so it wins even when the socket became ready in the same
        // poll.
        if (fds[1].revents & POLLIN) {
            ec = asio::error::operation_aborted;
            return false;
        }
        // Readiness, hang-up or a socket error: the next operation reports which.
        return true;
    }
}

void Connection::connect(const Socket::endpoint_type& endpoint, error_code& ec) {
    // A cancelled dial fails before opening anything.
    if (canceller_ && canceller_->cancelled()) {
        ec = asio::error::operation_aborted;
        return;
    }
    // A socket left from an earlier attempt is closed, so each endpoint is tried on a fresh
    // socket.
    if (socket_.is_open()) socket_.close(ec);
    socket_.open(endpoint.protocol(), ec);
    if (ec) return;
    socket_.non_blocking(true, ec);
    if (ec) return;
    // A zero return means an immediate connect, which happens typically with Unix sockets.
    if (::connect(socket_.native_handle(), endpoint.data(),
                  static_cast<socklen_t>(endpoint.size())) == 0)
        return;
    // EINPROGRESS and EINTR both mean the connect continues in the background. Any other errno
    // fails at once.
    if (errno != EINPROGRESS && errno != EINTR) {
        ec = error_code(errno, boost::system::system_category());
        return;
    }
    // A socket becomes writable once the connect finishes, whether it succeeded or failed.
    if (!wait(kWrite, ec)) return;
    int err = 0;
    socklen_t len = sizeof err;
    // SO_ERROR holds the connect's outcome. If getsockopt itself fails, its errno is reported
    // instead.
    if (::getsockopt(socket_.native_handle(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) ec = error_code(err, boost::system::system_category());
}

bool Connection::stale() const {
    // Bytes already buffered mean an answer nobody asked for, so the connection is not reused.
    if (buffer_.size() != 0) return true;
    pollfd p{const_cast<Socket&>(socket_).native_handle(), POLLIN | POLLRDHUP, 0};
    // The zero-timeout poll returns non-zero for unread data, peer hang-up, socket errors, or a
    // failing poll (-1). An idle, reusable connection yields 0.
    return ::poll(&p, 1, 0) != 0;
}

// ------------------------------------------------------------------ Dialer

namespace {

// Splits "host:port", "[v6]:port" or ":port" (the local system).
bool splitHostPort(std::string_view address, std::string& host, std::string& port) {
    // The split uses the last colon, so "[::1]:80" gives host "::1" and port "80".
    size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return false;
    std::string_view h = address.substr(0, colon);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    // An empty host, as in ":80", becomes "localhost".
    host = h.empty() ? "localhost" : std::string(h);
    port = std::string(address.substr(colon + 1));
    // "host" has no colon, and "host:" has an empty port; both fail.
    return !port.empty();
}

}  // namespace

Result<std::unique_ptr<Connection>> Dialer::dial(asio::io_context& io,
                                                 std::shared_ptr<const Canceller> canceller) const {
    // Every failure is prefixed with the transport and address, for example "dial tcp h:1: …".
    auto fail = [&](const std::string& why) {
        return Error("dial " + transport_ + " " + address_ + ": " + why);
    };
    // A single Connection is reused for every endpoint tried below.
    auto conn = std::make_unique<Connection>(io, std::move(canceller));
    error_code ec;
    if (transport_ == "unix") {
        asio::local::stream_protocol::endpoint ep;
        try {
            // Constructing the endpoint can throw. The exception text becomes the dial failure.
            ep = asio::local::stream_protocol::endpoint(address_);
        } catch (const std::exception& e) {
            return fail(e.what());
        }
        conn->connect(Connection::Socket::endpoint_type(ep), ec);
        if (ec) return fail(ec.message());
        return conn;
    }
    // Only unix, tcp, tcp4 and tcp6 are accepted.
    if (transport_ != "tcp" && transport_ != "tcp4" && transport_ != "tcp6")
        return fail("unknown network " + transport_);
    std::string host, port;
    if (!splitHostPort(address_, host, port)) return fail("missing port in address");
    asio::ip::tcp::resolver resolver(io);
    // For plain tcp this family is unused, because resolution there is not restricted to one
    // family.
    auto family = transport_ == "tcp4"   ? asio::ip::tcp::v4()
                  : transport_ == "tcp6" ? asio::ip::tcp::v6()
                                         : asio::ip::tcp::v4();
    // tcp4 and tcp6 resolve only addresses of their family, while tcp accepts any.
    auto found = transport_ == "tcp" ? resolver.resolve(host, port, ec)
                                     : resolver.resolve(family, host, port, ec);
    if (ec) return fail(ec.message());
    if (found.empty()) return fail("no address for " + host);
    // Endpoints are tried in resolver order. The first one that connects is returned.
    for (const auto& entry : found) {
        conn->connect(Connection::Socket::endpoint_type(entry.endpoint()), ec);
        if (!ec) {
            // Requests are written whole; none should wait for the answer to the one before.
            const int one = 1;
            ::setsockopt(conn->socket().native_handle(), IPPROTO_TCP, TCP_NODELAY, &one,
                         sizeof one);
            return conn;
        }
        // After cancellation no further endpoint is tried.
        if (ec == asio::error::operation_aborted) break;
    }
    // The failure reports the error of the last endpoint tried.
    return fail(ec.message());
}

}  // namespace brivane::rpcclient
