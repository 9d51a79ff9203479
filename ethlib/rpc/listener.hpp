#pragma once
// Listener and Deadline: what every socket endpoint (HTTP, WebSocket, IPC, and the development
// engine's HTTP endpoint) builds its sessions on.
//
// Listener<Protocol> owns the listening socket. It accepts in a loop and hands each connection,
// already bound to the executor the endpoint picked for it (an IoPool thread or a strand), to the
// endpoint's session factory; after a failed accept (out of descriptors) it waits 100 ms rather
// than spin; it keeps the set of open sessions, which stop() closes.
//
// Deadline is the time limit of a session's next read or write. Setting or clearing it is a store:
// the timer behind it is armed when a limit is set while none is pending and re-armed only when it
// fires before the limit, so a busy keep-alive connection makes no timer system call per request.
//
// Thread safety: Listener's open, start, stop and sessions may be called from any thread. A
// Deadline is used on its session's thread (or strand) only.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "common/result.hpp"
#include "ethlib/rpc/io_pool.hpp"
#include "ethlib/rpc/transport_util.hpp"
#include "log/root.hpp"

namespace ethlib::rpc {

// The executor of a new connection: the next IoPool thread, or a strand of `ioc` without a pool.
inline boost::asio::any_io_executor sessionExecutor(IoPool* pool, boost::asio::io_context& ioc) {
    if (pool) return pool->next().get_executor();
    return boost::asio::make_strand(ioc);
}

template <class Protocol>
class Listener {
  public:
    using Socket = typename Protocol::socket;
    using Acceptor = typename Protocol::acceptor;
    using Executor = boost::asio::any_io_executor;
    // Makes and starts the session of an accepted connection (on the accept loop's strand).
    using OnAccept = std::function<void(Socket)>;

    // `ioc` runs the accept loop; `pick` gives each connection its executor; `name` ("JSON-RPC
    // HTTP") labels log lines.
    Listener(boost::asio::io_context& ioc, std::function<Executor()> pick, std::string name)
        : state_(std::make_shared<State>(ioc, std::move(pick), std::move(name))) {}
    ~Listener() { stop(); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Runs `bind` (open, bind and listen the acceptor; its errors are the endpoint's) under the
    // lock, then accepts with `onAccept`. Nothing happens when already listening.
    brivane::Status start(const std::function<brivane::Status(Acceptor&)>& bind,
                          OnAccept onAccept) {
        {
            std::lock_guard lock(state_->mu);
            if (state_->acceptor.is_open()) return {};
            if (auto s = bind(state_->acceptor); !s) {
                boost::system::error_code ignored;
                state_->acceptor.close(ignored);
                return s;
            }
            state_->onAccept = std::move(onAccept);
            state_->stopped = false;
        }
        // On the acceptor's strand: the first accept may not race a stop() that closes it.
        boost::asio::post(state_->acceptor.get_executor(), [s = state_] { accept(s); });
        return {};
    }

    // Stops accepting and closes every open session.
    // Only the first call after a start touches the sockets: a later one (the destructor's, which
    // may run when the last session lets go of its endpoint while the io_context is being torn
    // down) does nothing.
    void stop() {
        {
            std::lock_guard lock(state_->mu);
            if (state_->stopped) return;
            state_->stopped = true;
            boost::system::error_code ec;
            state_->acceptor.close(ec);
            state_->backoff.cancel();
            state_->onAccept = nullptr;  // it may hold the endpoint
        }
        state_->sessions.closeAll();
    }

    // Sessions add themselves when they start and remove themselves when they end.
    SessionSet& sessions() { return state_->sessions; }

  private:
    struct State {
        std::function<Executor()> pick;
        std::string name;
        std::mutex mu;
        Acceptor acceptor;                  // guarded by mu
        boost::asio::steady_timer backoff;  // guarded by mu
        OnAccept onAccept;                  // guarded by mu
        bool stopped = true;                // guarded by mu: not listening since the last stop
        SessionSet sessions;

        State(boost::asio::io_context& ioc, std::function<Executor()> p, std::string n)
            : pick(std::move(p)),
              name(std::move(n)),
              acceptor(boost::asio::make_strand(ioc)),
              backoff(ioc) {}
    };

    static void accept(const std::shared_ptr<State>& s) {
        std::lock_guard lock(s->mu);
        if (!s->acceptor.is_open()) return;
        s->acceptor.async_accept(s->pick(), [s](boost::system::error_code ec, Socket socket) {
            if (ec == boost::asio::error::operation_aborted) return;
            if (!ec) {
                OnAccept onAccept;
                {
                    std::lock_guard lock(s->mu);
                    if (!s->acceptor.is_open()) return;
                    onAccept = s->onAccept;
                }
                onAccept(std::move(socket));
                return accept(s);
            }
            brivane::log::debug(s->name + ": accept failed", "err", ec.message());
            std::lock_guard lock(s->mu);
            s->backoff.expires_after(std::chrono::milliseconds(100));
            s->backoff.async_wait([s](boost::system::error_code e) {
                if (!e) accept(s);
            });
        });
    }

    std::shared_ptr<State> state_;
};

// Starts a TCP endpoint whose shared state has `listener`, `config.host`, `config.port`, `port` and
// `loopbackOnly`: listens, records the port it got and whether it is a loopback one, and starts a
// `Session(socket, shared)` per connection with Nagle's delay off (answers are written whole).
// The factory holds the state weakly: the endpoint owns the listener.
template <class Session, class Shared>
brivane::Status startTcpEndpoint(const std::shared_ptr<Shared>& state) {
    using tcp = boost::asio::ip::tcp;
    Shared& shared = *state;
    return shared.listener.start(
        [&shared](tcp::acceptor& acceptor) -> brivane::Status {
            if (auto s = listenTcp(acceptor, shared.config.host, shared.config.port); !s) return s;
            shared.port = acceptor.local_endpoint().port();
            shared.loopbackOnly = isLoopbackAddress(acceptor.local_endpoint());
            return {};
        },
        [weak = std::weak_ptr<Shared>(state)](tcp::socket socket) {
            auto shared = weak.lock();
            if (!shared) return;
            boost::system::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            std::make_shared<Session>(std::move(socket), std::move(shared))->start();
        });
}

class Deadline {
  public:
    using Clock = std::chrono::steady_clock;

    // `onExpire` runs on `executor` when a limit set passes before it is cleared.
    Deadline(const boost::asio::any_io_executor& executor, std::function<void()> onExpire)
        : state_(std::make_shared<State>(executor, std::move(onExpire))) {}
    // Drops the pending wait; onExpire does not run afterwards.
    ~Deadline() { cancel(); }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    // The next operation must finish within `limit` from now.
    void expiresAfter(Clock::duration limit) {
        State& s = *state_;
        if (s.stopped) return;
        s.at = Clock::now() + limit;
        if (s.waiting) return;  // it looks at `at` when it fires
        arm(state_);
    }
    // No limit until the next expiresAfter.
    void clear() { state_->at = Clock::time_point::max(); }
    // For good: the session is ending.
    void cancel() {
        state_->stopped = true;
        state_->onExpire = nullptr;
        state_->timer.cancel();
    }

  private:
    struct State {
        boost::asio::steady_timer timer;
        std::function<void()> onExpire;
        Clock::time_point at = Clock::time_point::max();
        bool waiting = false;
        bool stopped = false;

        State(const boost::asio::any_io_executor& ex, std::function<void()> f)
            : timer(ex), onExpire(std::move(f)) {}
    };

    static void arm(const std::shared_ptr<State>& s) {
        s->waiting = true;
        s->timer.expires_at(s->at);
        s->timer.async_wait([s](boost::system::error_code ec) {
            s->waiting = false;
            if (ec || s->stopped || s->at == Clock::time_point::max()) return;
            if (Clock::now() < s->at) return arm(s);  // moved later meanwhile
            s->stopped = true;
            auto f = std::move(s->onExpire);
            f();
        });
    }

    std::shared_ptr<State> state_;
};

}  // namespace ethlib::rpc
