/*
 * Keeps weak references to a listener's open sessions, so the set never keeps them alive; once
 * closeAll() has run, any session added later is closed at once. The string helpers take Origin
 * and Host header values apart and compare them ASCII case-insensitively for the CORS, origin and
 * Host checks. listenTcp turns a host and port into a bound, listening acceptor and reports
 * anything thrown as a Status.
 */
#include "ethlib/rpc/transport_util.hpp"

#include <boost/asio/ip/address.hpp>

namespace ethlib::rpc {

void SessionSet::add(const std::shared_ptr<Closable>& s) {
    {
        std::lock_guard lock(mu_);
        if (!closed_) {
            open_.insert(s);
            return;
        }
    }
    // Reached only once closeAll() has run. close() is called after the lock is released, so a
    // close that comes back into remove() on this thread does not block on mu_.
    s->close();
}

void SessionSet::remove(const Closable* s) {
    std::lock_guard lock(mu_);
    for (auto it = open_.begin(); it != open_.end(); ++it) {
        // Entries are weak, so each is locked before it is compared with the raw pointer a session
        // passes for itself; an expired entry yields null.
        auto p = it->lock();
        if (!p || p.get() == s) {
            open_.erase(it);
            return;
        }
    }
}

void SessionSet::closeAll() {
    std::vector<std::shared_ptr<Closable>> open;
    {
        std::lock_guard lock(mu_);
        // Set before the sessions are collected, so an add() racing with this call closes its own
        // session instead of joining a set that is being emptied.
        closed_ = true;
        for (const auto& w : open_)
            if (auto s = w.lock()) open.push_back(std::move(s));
        open_.clear();
    }
    for (auto& s : open) s->close();
}

size_t SessionSet::size() const {
    std::lock_guard lock(mu_);
    return open_.size();
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string_view originHost(std::string_view origin) {
    size_t scheme = origin.find("://");
    if (scheme == std::string_view::npos) return {};
    std::string_view rest = origin.substr(scheme + 3);
    if (rest.starts_with('[')) {
        size_t close = rest.find(']');
        return close == std::string_view::npos ? std::string_view{} : rest.substr(1, close - 1);
    }
    return rest.substr(0, rest.find_first_of(":/"));
}

bool wsOriginAllowed(const std::vector<std::string>& allowed, std::string_view origin) {
    if (origin.empty()) return true;
    if (allowed.empty()) {
        std::string_view host = originHost(origin);
        // The host must equal a loopback name exactly, so a look-alike such as
        // "localhost.evil.example" is refused.
        return equalsIgnoreCase(host, "localhost") || host == "127.0.0.1" || host == "::1";
    }
    for (const auto& a : allowed)
        if (a == "*" || equalsIgnoreCase(a, origin)) return true;
    return false;
}

std::string corsAllowOrigin(const std::vector<std::string>& domains, std::string_view origin) {
    if (origin.empty()) return {};
    for (const auto& d : domains) {
        if (d == "*") return "*";
        if (equalsIgnoreCase(d, origin)) return std::string(origin);
    }
    return {};
}

bool isLoopbackHost(std::string_view host) {
    if (host.starts_with('[')) {
        size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return false;
        host = host.substr(1, close - 1);
    } else if (size_t colon = host.find(':'); colon != std::string_view::npos) {
        if (host.find(':', colon + 1) != std::string_view::npos) return false;  // bare IPv6
        host = host.substr(0, colon);
    }
    // "localhost." counts as "localhost". The port, if any, was cut off above and is never
    // checked.
    if (host.ends_with('.')) host.remove_suffix(1);
    if (equalsIgnoreCase(host, "localhost")) return true;
    boost::system::error_code ec;
    auto addr = boost::asio::ip::make_address(std::string(host), ec);
    return !ec && addr.is_loopback();
}

bool isLoopbackAddress(const boost::asio::ip::tcp::endpoint& address) {
    return address.address().is_loopback();
}

brivane::Status listenTcp(boost::asio::ip::tcp::acceptor& acceptor, const std::string& host,
                          uint16_t port) {
    namespace net = boost::asio;
    using tcp = net::ip::tcp;
    // IPv6 literals are bracketed for the message: host "::1" with port 8546 gives "[::1]:8546".
    std::string where = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                        std::to_string(port);
    try {
        tcp::endpoint ep;
        boost::system::error_code ec;
        // An empty host listens on every IPv4 interface. A name that is not an address literal
        // goes to the resolver, and only its first result is bound.
        auto addr = net::ip::make_address(host.empty() ? "0.0.0.0" : host, ec);
        if (!ec) {
            ep = tcp::endpoint(addr, port);
        } else {
            tcp::resolver resolver(acceptor.get_executor());
            auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::passive);
            if (results.empty()) return brivane::Error("listen tcp " + where + ": no address");
            ep = results.begin()->endpoint();
        }
        acceptor.open(ep.protocol());
        acceptor.set_option(net::socket_base::reuse_address(true));
        acceptor.bind(ep);
        acceptor.listen(net::socket_base::max_listen_connections);
    } catch (const std::exception& e) {
        boost::system::error_code ignored;
        // Leaves the acceptor closed whichever step threw, so the caller can retry with it; the
        // error from closing is dropped.
        acceptor.close(ignored);
        return brivane::Error("listen tcp " + where + ": " + e.what());
    }
    return {};
}

}  // namespace ethlib::rpc
