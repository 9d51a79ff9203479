/*
 * Opens tcp or unix listening sockets, non-blocking and close-on-exec, and pairs each with a pipe
 * so that close() on one thread can wake accept() polling on another. open picks openTCP or
 * openUnix by network name, then creates the pipe. Each failure after the socket exists closes it,
 * and a unix socket file already bound is removed. Errors read "listen <network> <address>: <op>:
 * <reason>".
 */
#include "ovix/server/listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brivane::ovix {

std::pair<std::string, std::string> splitAddress(const std::string& address) {
    size_t at = address.find("://");
    if (at == std::string::npos) return {address, ""};
    // The offset at + 3 skips the three characters of "://".
    return {address.substr(0, at), address.substr(at + 3)};
}

namespace {

std::string errnoText(int err) {
    return std::strerror(err);
}

Error listenError(const std::string& network, const std::string& address, const std::string& op,
                  int err) {
    return Error("listen " + network + " " + address + ": " + op + ": " + errnoText(err));
}

std::string formatSockaddr(const sockaddr_storage& ss) {
    // INET6_ADDRSTRLEN is large enough for the text of either an IPv4 or an IPv6 address.
    char host[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
    }
    // Any family other than AF_INET is formatted as IPv6 in brackets, for example "[::1]:46658".
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
}

struct Opened {
    int fd;
    std::string bound;
    std::string unixPath;
};

brivane::Result<Opened> openTCP(const std::string& network, const std::string& address) {
    // The last colon is used, so "[::1]:46658" splits into host "[::1]" and port "46658".
    size_t colon = address.rfind(':');
    if (colon == std::string::npos) {
        return Error("listen " + network + " " + address + ": missing port in address");
    }
    std::string host = address.substr(0, colon);
    std::string port = address.substr(colon + 1);
    // The brackets are stripped, so getaddrinfo receives "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // With AI_PASSIVE and a null host, getaddrinfo returns the wildcard address; this is how an
    // empty host listens on every interface.
    hints.ai_flags = AI_PASSIVE;
    // tcp4 and tcp6 restrict the address family; plain tcp accepts either.
    hints.ai_family = network == "tcp4" ? AF_INET : network == "tcp6" ? AF_INET6 : AF_UNSPEC;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
    if (rc != 0) {
        return Error("listen " + network + " " + address + ": lookup: " + gai_strerror(rc));
    }
    // An empty host resolves to the IPv4 wildcard first on most systems; take the first answer.
    int fd =
        socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, res->ai_protocol);
    if (fd < 0) {
        // errno is saved first because freeaddrinfo and close may change it.
        int err = errno;
        freeaddrinfo(res);
        return listenError(network, address, "socket", err);
    }
    int one = 1;
    // SO_REUSEADDR lets a restarted server bind a port that still has connections in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, res->ai_addr, res->ai_addrlen) != 0) {
        int err = errno;
        freeaddrinfo(res);
        ::close(fd);
        return listenError(network, address, "bind", err);
    }
    // The lookup result is freed only after bind, which is the last use of ai_addr.
    freeaddrinfo(res);
    if (listen(fd, SOMAXCONN) != 0) {
        int err = errno;
        ::close(fd);
        return listenError(network, address, "listen", err);
    }
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    return Opened{fd, formatSockaddr(ss), ""};
}

brivane::Result<Opened> openUnix(const std::string& network, const std::string& path) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // sun_path needs room for a terminating NUL, so the path must be strictly shorter than it. sa
    // is zero-filled, so the byte after the copy is NUL. An empty or too-long path is reported as
    // a bind error with ENAMETOOLONG.
    if (path.empty() || path.size() >= sizeof sa.sun_path) {
        return listenError(network, path, "bind", ENAMETOOLONG);
    }
    std::memcpy(sa.sun_path, path.data(), path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return listenError(network, path, "socket", errno);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        int err = errno;
        ::close(fd);
        return listenError(network, path, "bind", err);
    }
    if (listen(fd, SOMAXCONN) != 0) {
        int err = errno;
        ::close(fd);
        // A successful bind created the socket file, so it is removed when listen fails.
        unlink(path.c_str());
        return listenError(network, path, "listen", err);
    }
    // For unix sockets the bound address is the path, and unixPath marks the file for removal in
    // the destructor.
    return Opened{fd, path, path};
}

}  // namespace

brivane::Result<std::unique_ptr<Listener>> Listener::open(const std::string& network,
                                                          const std::string& address) {
    // The initial error value is never returned: every branch that reaches the check below assigns
    // opened first.
    brivane::Result<Opened> opened = Error("");
    if (network == "tcp" || network == "tcp4" || network == "tcp6") {
        opened = openTCP(network, address);
    } else if (network == "unix") {
        opened = openUnix(network, address);
    } else {
        return Error("listen " + network + ": unknown network " + network);
    }
    if (!opened) return opened.error();
    int pipeFds[2];
    // The pipe is non-blocking and close-on-exec like the socket; close() writes to it at most
    // once.
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        int err = errno;
        ::close(opened->fd);
        if (!opened->unixPath.empty()) unlink(opened->unixPath.c_str());
        return listenError(network, address, "pipe", err);
    }
    return std::unique_ptr<Listener>(
        new Listener(opened->fd, pipeFds[0], pipeFds[1], network, opened->bound, opened->unixPath));
}

Listener::Listener(int fd, int wakeRead, int wakeWrite, std::string network, std::string bound,
                   std::string unixPath)
    : fd_(fd),
      wakeRead_(wakeRead),
      wakeWrite_(wakeWrite),
      network_(std::move(network)),
      bound_(std::move(bound)),
      unixPath_(std::move(unixPath)) {}

Listener::~Listener() {
    ::close(fd_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
    // Removing the file lets a later listener bind the same path; binding onto an existing socket
    // file fails with "address in use".
    if (!unixPath_.empty()) unlink(unixPath_.c_str());
}

const Error& Listener::closedError() {
    // A single static instance is returned by reference on every call.
    static const Error e("use of closed network connection");
    return e;
}

brivane::Result<int> Listener::accept() {
    for (;;) {
        // The flag is checked before polling, so an accept() called after close() returns at once.
        if (closed_.load()) return closedError();
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        // A timeout of -1 waits without limit; only a connection, the wake pipe or a signal ends
        // the wait.
        int rc = poll(fds, 2, -1);
        if (rc < 0) {
            if (errno == EINTR) continue;
            return Error("accept " + network_ + " " + bound_ + ": poll: " + errnoText(errno));
        }
        // The wake byte is never read, so the pipe stays readable and every later poll also
        // returns at once.
        if (closed_.load() || (fds[1].revents & POLLIN)) return closedError();
        // POLLERR and POLLHUP also go on to accept4, so that call can report the socket's error.
        if (!(fds[0].revents & (POLLIN | POLLERR | POLLHUP))) continue;
        // No SOCK_NONBLOCK is passed, so the connection is blocking even though the listening
        // socket is not.
        int conn = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn >= 0) return conn;
        int err = errno;
        // The peer gave up between poll and accept, or a signal came: try again.
        if (err == EINTR || err == EAGAIN || err == ECONNABORTED) continue;
        return Error("accept " + network_ + " " + bound_ + ": " + errnoText(err));
    }
}

void Listener::close() {
    // exchange() makes a second close() a no-op, so only one byte is ever written to the pipe.
    if (closed_.exchange(true)) return;
    char b = 1;
    (void)!write(wakeWrite_, &b, 1);
}

}  // namespace brivane::ovix
