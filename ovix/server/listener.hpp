#pragma once
// Listening stream sockets for the OVIX servers. Addresses are "<network>://<address>": network
// "tcp" (also "tcp4", "tcp6") with "host:port" ("[::1]:46658"; an empty host listens on every
// interface), or "unix" with a socket file path.

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "common/result.hpp"

namespace brivane::ovix {

// Splits an address at its first "://": "tcp://a://b" is ("tcp", "a://b"). An address without
// "://" has no address part: ("tcp", "").
std::pair<std::string, std::string> splitAddress(const std::string& address);

// An open listening socket. accept() may run on one thread while close() is called from another.
class Listener {
  public:
    // Opens the socket; errors read "listen tcp 127.0.0.1:46658: bind: Address already in use".
    static brivane::Result<std::unique_ptr<Listener>> open(const std::string& network,
                                                           const std::string& address);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Waits for the next connection and returns its socket (blocking, close-on-exec, owned by
    // the caller).
    // After close() it fails with closedError().
    brivane::Result<int> accept();
    // Makes a waiting and every later accept() fail. The socket itself is released (and a unix
    // socket file removed) by the destructor.
    void close();
    bool closed() const { return closed_.load(); }
    static const Error& closedError();

    // What the socket is bound to: "127.0.0.1:46658" (the port chosen when 0 was asked for) or
    // the unix socket path.
    const std::string& boundAddress() const { return bound_; }
    const std::string& network() const { return network_; }

  private:
    Listener(int fd, int wakeRead, int wakeWrite, std::string network, std::string bound,
             std::string unixPath);

    int fd_;
    int wakeRead_;  // a pipe: close() writes to it to wake a waiting accept()
    int wakeWrite_;
    std::string network_;
    std::string bound_;
    std::string unixPath_;  // removed on destruction; empty for tcp
    std::atomic<bool> closed_{false};
};

}  // namespace brivane::ovix
