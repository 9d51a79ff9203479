/*
 * Turns the parts of an HTTP request into an RpcRequest and answers it through the engine.
 * parseHttpRequest strips leading slashes from the path to get the method, percent-decodes query
 * and form fields into params, and keeps an octet-stream body as the raw transaction. handle picks
 * the method by name, decodes the tx parameter with decodeParam when there is no raw body, and
 * hands the transaction to the engine, whose callbacks call done. envelopeOf wraps each reply in
 * the fixed envelope.
 */
#include "tools/devengine/rpc_handler.hpp"

#include <cctype>

#include "common/hex.hpp"

namespace brivane::devengine {
namespace {

// Hashes and byte fields in replies are written in upper-case hex.
std::string hexUpper(const std::string& bytes) {
    return hex::encode(std::string_view(bytes), hex::Case::Upper);
}

// Percent-decoding of one form or query component ("+" is a space).
Result<std::string> unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            // Both digits must be present: a trailing "%4" gives -1 and the error quotes the "%4"
            // that is left. For "%41", hi is 4 and lo is 1, giving 4*16+1 = 65.
            int hi = i + 2 < s.size() ? hex::digitValue(s[i + 1]) : -1;
            int lo = i + 2 < s.size() ? hex::digitValue(s[i + 2]) : -1;
            if (hi < 0 || lo < 0)
                return Error("invalid URL escape \"" + std::string(s.substr(i, 3)) + "\"");
            out.push_back(static_cast<char>(hi * 16 + lo));
            // Skips the two digits; the loop's ++i then moves past the second one.
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Splits on '&' and skips empty fields, so "a=1&&b=2" holds two fields. A field with no '=' gets
// an empty value, and a repeated name keeps its last value. On a bad escape it stops, but fields
// stored before that stay in `into`.
Status parseFields(std::string_view text, std::map<std::string, std::string>& into) {
    while (!text.empty()) {
        size_t amp = text.find('&');
        std::string_view field = text.substr(0, amp);
        // With no '&' left, text becomes empty and the loop ends after this field.
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (field.empty()) continue;
        size_t eq = field.find('=');
        auto name = unescape(field.substr(0, eq));
        if (!name) return name.error();
        auto value =
            unescape(eq == std::string_view::npos ? std::string_view() : field.substr(eq + 1));
        if (!value) return value.error();
        into[*name] = *value;
    }
    return {};
}

// Check and deliver results share this shape inside the replies.
nlohmann::json txResultJson(const TxResult& r) {
    return {{"code", r.code}, {"data", hexUpper(r.data)}, {"log", r.log}};
}

}  // namespace

// The id is always empty, because requests carry none.
std::string envelopeOf(const RpcReply& reply) {
    nlohmann::json j = {
        {"jsonrpc", "2.0"}, {"id", ""}, {"result", reply.result}, {"error", reply.error}};
    return j.dump();
}

Result<RpcRequest> parseHttpRequest(const std::string& target, const std::string& contentType,
                                    const std::string& body) {
    RpcRequest req;
    // With no '?', q is npos and substr takes the whole target as the path.
    size_t q = target.find('?');
    std::string path = target.substr(0, q);
    while (!path.empty() && path.front() == '/') path.erase(path.begin());
    req.method = path;
    if (q != std::string::npos) {
        if (Status s = parseFields(std::string_view(target).substr(q + 1), req.params); !s)
            return s.error();
    }
    // Drops parameters after ';', lower-cases the type and trims trailing spaces, so
    // "Application/Octet-Stream; x=y" still matches.
    std::string type = contentType.substr(0, contentType.find(';'));
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    // Any other non-empty body is read as form fields whatever its type. It is parsed after the
    // query, so a body field overrides a query field of the same name.
    if (type == "application/octet-stream") {
        req.rawTx = body;
    } else if (!body.empty()) {
        if (Status s = parseFields(body, req.params); !s) return s.error();
    }
    return req;
}

Result<std::string> decodeParam(const std::string& value) {
    if (hex::hasPrefix(value)) {
        // One byte for each two digits after the prefix: "0x0A1B" (6 characters) gives 2 bytes,
        // and "0x" gives an empty result.
        std::string out(value.size() / 2 - 1, '\0');
        switch (hex::decodeTo(std::string_view(value).substr(2),
                              reinterpret_cast<uint8_t*>(out.data()))) {
            case hex::Fault::None:
                return out;
            case hex::Fault::OddLength:
                return Error("hex string of odd length");
            case hex::Fault::BadDigit:
                // Falls through to the generic error after the switch.
                break;
        }
        return Error("invalid hex string");
    }
    // The value is parsed as JSON and must be a single JSON string, so "\"abc\"" gives abc. A
    // number or trailing text throws, and the library's message is appended.
    if (value.size() >= 2 && value.front() == '"') {
        try {
            return nlohmann::json::parse(value).get<std::string>();
        } catch (const std::exception& e) {
            return Error(std::string("invalid string parameter: ") + e.what());
        }
    }
    // Bare text such as tx=abc matches neither form and is rejected.
    return Error("expected 0x-prefixed hex or a quoted string, got " + value);
}

void RpcHandler::handle(const RpcRequest& request, std::function<void(RpcReply)> done) {
    // Captures done by reference, so it is used only while handle is still running.
    auto fail = [&](const std::string& text) { done(RpcReply{nullptr, text}); };

    if (request.method == "status") {
        ChainStatus s = engine_.status();
        done(RpcReply{{{"node_info", {{"network", chainId_}, {"moniker", "devengine"}}},
                       {"latest_block_height", s.height},
                       {"latest_block_hash", hexUpper(s.lastBlockHash)},
                       {"latest_app_hash", hexUpper(s.appHash)},
                       {"latest_block_time", s.lastBlockTime},
                       {"num_unconfirmed_txs", s.mempoolSize}},
                      ""});
        return;
    }
    if (request.method == "num_unconfirmed_txs") {
        done(RpcReply{{{"n_txs", engine_.status().mempoolSize}}, ""});
        return;
    }
    if (request.method == "broadcast_tx_sync" || request.method == "broadcast_tx_commit") {
        std::string tx;
        // A raw octet-stream body takes precedence over any tx parameter.
        if (request.rawTx) {
            tx = *request.rawTx;
        } else {
            auto it = request.params.find("tx");
            if (it == request.params.end()) return fail("missing parameter \"tx\"");
            auto decoded = decodeParam(it->second);
            if (!decoded) return fail("invalid parameter \"tx\": " + decoded.error().text());
            tx = std::move(*decoded);
        }
        const bool wait = request.method == "broadcast_tx_commit";
        // Stays empty for broadcast_tx_sync, so the engine has no delivery callback to call.
        Engine::DeliveryCallback onDelivery;
        if (wait) {
            // Copies done because it runs later, on the block loop, after handle has returned.
            onDelivery = [done](const SubmitOutcome& s, DeliveryOutcome o) {
                if (o.error) return done(RpcReply{nullptr, o.error->text()});
                done(RpcReply{{{"check_tx", txResultJson(s.check)},
                               {"deliver_tx", txResultJson(o.deliver)},
                               {"hash", hexUpper(s.hash)},
                               {"height", o.height}},
                              ""});
            };
        }
        // Transactions that arrive together are checked together (one CheckTx round trip).
        engine_.submitAsync(std::move(tx), std::move(onDelivery),
                            [done, wait](Result<SubmitOutcome> submitted) {
                                // A failed submission is an error reply for both methods.
                                if (!submitted)
                                    return done(RpcReply{nullptr, submitted.error().text()});
                                if (!wait) {
                                    // broadcast_tx_sync answers with the check result, and the
                                    // hash added to that same object.
                                    nlohmann::json check = txResultJson(submitted->check);
                                    check["hash"] = hexUpper(submitted->hash);
                                    return done(RpcReply{std::move(check), ""});
                                }
                                // Not admitted: there is nothing to wait for. (When admitted, the
                                // engine calls onDelivery.)
                                if (!submitted->added)
                                    done(RpcReply{{{"check_tx", txResultJson(submitted->check)},
                                                   {"deliver_tx", nullptr},
                                                   {"hash", hexUpper(submitted->hash)},
                                                   {"height", 0}},
                                                  ""});
                            });
        return;
    }
    // Reached by every other name, the empty method included.
    fail("Unknown method " + request.method);
}

}  // namespace brivane::devengine
