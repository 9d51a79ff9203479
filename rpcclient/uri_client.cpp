/*
 * Sends each call as an HTTP POST of a URL-encoded form to "/<method>" over connections from its
 * Dialer, and turns the answer body into a result with resultOfResponse. Connections whose answer
 * allows keep-alive go back to a bounded idle pool shared by all threads under mu_, and takeIdle
 * hands them out again. CallMany pipelines its requests in groups on one connection. Close marks
 * the client closed and fires the shared canceller, which aborts any connect, read or write in
 * progress.
 */
#include "rpcclient/uri_client.hpp"

#include <algorithm>
#include <sstream>

#include <boost/beast/http.hpp>

namespace brivane::rpcclient {

namespace http = boost::beast::http;
using boost::system::error_code;

URIClient::URIClient(std::string transport, std::string address)
    : address_("http://" +
               [&] {
                   std::string host = address;
                   std::replace(host.begin(), host.end(), '/', '.');
                   return host;
               }()),
      host_(address_.substr(7)),
      dialer_(std::move(transport), std::move(address)),
      canceller_(std::make_shared<Canceller>()) {}

URIClient::~URIClient() {
    Close();
}

// Idle connections are moved out under the lock and destroyed when this returns, after cancel.
// Setting closed_ first makes keep refuse the connections of calls still finishing.
void URIClient::Close() {
    std::vector<std::unique_ptr<Connection>> idle;
    {
        std::lock_guard lk(mu_);
        closed_ = true;
        idle.swap(idle_);
    }
    canceller_->cancel();
}

std::unique_ptr<Connection> URIClient::takeIdle() {
    std::lock_guard lk(mu_);
    // Takes the most recently kept connection first; a stale one is destroyed as the loop moves
    // on.
    while (!idle_.empty()) {
        auto conn = std::move(idle_.back());
        idle_.pop_back();
        if (!conn->stale()) return conn;
    }
    return nullptr;
}

void URIClient::keep(std::unique_ptr<Connection> conn) {
    std::lock_guard lk(mu_);
    // A connection beyond kMaxIdle, or one kept after Close, is destroyed here instead of pooled.
    if (!closed_ && idle_.size() < kMaxIdle) idle_.push_back(std::move(conn));
}

Result<std::string> URIClient::post(const std::string& url, const std::string& target,
                                    const std::string& form) {
    auto fail = [&](const std::string& why) { return Error("Post " + url + ": " + why); };
    {
        std::lock_guard lk(mu_);
        if (closed_) return fail("client closed");
    }

    http::request<http::string_body> req(http::verb::post, target, 11);
    req.set(http::field::host, host_);
    req.set(http::field::user_agent, "brivane");
    req.set(http::field::content_type, "application/x-www-form-urlencoded");
    req.body() = form;
    req.prepare_payload();

    std::unique_ptr<Connection> conn = takeIdle();
    bool reused = conn != nullptr;
    error_code ec;
    // At most two passes: only a reused connection gets a second try, on a fresh dial, and an
    // abort from Close is never retried.
    for (;;) {
        if (!conn) {
            auto dialed = dialer_.dial(io_, canceller_);
            if (!dialed) return fail(dialed.error().message);
            conn = std::move(*dialed);
        }
        http::write(*conn, req, ec);
        if (!ec) break;
        // The request did not get through on a kept connection: the engine cannot have acted on
        // it, so a fresh connection may carry it.
        if (!reused || ec == boost::asio::error::operation_aborted) return fail(ec.message());
        conn.reset();
        reused = false;
    }

    // A failed read is not retried, since the engine may already have acted on the request;
    // kMaxBody bounds the size of one answer.
    http::response_parser<http::string_body> parser;
    parser.body_limit(kMaxBody);
    http::read(*conn, conn->buffer(), parser, ec);
    if (ec) return fail(ec.message());
    auto res = parser.release();
    // Without keep-alive, the connection is destroyed when conn goes out of scope.
    if (res.keep_alive()) keep(std::move(conn));
    return std::move(res.body());
}

std::vector<Result<std::string>> URIClient::postMany(const std::string& url,
                                                     const std::string& target,
                                                     const std::vector<const std::string*>& forms) {
    auto fail = [&](const std::string& why) { return Error("Post " + url + ": " + why); };
    std::vector<Result<std::string>> out;
    out.reserve(forms.size());
    auto failRest = [&](const std::string& why) {
        while (out.size() < forms.size()) out.push_back(fail(why));
    };

    // Each pass serves one group starting at out.size(), so a group cut short by a closing answer
    // resumes from its first unanswered form. For example, if the second answer of a group says
    // close, the next pass starts at the third form.
    while (out.size() < forms.size()) {
        {
            std::lock_guard lk(mu_);
            if (closed_) {
                failRest("client closed");
                break;
            }
        }
        // One group: the requests written at once, then their answers read in order.
        const size_t first = out.size();
        const size_t end = std::min(forms.size(), first + kPipeline);
        // The group's requests are serialized back to back into one buffer, so a single write
        // sends them all.
        std::string wire;
        for (size_t i = first; i < end; ++i) {
            http::request<http::string_body> req(http::verb::post, target, 11);
            req.set(http::field::host, host_);
            req.set(http::field::user_agent, "brivane");
            req.set(http::field::content_type, "application/x-www-form-urlencoded");
            req.body() = *forms[i];
            req.prepare_payload();
            std::ostringstream text;
            text << req;
            wire += text.str();
        }

        std::unique_ptr<Connection> conn = takeIdle();
        bool reused = conn != nullptr;
        error_code ec;
        for (;;) {
            if (!conn) {
                auto dialed = dialer_.dial(io_, canceller_);
                if (!dialed) {
                    failRest(dialed.error().message);
                    return out;
                }
                conn = std::move(*dialed);
            }
            boost::asio::write(*conn, boost::asio::buffer(wire), ec);
            if (!ec) break;
            // As in post: a kept connection that fails the write is replaced once. (A partial
            // write on it means the engine got a request: the group fails below.)
            if (!reused || ec == boost::asio::error::operation_aborted) break;
            conn.reset();
            reused = false;
        }
        if (ec) {
            // The engine may have read some of the group.
            for (size_t i = first; i < end; ++i) out.push_back(fail(ec.message()));
            // Every form of the group now has an entry, and the next pass checks closed_ again
            // before trying the following group.
            continue;
        }

        bool keepConn = true;
        for (size_t i = first; i < end; ++i) {
            http::response_parser<http::string_body> parser;
            parser.body_limit(kMaxBody);
            http::read(*conn, conn->buffer(), parser, ec);
            if (ec) {
                // This answer and every later one in the group fail, while answers already read
                // stay in out.
                for (size_t j = i; j < end; ++j) out.push_back(fail(ec.message()));
                keepConn = false;
                break;
            }
            auto res = parser.release();
            out.push_back(std::move(res.body()));
            if (!res.keep_alive()) {
                // The rest of the group was not read: it goes again on a new connection.
                keepConn = false;
                break;
            }
        }
        if (keepConn) keep(std::move(conn));
    }
    return out;
}

std::vector<Result<nlohmann::json>> URIClient::CallMany(std::string_view method,
                                                        const std::vector<Params>& calls) {
    // Each slot is a placeholder that gets overwritten, either by the encoding error here or by
    // the post's outcome below.
    std::vector<Result<nlohmann::json>> out(calls.size(), Result<nlohmann::json>(nullptr));
    std::vector<std::string> forms;
    forms.reserve(calls.size());
    std::vector<size_t> sent;  // the index in `calls` of each form
    for (size_t i = 0; i < calls.size(); ++i) {
        auto form = encodeForm(calls[i]);
        if (!form) {
            out[i] = form.error();
            continue;
        }
        forms.push_back(std::move(*form));
        sent.push_back(i);
    }
    std::vector<const std::string*> formPtrs;
    formPtrs.reserve(forms.size());
    // The pointers into forms stay valid because forms is not changed after this.
    for (const auto& f : forms) formPtrs.push_back(&f);
    const std::string target = "/" + std::string(method);
    auto bodies = postMany(address_ + target, target, formPtrs);
    // postMany answers once per form, so bodies[k] belongs to calls[sent[k]]. With three calls
    // whose second does not encode, sent is {0, 2} and bodies[1] lands in out[2].
    for (size_t k = 0; k < bodies.size(); ++k) {
        if (!bodies[k])
            out[sent[k]] = bodies[k].error();
        else
            out[sent[k]] = resultOfResponse(*bodies[k]);
    }
    return out;
}

Result<nlohmann::json> URIClient::Call(std::string_view method, const Params& params) {
    auto form = encodeForm(params);
    if (!form) return form.error();
    const std::string target = "/" + std::string(method);
    // For method "status", target is "/status"; the full URL only labels errors as "Post <url>:
    // <why>".
    auto body = post(address_ + target, target, *form);
    if (!body) return body.error();
    return resultOfResponse(*body);
}

Result<std::shared_ptr<URIClient>> NewURIClient(std::string_view remote) {
    size_t sep = remote.find("://");
    if (sep == std::string_view::npos)
        return Error(
            "Expected fully formed listening address, including the tcp:// or unix:// prefix, "
            "given " +
            std::string(remote));
    return std::make_shared<URIClient>(std::string(remote.substr(0, sep)),
                                       std::string(remote.substr(sep + 3)));
}

}  // namespace brivane::rpcclient
