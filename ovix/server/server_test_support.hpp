/*
 * CapturingLogger appends every record to a sink that it shares with loggers made by With, and
 * wakes waiters on each append so waitFor can block until a message arrives. Client wraps one
 * connected socket in a SocketStream and a BufferedReader. It sends requests framed by
 * WriteMessage, reads responses with ReadMessage, and offers raw helpers that read bytes, poll or
 * recv directly. Reads fail after a 10-second receive timeout.
 */
#pragma once
// Test support for the OVIX server tests: a logger that keeps its records, and a blocking client
// over a real socket. Not part of the library (header only, included by *_test.cpp).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "codec/binary.hpp"
#include "codec/buffered.hpp"
#include "common/logger.hpp"
#include "ovix/server/socket_stream.hpp"
#include "ovix/types/framing.hpp"

namespace brivane::ovix::testing {

using B = std::vector<uint8_t>;
using namespace std::chrono_literals;

struct LogRecord {
    log::Level level;
    std::string message;
    // The prefix from With comes first, then the call's own pairs, each converted by text().
    std::vector<std::string> pairs;  // texts of the key/value pairs
};

// Keeps every record; With loggers share the sink.
class CapturingLogger final : public Logger {
  public:
    // mu guards records; cv is notified after each append so waitFor can re-check its condition.
    struct Sink {
        std::mutex mu;
        std::condition_variable cv;
        std::vector<LogRecord> records;
    };

    CapturingLogger() : sink_(std::make_shared<Sink>()) {}
    CapturingLogger(std::shared_ptr<Sink> sink, log::KeyVals prefix)
        : sink_(std::move(sink)), prefix_(std::move(prefix)) {}

    void log(log::Level level, std::string_view message, log::KeyVals pairs) const override {
        LogRecord r{level, std::string(message), {}};
        for (const log::KeyVals* list :
             std::initializer_list<const log::KeyVals*>{&prefix_, &pairs}) {
            for (const auto& v : *list) r.pairs.push_back(text(v));
        }
        {
            std::lock_guard lock(sink_->mu);
            sink_->records.push_back(std::move(r));
        }
        // The notification is sent after the lock is released, so a woken waiter can take it at
        // once.
        sink_->cv.notify_all();
    }
    LoggerPtr With(log::KeyVals pairs) const override {
        log::KeyVals all = prefix_;
        all.insert(all.end(), pairs.begin(), pairs.end());
        // The new logger shares the sink, so records from derived loggers show up in the parent's
        // records() and waitFor().
        return std::make_shared<CapturingLogger>(sink_, std::move(all));
    }

    std::vector<LogRecord> records() const {
        std::lock_guard lock(sink_->mu);
        return sink_->records;
    }
    // Waits (up to 10 s) until `count` records have the message; returns the first such record.
    std::optional<LogRecord> waitFor(const std::string& message, size_t count = 1) const {
        std::unique_lock lock(sink_->mu);
        std::optional<LogRecord> found;
        // The predicate recounts all records on every wake.
        sink_->cv.wait_for(lock, 10s, [&] {
            size_t n = 0;
            for (const auto& r : sink_->records) {
                // The test ++n == 1 is true only for the first match, so found keeps the earliest
                // record.
                if (r.message == message && ++n == 1) found = r;
            }
            return n >= count;
        });
        // The count is taken again because wait_for may have returned on the timeout with fewer
        // matches than count.
        size_t n = 0;
        for (const auto& r : sink_->records) n += r.message == message;
        if (n < count) return std::nullopt;
        return found;
    }
    size_t count(const std::string& message) const {
        std::lock_guard lock(sink_->mu);
        size_t n = 0;
        for (const auto& r : sink_->records) n += r.message == message;
        return n;
    }

  private:
    // Signed and unsigned integers are printed in decimal; other kinds use their own text().
    static std::string text(const log::Value& v) {
        switch (v.kind()) {
            case log::Value::Kind::Int:
                return std::to_string(v.int64());
            case log::Value::Kind::Uint:
                return std::to_string(v.uint64());
            default:
                return v.text();
        }
    }

    std::shared_ptr<Sink> sink_;
    log::KeyVals prefix_;
};

// Polls `cond` until it holds or 10 s have passed.
inline bool eventually(const std::function<bool()>& cond) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // The condition is polled every 2 ms.
    while (std::chrono::steady_clock::now() < deadline) {
        if (cond()) return true;
        std::this_thread::sleep_for(2ms);
    }
    // A last check after the deadline counts a condition that became true during the final sleep.
    return cond();
}

inline B frame(const google::protobuf::MessageLite& m) {
    codec::MemoryWriter w;
    (void)WriteMessage(m, w);
    return w.bytes();
}

// A blocking OVIX client over one socket. Reads time out after 10 s so a broken server fails a
// test instead of hanging it.
class Client {
  public:
    // "127.0.0.1:port" over tcp, or a unix socket path when unixPath is true.
    explicit Client(const std::string& address, bool unixPath = false, int rcvbuf = 0) {
        if (unixPath) {
            fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un sa{};
            sa.sun_family = AF_UNIX;
            // Copying at most sizeof - 1 bytes into the zeroed sun_path keeps it NUL-terminated;
            // longer paths are cut short.
            std::strncpy(sa.sun_path, address.c_str(), sizeof sa.sun_path - 1);
            connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        } else {
            fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // A positive rcvbuf sets the socket's receive buffer size before connecting.
            if (rcvbuf > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
            int one = 1;
            setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            size_t colon = address.rfind(':');
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            // The port is the text after the last colon; the host before it is parsed as IPv4
            // only.
            sa.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(colon + 1))));
            inet_pton(AF_INET, address.substr(0, colon).c_str(), &sa.sin_addr);
            connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        }
        // SO_RCVTIMEO makes a read fail after 10 s instead of blocking forever.
        timeval tv{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // The stream and reader are built even when connect failed; connected() reports the
        // outcome.
        stream_ = std::make_unique<SocketStream>(fd_);
        in_ = std::make_unique<codec::BufferedReader>(*stream_);
    }
    ~Client() { close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return connected_; }

    void sendRaw(const B& bytes) { (void)stream_->write(bytes); }
    void send(const ::types::Request& req) { sendRaw(frame(req)); }
    template <class... R>
    void sendAll(const R&... reqs) {
        B all;
        // All frames are joined and sent in one write, so the server receives several requests
        // together.
        for (const B& f : {frame(reqs)...}) all.insert(all.end(), f.begin(), f.end());
        sendRaw(all);
    }

    Status receive(::types::Response& res) { return ReadMessage(*in_, res); }
    ::types::Response receive() {
        ::types::Response res;
        Status s = receive(res);
        // A failure is recorded, but the response is still returned so the test can continue.
        if (!s) ADD_FAILURE() << "receive: " << s.error().text();
        return res;
    }
    // Exactly n raw bytes.
    B receiveBytes(size_t n) {
        B out(n);
        codec::State s;
        // ReadFull fills out completely or records the error in s.
        codec::ReadFull(*in_, out, s);
        if (!s.ok()) ADD_FAILURE() << "receiveBytes: " << s.err->text();
        return out;
    }
    // Whether bytes arrive within the time given (they stay unread).
    bool readableWithin(std::chrono::milliseconds ms) {
        // Bytes the BufferedReader already holds count as readable; polling the socket alone would
        // miss them.
        if (in_->buffered() > 0) return true;
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, static_cast<int>(ms.count())) > 0;
    }
    // One recv of whatever is there.
    B recvOnce() {
        B buf(1 << 16);
        ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
        // A result of zero or less (closed, timed out or failed) yields an empty buffer.
        buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buf;
    }
    // True when the server closed the connection (reads reach the end).
    bool closedByServer() {
        ::types::Response res;
        // Responses are read and discarded until a read fails; the result is true only when that
        // failure is end of stream or a reset.
        for (;;) {
            Status s = receive(res);
            if (!s)
                return codec::isEOF(s.error()) ||
                       s.error().text().find("reset") != std::string::npos;
        }
    }
    void close() {
        // fd_ becomes -1, so the destructor after an explicit close() does not close the
        // descriptor twice.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    bool connected_ = false;
    std::unique_ptr<SocketStream> stream_;
    std::unique_ptr<codec::BufferedReader> in_;
};

// Each helper returns a request with exactly one case set.
inline ::types::Request echoRequest(const std::string& m) {
    ::types::Request r;
    r.mutable_echo()->set_message(m);
    return r;
}
inline ::types::Request flushRequest() {
    ::types::Request r;
    r.mutable_flush();
    return r;
}
inline ::types::Request checkTxRequest(const std::string& tx) {
    ::types::Request r;
    r.mutable_check_tx()->set_tx(tx);
    return r;
}
inline ::types::Request deliverTxRequest(const std::string& tx) {
    ::types::Request r;
    r.mutable_deliver_tx()->set_tx(tx);
    return r;
}

}  // namespace brivane::ovix::testing
