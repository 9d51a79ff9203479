#include "tools/devengine/ovix_client.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "ovix/types/framing.hpp"

namespace brivane::devengine {
namespace {

// One connection attempt; the error text names the address.
Result<int> connectOnce(const std::string& network, const std::string& address) {
    if (network == "unix") {
        sockaddr_un sa{};
        // sa is zeroed, so a path shorter than sun_path keeps a terminating NUL. A path that would
        // fill it is refused.
        if (address.size() >= sizeof sa.sun_path)
            return Error("dial unix " + address + ": path too long");
        // SOCK_CLOEXEC keeps the descriptor out of any program this process executes.
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return Error(std::string("socket: ") + std::strerror(errno));
        sa.sun_family = AF_UNIX;
        std::memcpy(sa.sun_path, address.data(), address.size());
        if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            int e = errno;
            ::close(fd);
            return Error("dial unix " + address + ": " + std::strerror(e));
        }
        return fd;
    }
    // tcp4 and tcp6 pin the address family in the hints below; plain tcp lets the resolver return
    // both.
    if (network != "tcp" && network != "tcp4" && network != "tcp6")
        return Error("unknown network " + network);
    size_t colon = address.rfind(':');
    if (colon == std::string::npos) return Error("dial tcp " + address + ": missing port");
    std::string host = address.substr(0, colon);
    std::string port = address.substr(colon + 1);
    // Brackets are removed only when both are there, so "[::1]:46658" dials "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.empty()) host = "127.0.0.1";
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = network == "tcp4" ? AF_INET : network == "tcp6" ? AF_INET6 : AF_UNSPEC;
    addrinfo* list = nullptr;
    if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list); rc != 0)
        return Error("dial tcp " + address + ": " + gai_strerror(rc));
    // Holds the error of the last failed connect for the message. It stays "no address" when no
    // socket could even be created.
    std::string last = "no address";
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
            int one = 1;
            // Each call sends small frames and waits for the answer, so Nagle's delay is turned
            // off. The result of setsockopt is not checked.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            freeaddrinfo(list);
            return fd;
        }
        last = std::strerror(errno);
        ::close(fd);
    }
    freeaddrinfo(list);
    return Error("dial tcp " + address + ": " + last);
}

Error wrongAnswer(const char* want, const ::types::Response& r) {
    // An exception answer carries the application's own error text, which is more useful than
    // naming the request kind.
    if (r.has_exception()) return Error(r.exception().error());
    return Error(std::string("unexpected answer to ") + want);
}

}  // namespace

Result<std::unique_ptr<OvixClient>> OvixClient::dial(const std::string& address,
                                                     std::chrono::milliseconds wait) {
    size_t sep = address.find("://");
    if (sep == std::string::npos)
        return Error("Invalid address " + address + ": expected <network>://<address>");
    const std::string network = address.substr(0, sep);
    const std::string where = address.substr(sep + 3);
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // With a wait of 0 there is exactly one attempt. On timeout the error of the last attempt
        // is returned.
        Result<int> fd = connectOnce(network, where);
        if (fd) return std::unique_ptr<OvixClient>(new OvixClient(*fd));
        if (std::chrono::steady_clock::now() >= deadline) return fd.error();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

OvixClient::OvixClient(int fd) : fd_(fd), stream_(fd), in_(stream_), out_(stream_) {}

// The descriptor is closed only here. close() merely shuts the socket down, so a thread blocked in
// a read inside call returns with an error instead of using a closed descriptor.
OvixClient::~OvixClient() {
    ::close(fd_);
}

void OvixClient::close() {
    ::shutdown(fd_, SHUT_RDWR);
}

Result<::types::Response> OvixClient::call(const ::types::Request& request) {
    std::lock_guard lock(mu_);
    // Broken is never reset. Once a frame is lost the stream's position is unknown, so the
    // connection is not used again.
    if (broken_) return Error("connection to the application is closed");
    ::types::Request flush;
    flush.mutable_flush();
    Status s = ovix::WriteMessage(request, out_);
    if (s) s = ovix::WriteMessage(flush, out_);
    if (s) s = out_.flush();
    ::types::Response answer, flushed;
    if (s) s = ovix::ReadMessage(in_, answer);
    if (s) s = ovix::ReadMessage(in_, flushed);
    // The flush's answer must follow exactly one answer; any other kind means the two sides are
    // out of step.
    if (s && !flushed.has_flush()) s = Error("the application did not answer the flush");
    if (!s) {
        broken_ = true;
        return s.error();
    }
    return answer;
}

Result<std::vector<::types::Response>> OvixClient::callMany(
    const std::vector<::types::Request>& requests) {
    std::lock_guard lock(mu_);
    if (broken_) return Error("connection to the application is closed");
    ::types::Request flush;
    flush.mutable_flush();
    std::vector<::types::Response> answers(requests.size());
    // Requests go out in groups of kGroup, each followed by one flush and fully read before the
    // next group is sent. With 5 requests and a kGroup of 2, the groups are [0,2), [2,4) and
    // [4,5).
    for (size_t start = 0; start < requests.size(); start += kGroup) {
        const size_t end = std::min(requests.size(), start + kGroup);
        Status s;
        // The loop stops at the first failed write. An error in any group discards the answers
        // already read, and the whole call fails.
        for (size_t i = start; s && i < end; ++i) s = ovix::WriteMessage(requests[i], out_);
        if (s) s = ovix::WriteMessage(flush, out_);
        if (s) s = out_.flush();
        for (size_t i = start; s && i < end; ++i) s = ovix::ReadMessage(in_, answers[i]);
        ::types::Response flushed;
        if (s) s = ovix::ReadMessage(in_, flushed);
        if (s && !flushed.has_flush()) s = Error("the application did not answer the flush");
        if (!s) {
            broken_ = true;
            return s.error();
        }
    }
    return answers;
}

Result<::types::ResponseInfo> OvixClient::info() {
    ::types::Request r;
    r.mutable_info();
    auto a = call(r);
    if (!a) return a.error();
    if (!a->has_info()) return wrongAnswer("info", *a);
    return a->info();
}

Status OvixClient::initChain(const std::vector<::types::Validator>& validators) {
    ::types::Request r;
    for (const auto& v : validators) *r.mutable_init_chain()->add_validators() = v;
    // Sets the init_chain case even when the list is empty, so a chain without validators still
    // sends InitChain rather than an empty request.
    r.mutable_init_chain();
    auto a = call(r);
    if (!a) return a.error();
    if (!a->has_init_chain()) return wrongAnswer("init_chain", *a);
    return {};
}

Result<::types::ResponseCheckTx> OvixClient::checkTx(const std::string& tx) {
    ::types::Request r;
    r.mutable_check_tx()->set_tx(tx);
    auto a = call(r);
    if (!a) return a.error();
    if (!a->has_check_tx()) return wrongAnswer("check_tx", *a);
    return a->check_tx();
}

Status OvixClient::beginBlock(const std::string& hash, const ::types::Header& header) {
    ::types::Request r;
    r.mutable_begin_block()->set_hash(hash);
    *r.mutable_begin_block()->mutable_header() = header;
    auto a = call(r);
    if (!a) return a.error();
    if (!a->has_begin_block()) return wrongAnswer("begin_block", *a);
    return {};
}

Result<::types::ResponseDeliverTx> OvixClient::deliverTx(const std::string& tx) {
    ::types::Request r;
    r.mutable_deliver_tx()->set_tx(tx);
    auto a = call(r);
    if (!a) return a.error();
    if (!a->has_deliver_tx()) return wrongAnswer("deliver_tx", *a);
    return a->deliver_tx();
}

Result<::types::ResponseEndBlock> OvixClient::endBlock(uint64_t height) {
    ::types::Request r;
    // EndBlock carries only the height; its answer is passed back whole.
    r.mutable_end_block()->set_height(height);
    auto a = call(r);
    if (!a) return a.error();
    if (!a->has_end_block()) return wrongAnswer("end_block", *a);
    return a->end_block();
}

Result<::types::ResponseCommit> OvixClient::commit() {
    ::types::Request r;
    r.mutable_commit();
    auto a = call(r);
    if (!a) return a.error();
    if (!a->has_commit()) return wrongAnswer("commit", *a);
    return a->commit();
}

}  // namespace brivane::devengine

namespace brivane::devengine {

Result<::types::ResponseQuery> OvixClient::query(const std::string& data) {
    ::types::Request r;
    // Sends only the data field; no path or height is set.
    r.mutable_query()->set_data(data);
    auto a = call(r);
    if (!a) return a.error();
    if (!a->has_query()) return wrongAnswer("query", *a);
    return a->query();
}

}  // namespace brivane::devengine
