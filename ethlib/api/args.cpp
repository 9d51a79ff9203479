#include "ethlib/api/args.hpp"

namespace ethlib::api {

namespace {

// Decodes `obj[key]` into `out` when present and not null.
template <class T, class F>
Status field(const json& obj, const char* key, std::optional<T>& out, F decode) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    auto r = decode(*it);
    if (!r) return Error(std::string(key) + ": " + r.error().text());
    out = std::move(*r);
    return {};
}

}  // namespace

Result<TransactionArgs> decodeTransactionArgs(const json& v) {
    if (!v.is_object()) return Error("expected a transaction object");
    TransactionArgs a;
    if (auto st = field(v, "from", a.from, decodeAddress); !st) return st.error();
    if (auto st = field(v, "to", a.to, decodeAddress); !st) return st.error();
    if (auto st = field(v, "gas", a.gas, decodeUint64); !st) return st.error();
    if (auto st = field(v, "gasPrice", a.gasPrice, decodeBig); !st) return st.error();
    if (auto st = field(v, "value", a.value, decodeBig); !st) return st.error();
    if (auto st = field(v, "nonce", a.nonce, decodeUint64); !st) return st.error();
    std::optional<Bytes> data, input;
    if (auto st = field(v, "data", data, decodeData); !st) return st.error();
    if (auto st = field(v, "input", input, decodeData); !st) return st.error();
    if (data && input && *data != *input)
        return Error("both \"data\" and \"input\" are set and not equal");
    a.data = input ? std::move(input) : std::move(data);
    return a;
}

}  // namespace ethlib::api
