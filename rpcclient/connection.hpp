#pragma once
// The transport under the engine client: one stream connection (TCP or a Unix socket) that a
// Canceller can interrupt, and the dialer that opens every connection of a client to one fixed
// address whatever the request names.
//
// Connection is a Boost.Beast SyncReadStream and SyncWriteStream. Its socket is non-blocking;
// each operation waits in poll(2) on the socket and on the canceller, so Canceller::cancel()
// ends every connect, read and write in progress, from any thread, with operation_aborted, and
// makes later ones fail the same way.

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include "common/result.hpp"

namespace brivane::rpcclient {

// Owns an eventfd that becomes readable, for good, on cancel().
class Canceller {
  public:
    Canceller();
    ~Canceller();
    Canceller(const Canceller&) = delete;
    Canceller& operator=(const Canceller&) = delete;

    void cancel();
    bool cancelled() const;
    int fd() const { return fd_; }

  private:
    int fd_;
};

class Connection {
  public:
    using Socket = boost::asio::generic::stream_protocol::socket;

    Connection(boost::asio::io_context& io, std::shared_ptr<const Canceller> canceller)
        : socket_(io), canceller_(std::move(canceller)) {}

    // Beast's stream requirements.
    template <class Buffers>
    size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
        for (;;) {
            size_t n = socket_.read_some(buffers, ec);
            if (ec != boost::asio::error::would_block) return n;
            if (!wait(kRead, ec)) return 0;
        }
    }
    template <class Buffers>
    size_t read_some(const Buffers& buffers) {
        boost::system::error_code ec;
        size_t n = read_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }
    template <class Buffers>
    size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
        for (;;) {
            size_t n = socket_.write_some(buffers, ec);
            if (ec != boost::asio::error::would_block) return n;
            if (!wait(kWrite, ec)) return 0;
        }
    }
    template <class Buffers>
    size_t write_some(const Buffers& buffers) {
        boost::system::error_code ec;
        size_t n = write_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }

    // Opens the socket for `endpoint` and connects it.
    void connect(const Socket::endpoint_type& endpoint, boost::system::error_code& ec);

    // Whether a kept connection can no longer carry a request: the peer closed it or sent
    // something nobody asked for. Does not wait.
    bool stale() const;

    // Bytes read past the end of the last answer stay here for the next one.
    boost::beast::flat_buffer& buffer() { return buffer_; }
    Socket& socket() { return socket_; }

  private:
    enum Direction { kRead, kWrite };
    // Waits until the socket is ready for `dir`; false with `ec` set when cancelled.
    bool wait(Direction dir, boost::system::error_code& ec);

    Socket socket_;
    std::shared_ptr<const Canceller> canceller_;
    boost::beast::flat_buffer buffer_;
};

// Opens connections of one transport ("tcp", "tcp4", "tcp6" or "unix") to one address
// ("host:port" or a socket path).
class Dialer {
  public:
    Dialer(std::string transport, std::string address)
        : transport_(std::move(transport)), address_(std::move(address)) {}

    // A connected connection, or the error "dial <transport> <address>: <why>". A host name
    // that resolves to several addresses is tried address by address.
    Result<std::unique_ptr<Connection>> dial(boost::asio::io_context& io,
                                             std::shared_ptr<const Canceller> canceller) const;

    const std::string& transport() const { return transport_; }
    const std::string& address() const { return address_; }

  private:
    std::string transport_;
    std::string address_;
};

}  // namespace brivane::rpcclient
