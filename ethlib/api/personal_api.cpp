/*
 * Builds the personal RPC service. Each method decodes its parameters through an ArgReader,
 * answers with the reader's error if any failed, then works through the node's account backend and
 * returns hex strings or booleans. Methods that use a key hand the passphrase to the backend for
 * that one operation, and sending goes through the shared sendTransaction path. Each method that
 * needs the node captures the shared context, which therefore lives as long as the service;
 * ecRecover and deriveAccount capture nothing.
 */
#include "ethlib/api/personal_api.hpp"

#include <limits>

#include "ethlib/api/arg_reader.hpp"
#include "ethlib/api/sending.hpp"
#include "ethlib/base/hex.hpp"

namespace ethlib::api {

namespace {

using rpc::Arity;
using rpc::Params;
using rpc::RpcResult;

// The longest unlock a duration in nanoseconds of a signed 64-bit count can express.
constexpr uint64_t kMaxUnlockSeconds =
    uint64_t(std::numeric_limits<int64_t>::max()) / 1'000'000'000;

// Seconds as a JSON number (what wallets send) or a quantity.
Result<uint64_t> decodeSeconds(const json& v) {
    // is_number_integer covers both signed and unsigned JSON integers. A value above the signed
    // range reads as negative through get<int64_t>, so the unsigned check keeps it from being
    // refused; only a truly negative number is.
    if (v.is_number_integer()) {
        if (v.get<int64_t>() < 0 && !v.is_number_unsigned()) return Error("negative duration");
        return v.get<uint64_t>();
    }
    // Strings are quantities, so "0x3c" gives 60; floats, booleans and null fall to the error
    // below.
    if (v.is_string()) return decodeUint64(v);
    return Error(std::string("expected a number of seconds, got ") + v.type_name());
}

Result<crypto::SecretKey> decodeRawKey(const json& v) {
    if (!v.is_string()) return Error(std::string("expected a hex key, got ") + v.type_name());
    // stripPrefix lets the key come with or without 0x, so both spellings name the same key.
    auto key =
        crypto::SecretKey::fromHex(brivane::hex::stripPrefix(v.get_ref<const std::string&>()));
    // Hex that does not parse into a key is reported with the parser's reason; a key that parses
    // but that isValidSecretKey rejects gets the shorter message.
    if (!key) return Error("invalid private key: " + key.error().text());
    if (!crypto::isValidSecretKey(*key)) return Error("invalid private key");
    return *key;
}

// May return null when the node has no key store; each method below checks before using it.
AccountBackend* accountsOf(ApiContext& ctx) {
    return ctx.backend().accounts();
}

}  // namespace

std::shared_ptr<rpc::Service> personalService(std::shared_ptr<ApiContext> ctx) {
    auto s = std::make_shared<rpc::Service>();
    s->method("listAccounts", Arity::exactly(0), [ctx](const Params&) -> RpcResult<json> {
        json out = json::array();
        // With no account backend the list is empty rather than an error.
        if (AccountBackend* acc = accountsOf(*ctx))
            for (const auto& a : acc->accounts()) out.push_back(a.hex());
        return out;
    });
    s->method("listWallets", Arity::exactly(0), [ctx](const Params&) -> RpcResult<json> {
        json out = json::array();
        if (AccountBackend* acc = accountsOf(*ctx))
            for (const auto& w : acc->wallets()) {
                json accounts = json::array();
                for (const auto& a : w.accounts)
                    accounts.push_back(json{{"address", a.address.hex()}, {"url", a.url}});
                out.push_back(json{{"url", w.url}, {"status", w.status}, {"accounts", accounts}});
            }
        return out;
    });
    s->method("newAccount", Arity::exactly(1), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto pass = a.req(0, decodeString);
        if (!a.ok()) return a.error();
        AccountBackend* acc = accountsOf(*ctx);
        if (!acc) return brivane::Error("no key store");
        auto addr = acc->newAccount(*pass);
        if (!addr) return addr.error();
        return addr->hex();
    });
    s->method("importRawKey", Arity::exactly(2), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto key = a.req(0, decodeRawKey);
        auto pass = a.req(1, decodeString);
        if (!a.ok()) return a.error();
        AccountBackend* acc = accountsOf(*ctx);
        if (!acc) return brivane::Error("no key store");
        auto addr = acc->importKey(*key, *pass);
        if (!addr) return addr.error();
        return addr->hex();
    });
    s->method("unlockAccount", Arity::between(2, 3), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto addr = a.req(0, decodeAddress);
        auto pass = a.req(1, decodeString);
        // The optional third argument defaults to kDefaultUnlockSeconds when left out.
        uint64_t seconds = a.opt(2, decodeSeconds, kDefaultUnlockSeconds);
        if (!a.ok()) return a.error();
        // Checked after decoding, so malformed arguments are reported first, and before the
        // backend is reached. The limit works out to 9223372036 seconds, so 9300000000 is refused.
        if (seconds > kMaxUnlockSeconds) return brivane::Error("unlock duration too large");
        AccountBackend* acc = accountsOf(*ctx);
        if (!acc) return brivane::Error("no key for given address or file");
        if (Status st = acc->unlock(*addr, *pass, std::chrono::seconds(seconds)); !st)
            return st.error();
        return true;
    });
    s->method("lockAccount", Arity::exactly(1), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto addr = a.req(0, decodeAddress);
        if (!a.ok()) return a.error();
        AccountBackend* acc = accountsOf(*ctx);
        // A missing account backend and a failed lock both answer false rather than an error.
        return acc != nullptr && acc->lock(*addr);
    });
    // One handler serves both method names; the passphrase goes to sendTransaction, which signs
    // with it.
    auto send = [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto args = a.req(0, decodeTransactionArgs);
        auto pass = a.req(1, decodeString);
        if (!a.ok()) return a.error();
        auto hash = sendTransaction(*ctx, std::move(*args), *pass);
        if (!hash) return hash.error();
        return hash->hex();
    };
    s->method("sendTransaction", Arity::exactly(2), send);
    s->method("signAndSendTransaction", Arity::exactly(2), send);
    s->method("sign", Arity::exactly(3), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto data = a.req(0, decodeData);
        auto addr = a.req(1, decodeAddress);
        auto pass = a.req(2, decodeString);
        if (!a.ok()) return a.error();
        AccountBackend* acc = accountsOf(*ctx);
        // Checking membership first makes an address the backend lacks report "unknown account"
        // before any passphrase is tried.
        if (!acc || !acc->has(*addr)) return brivane::Error("unknown account");
        // The prefixed message hash is signed, not the raw data, and the answer is the 65-byte [r,
        // s, v] form.
        auto sig = acc->signHash(*addr, messageHash(*data), *pass);
        if (!sig) return sig.error();
        return hexData(signatureBytes(*sig));
    });
    s->method("ecRecover", Arity::exactly(2), [](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto data = a.req(0, decodeData);
        auto sig = a.req(1, decodeData);
        if (!a.ok()) return a.error();
        // The signature's length and v are checked before recovery, which uses the same prefixed
        // hash.
        auto from = recoverMessageSigner(*data, *sig);
        if (!from) return from.error();
        return from->hex();
    });
    // Takes two or three arguments, so callers get this message rather than an arity error.
    s->method("deriveAccount", Arity::between(2, 3), [](const Params&) -> RpcResult<json> {
        return brivane::Error(
            "account derivation is not supported in this build: no hierarchical deterministic "
            "wallet is available");
    });
    // Key files are encrypted with scrypt: every use of one takes a good part of a second.
    s->slow({"newAccount", "importRawKey", "unlockAccount", "sendTransaction",
             "signAndSendTransaction", "sign"});
    return s;
}

}  // namespace ethlib::api
