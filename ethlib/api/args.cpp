/*
 * Converts the JSON transaction object and access lists into typed values, and access lists back
 * to JSON. decodeTransactionArgs passes each optional field through the local helper field, which
 * skips absent or null keys and prefixes any decode error with the key. It then rejects gasPrice
 * combined with fee caps and merges data with input. decodeAccessList checks each entry's shape,
 * and accessListJson writes the same form with hex strings.
 */
#include "ethlib/api/args.hpp"

namespace ethlib::api {

namespace {

// Decodes `obj[key]` into `out` when present and not null.
template <class T, class F>
Status field(const json& obj, const char* key, std::optional<T>& out, F decode) {
    auto it = obj.find(key);
    // Absent and null both leave `out` untouched, so the caller's nullopt stands.
    if (it == obj.end() || it->is_null()) return {};
    auto r = decode(*it);
    if (!r) return Error(std::string(key) + ": " + r.error().text());
    out = std::move(*r);
    return {};
}

}  // namespace

Result<types::AccessList> decodeAccessList(const json& v) {
    if (!v.is_array()) return Error("expected an array");
    types::AccessList out;
    for (const json& e : v) {
        // out.size() equals the index of the entry being read, because each good entry is pushed
        // before the next is read; a bad second entry reports "entry 1".
        if (!e.is_object() || !e.contains("address"))
            return Error("entry " + std::to_string(out.size()) +
                         ": expected {address, storageKeys}");
        auto a = decodeAddress(e["address"]);
        if (!a) return Error("entry " + std::to_string(out.size()) + ": " + a.error().text());
        types::AccessTuple t{*a, {}};
        // A missing or null storageKeys gives a tuple with no keys; key errors carry no entry
        // index.
        if (auto keys = e.find("storageKeys"); keys != e.end() && !keys->is_null()) {
            if (!keys->is_array()) return Error("storageKeys: expected an array");
            for (const json& k : *keys) {
                auto h = decodeStorageKey(k);
                if (!h) return Error("storageKeys: " + h.error().text());
                t.storageKeys.push_back(*h);
            }
        }
        out.push_back(std::move(t));
    }
    return out;
}

json accessListJson(const types::AccessList& list) {
    json out = json::array();
    for (const auto& t : list) {
        json keys = json::array();
        for (const auto& k : t.storageKeys) keys.push_back(k.hex());
        out.push_back(json{{"address", t.address.hex()}, {"storageKeys", std::move(keys)}});
    }
    return out;
}

Result<TransactionArgs> decodeTransactionArgs(const json& v) {
    if (!v.is_object()) return Error("expected a transaction object");
    TransactionArgs a;
    if (auto st = field(v, "from", a.from, decodeAddress); !st) return st.error();
    if (auto st = field(v, "to", a.to, decodeAddress); !st) return st.error();
    if (auto st = field(v, "gas", a.gas, decodeUint64); !st) return st.error();
    if (auto st = field(v, "gasPrice", a.gasPrice, decodeBig); !st) return st.error();
    if (auto st = field(v, "value", a.value, decodeBig); !st) return st.error();
    if (auto st = field(v, "nonce", a.nonce, decodeUint64); !st) return st.error();
    if (auto st = field(v, "maxFeePerGas", a.maxFeePerGas, decodeBig); !st) return st.error();
    if (auto st = field(v, "maxPriorityFeePerGas", a.maxPriorityFeePerGas, decodeBig); !st)
        return st.error();
    if (auto st = field(v, "accessList", a.accessList, decodeAccessList); !st) return st.error();
    if (auto st = field(v, "chainId", a.chainId, decodeBig); !st) return st.error();
    if (auto st = field(v, "type", a.type, decodeUint64); !st) return st.error();
    // This runs after all fields decode, so a malformed field is reported before this conflict.
    if (a.gasPrice && a.hasFeeCaps())
        return Error("both gasPrice and (maxFeePerGas or maxPriorityFeePerGas) specified");
    std::optional<Bytes> data, input;
    if (auto st = field(v, "data", data, decodeData); !st) return st.error();
    if (auto st = field(v, "input", input, decodeData); !st) return st.error();
    // Decoded bytes are compared, so data "0x01" with input "0x01" passes and "0x01" with "0x02"
    // fails.
    if (data && input && *data != *input)
        return Error("both \"data\" and \"input\" are set and not equal");
    // input wins when present; otherwise data, which may itself be nullopt.
    a.data = input ? std::move(input) : std::move(data);
    return a;
}

}  // namespace ethlib::api
