#pragma once
// Pieces the socket transports share: the set of open sessions that stop() closes, origin
// matching for CORS and WebSocket handshakes, and resolving a listening address.

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "common/result.hpp"

namespace ethlib::rpc {

// A session that can be told to close (from any thread).
class Closable {
  public:
    virtual ~Closable() = default;
    virtual void close() = 0;
};

// The open sessions of one listener. Thread-safe.
class SessionSet {
  public:
    void add(const std::shared_ptr<Closable>& s);
    void remove(const Closable* s);
    // Closes every session and refuses new ones (add closes them at once).
    void closeAll();
    size_t size() const;

  private:
    mutable std::mutex mu_;
    std::set<std::weak_ptr<Closable>, std::owner_less<std::weak_ptr<Closable>>> open_;  // mu_
    bool closed_ = false;                                                               // mu_
};

bool equalsIgnoreCase(std::string_view a, std::string_view b);

// The host part of an Origin value ("http://localhost:3000" -> "localhost", "http://[::1]" ->
// "::1"); empty when the value has no "scheme://".
std::string_view originHost(std::string_view origin);

// Whether a WebSocket handshake from `origin` is accepted. No Origin header: not a browser,
// accepted. An empty allow-list accepts browsers on this machine only (localhost, 127.0.0.1,
// ::1); "*" accepts all; otherwise the origin must equal an entry (case-insensitive).
bool wsOriginAllowed(const std::vector<std::string>& allowed, std::string_view origin);

// The Access-Control-Allow-Origin value for a request from `origin` under the CORS domain list
// (--rpccorsdomain): "*" when the list has "*", the origin itself when listed, empty when the
// origin is not allowed (or there is none).
std::string corsAllowOrigin(const std::vector<std::string>& domains, std::string_view origin);

// Whether a Host header value ("localhost:8545", "127.0.0.1", "[::1]:8545") names this machine:
// "localhost" (any case, a trailing dot allowed), an address in 127.0.0.0/8, or ::1.
bool isLoopbackHost(std::string_view hostHeader);

// Whether `address` (a listening address: "127.0.0.1", "::1", "localhost") is a loopback one.
// An endpoint on such an address serves only requests whose Host is a loopback name or address:
// a web page that points a name of its own at 127.0.0.1 (DNS rebinding) gets 403.
bool isLoopbackAddress(const boost::asio::ip::tcp::endpoint& address);

// Binds and listens on host:port. Errors read "listen tcp <host>:<port>: <reason>".
brivane::Status listenTcp(boost::asio::ip::tcp::acceptor& acceptor, const std::string& host,
                          uint16_t port);

}  // namespace ethlib::rpc
