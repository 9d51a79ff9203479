#pragma once
// Loader of the General State Test files: one file holds one or more named tests, each with a
// block environment, a pre-state, a transaction template (lists of data, gas limits and values)
// and, per fork, the expected post-state root and logs hash of every combination it names.
//
// Parsing turns the JSON into plain values once, so that running the post entries touches no JSON.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ethlib/base/bytes.hpp"
#include "ethlib/base/hex.hpp"
#include "ethlib/base/uint256.hpp"

namespace ethtest::state {

using ethlib::Address;
using ethlib::Bytes;
using ethlib::Hash;
using ethlib::uint256;

struct Env {
    Address coinbase;
    uint256 difficulty;
    uint64_t gasLimit = 0;
    uint64_t number = 0;
    uint64_t timestamp = 0;
    std::optional<uint256> baseFee;
    Hash random;  // the mix digest, which 0x44 reads from Paris on
    std::optional<uint64_t> excessBlobGas;
};

struct PreAccount {
    Address address;
    uint64_t nonce = 0;
    uint256 balance;
    Bytes code;
    std::vector<std::pair<uint256, uint256>> storage;
};

struct AccessTuple {
    Address address;
    std::vector<Hash> storageKeys;
};

struct TxTemplate {
    std::vector<Bytes> data;
    // Per data entry when the transaction carries access lists (EIP-2930).
    std::optional<std::vector<std::vector<AccessTuple>>> accessLists;
    std::vector<uint256> gasLimit;  // may exceed 64 bits (a transaction no block can hold)
    std::vector<uint256> value;
    std::vector<bool> valueTooLarge;  // beyond 256 bits: no valid transaction carries it
    uint256 gasPrice;
    std::optional<uint256> maxFeePerGas;  // EIP-1559 fields
    std::optional<uint256> maxPriorityFeePerGas;
    std::optional<std::vector<Hash>> blobVersionedHashes;  // EIP-4844 fields
    uint256 maxFeePerBlobGas;
    uint64_t nonce = 0;
    std::optional<Address> to;  // absent: contract creation
    Hash secretKey;
};

struct PostEntry {
    Hash root;
    Hash logs;
    std::string expectException;  // the transaction is invalid: the filler's reason
    size_t data = 0, gas = 0, value = 0;
};

struct Fixture {
    std::string name;
    Env env;
    std::vector<PreAccount> pre;
    TxTemplate tx;
    // Fork name -> post entries, in the file's order.
    std::vector<std::pair<std::string, std::vector<PostEntry>>> post;
};

namespace detail {

inline std::string str(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) throw std::runtime_error(std::string("missing ") + key);
    return it->get<std::string>();
}

inline uint256 num(const std::string& s) {
    if (s == "0x" || s.empty()) return 0;
    auto v = uint256::fromString(s);
    if (!v) throw std::runtime_error("bad number " + s + ": " + v.error().text());
    return *v;
}

inline uint64_t num64(const std::string& s) {
    uint256 v = num(s);
    if (!v.fitsUint64()) throw std::runtime_error("number too large: " + s);
    return v.low64();
}

inline Bytes bytes(const std::string& s) {
    auto v = ethlib::fromHex(s);
    if (!v) throw std::runtime_error("bad hex " + s.substr(0, 20) + ": " + v.error().text());
    return std::move(*v);
}

template <class T>
T fixed(const std::string& s) {
    auto v = T::fromHex(s);
    if (!v) throw std::runtime_error("bad hex value " + s + ": " + v.error().text());
    return *v;
}

}  // namespace detail

// Parses one named test. Throws std::runtime_error (caught by the runner) on a malformed test.
inline Fixture parseFixture(const std::string& name, const nlohmann::json& j) {
    using namespace detail;
    Fixture f;
    f.name = name;

    const auto& env = j.at("env");
    f.env.coinbase = fixed<Address>(str(env, "currentCoinbase"));
    f.env.difficulty = num(str(env, "currentDifficulty"));
    f.env.gasLimit = num64(str(env, "currentGasLimit"));
    f.env.number = num64(str(env, "currentNumber"));
    f.env.timestamp = num64(str(env, "currentTimestamp"));
    if (env.contains("currentBaseFee")) f.env.baseFee = num(str(env, "currentBaseFee"));
    if (env.contains("currentRandom")) f.env.random = fixed<Hash>(str(env, "currentRandom"));
    if (env.contains("currentExcessBlobGas"))
        f.env.excessBlobGas = num64(str(env, "currentExcessBlobGas"));

    for (const auto& [addr, acc] : j.at("pre").items()) {
        PreAccount a;
        a.address = fixed<Address>(addr);
        a.nonce = num64(str(acc, "nonce"));
        a.balance = num(str(acc, "balance"));
        a.code = bytes(str(acc, "code"));
        for (const auto& [k, v] : acc.at("storage").items())
            a.storage.emplace_back(num(k), num(v.get<std::string>()));
        f.pre.push_back(std::move(a));
    }

    const auto& tx = j.at("transaction");
    for (const auto& d : tx.at("data")) f.tx.data.push_back(bytes(d.get<std::string>()));
    for (const auto& g : tx.at("gasLimit")) f.tx.gasLimit.push_back(num(g.get<std::string>()));
    for (const auto& v : tx.at("value")) {
        // "0x:bigint 0x..." marks a value the filler meant to be too large for any encoding.
        std::string text = v.get<std::string>();
        const bool big = text.rfind("0x:bigint ", 0) == 0;
        if (big) text = text.substr(10);
        auto parsed = text == "0x" || text.empty() ? ethlib::Result<uint256>(uint256(0))
                                                   : uint256::fromString(text);
        f.tx.valueTooLarge.push_back(big && !parsed);
        f.tx.value.push_back(parsed ? *parsed : uint256(0));
        if (!parsed && !big) throw std::runtime_error("bad value " + text);
    }
    if (tx.contains("gasPrice")) f.tx.gasPrice = num(str(tx, "gasPrice"));
    if (tx.contains("maxFeePerGas")) {
        f.tx.maxFeePerGas = num(str(tx, "maxFeePerGas"));
        f.tx.maxPriorityFeePerGas = num(str(tx, "maxPriorityFeePerGas"));
    }
    if (auto it = tx.find("accessLists"); it != tx.end() && it->is_array()) {
        f.tx.accessLists.emplace();
        for (const auto& list : *it) {
            std::vector<AccessTuple> tuples;
            if (list.is_array()) {
                for (const auto& t : list) {
                    AccessTuple a;
                    a.address = fixed<Address>(str(t, "address"));
                    for (const auto& k : t.at("storageKeys"))
                        a.storageKeys.push_back(fixed<Hash>(k.get<std::string>()));
                    tuples.push_back(std::move(a));
                }
            }
            f.tx.accessLists->push_back(std::move(tuples));
        }
        if (f.tx.accessLists->size() != f.tx.data.size())
            throw std::runtime_error("accessLists and data differ in length");
    }
    if (auto it = tx.find("blobVersionedHashes"); it != tx.end()) {
        f.tx.blobVersionedHashes.emplace();
        for (const auto& h : *it)
            f.tx.blobVersionedHashes->push_back(fixed<Hash>(h.get<std::string>()));
        f.tx.maxFeePerBlobGas = num(str(tx, "maxFeePerBlobGas"));
    }
    f.tx.nonce = num64(str(tx, "nonce"));
    if (std::string to = str(tx, "to"); !to.empty()) f.tx.to = fixed<Address>(to);
    f.tx.secretKey = fixed<Hash>(str(tx, "secretKey"));

    for (const auto& [fork, entries] : j.at("post").items()) {
        std::vector<PostEntry> list;
        for (const auto& e : entries) {
            PostEntry p;
            p.root = fixed<Hash>(str(e, "hash"));
            p.logs = fixed<Hash>(str(e, "logs"));
            if (e.contains("expectException")) p.expectException = str(e, "expectException");
            const auto& ix = e.at("indexes");
            p.data = ix.at("data").get<size_t>();
            p.gas = ix.at("gas").get<size_t>();
            p.value = ix.at("value").get<size_t>();
            if (p.data >= f.tx.data.size() || p.gas >= f.tx.gasLimit.size() ||
                p.value >= f.tx.value.size())
                throw std::runtime_error("post index out of range");
            list.push_back(p);
        }
        f.post.emplace_back(fork, std::move(list));
    }
    return f;
}

}  // namespace ethtest::state
