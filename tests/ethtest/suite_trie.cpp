// Suite `trie`: TrieTests. Each case lists updates ("in": [key, value] pairs in order, or an
// object whose order must not matter) and the expected root. Keys and values starting with "0x"
// are hex, others are the text's bytes; a null value removes the key. Files whose names mention
// "secureTrie"/"securetrie" use the secure trie (paths are the keys' Keccak-256 hashes).
// Object cases are applied in three orders (sorted, reversed, rotated), all must give the root.
// Every case is also committed to a store and reopened from its root, which must read back the
// same content. trietestnextprev: "in" lists keys; each test [key, prev, next] names the keys
// around `key` ("" for none).

#include <algorithm>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "ethlib/base/hex.hpp"
#include "ethlib/kv/memory_store.hpp"
#include "ethlib/trie/secure_trie.hpp"
#include "tests/ethtest/suite.hpp"

namespace {

using ethlib::Bytes;
using ethlib::BytesView;
using ethlib::Error;
using ethlib::Hash;
using ethlib::Result;
using ethlib::Status;
using ethlib::trie::SecureTrie;
using ethlib::trie::Trie;

// Only a leading "0x" selects hex; any other text, such as "dog", becomes its own bytes (three
// here).
Result<Bytes> fixtureBytes(const std::string& s) {
    if (s.rfind("0x", 0) == 0) return ethlib::fromHex(s);
    return Bytes(s.begin(), s.end());
}

using Op = std::pair<Bytes, std::optional<Bytes>>;  // nullopt value: remove

// Stops at the first bad key or value and returns that error. Arrays keep their listed order;
// objects come out in nlohmann::json's key-sorted order, which is the "sorted" order of the three.
Result<std::vector<Op>> readOps(const nlohmann::json& in) {
    std::vector<Op> ops;
    auto add = [&](const nlohmann::json& k, const nlohmann::json& v) -> Status {
        if (!k.is_string()) return Error("key is not a string");
        auto key = fixtureBytes(k.get<std::string>());
        if (!key) return key.error();
        if (v.is_null()) {
            ops.emplace_back(std::move(*key), std::nullopt);
            return {};
        }
        if (!v.is_string()) return Error("value is neither a string nor null");
        auto value = fixtureBytes(v.get<std::string>());
        if (!value) return value.error();
        ops.emplace_back(std::move(*key), std::move(*value));
        return {};
    };
    if (in.is_array()) {
        for (const auto& pair : in) {
            if (!pair.is_array() || pair.size() != 2) return Error("\"in\" entry is not a pair");
            if (Status st = add(pair[0], pair[1]); !st) return st.error();
        }
    } else if (in.is_object()) {
        for (const auto& [k, v] : in.items())
            if (Status st = add(k, v); !st) return st.error();
    } else {
        return Error("\"in\" is neither a list nor an object");
    }
    return ops;
}

// Plain or secure trie behind one face.
struct AnyTrie {
    // Both tries are built over the same store, and the flag picks which one every call uses.
    bool secure;
    SecureTrie s;
    Trie t;
    AnyTrie(bool sec, ethlib::trie::NodeStore* store) : secure(sec), s(store), t(store) {}
    Status apply(const Op& op) {
        if (!op.second) return secure ? s.remove(op.first) : t.remove(op.first);
        return secure ? s.update(op.first, *op.second) : t.update(op.first, *op.second);
    }
    Result<std::optional<Bytes>> get(BytesView k) const { return secure ? s.get(k) : t.get(k); }
    Hash root() const { return secure ? s.rootHash() : t.rootHash(); }
    Result<Hash> commit(ethlib::db::WriteBatch& b) { return secure ? s.commit(b) : t.commit(b); }
};

// Applies the ops and checks the root; then commits, reopens from the root and reads back.
std::optional<std::string> runUpdates(bool secure, const std::vector<Op>& ops, const Hash& want) {
    ethlib::db::MemoryStore kv;
    ethlib::trie::CachingNodeStore store(kv);
    AnyTrie trie(secure, &store);
    std::map<Bytes, Bytes> expected;
    for (const auto& op : ops) {
        if (Status st = trie.apply(op); !st) return "update: " + st.error().text();
        // An empty value is counted like a removal, so such keys are not expected in the reopened
        // trie.
        if (op.second && !op.second->empty())
            expected[op.first] = *op.second;
        else
            expected.erase(op.first);
    }
    // The in-memory root is checked before committing, and the committed root must then equal it
    // as well.
    Hash got = trie.root();
    if (got != want) return "root " + got.hex() + ", want " + want.hex();

    ethlib::db::WriteBatch batch;
    auto committed = trie.commit(batch);
    if (!committed) return "commit: " + committed.error().text();
    if (*committed != want) return "committed root " + committed->hex() + ", want " + want.hex();
    // The nodes reach the key-value store only through this batch write; the reopened trie below
    // reads them back through the same caching store.
    if (Status st = kv.write(batch); !st) return "write: " + st.error().text();
    // Both members are built over the store; only the one the flag selects is replaced by the trie
    // opened at the expected root.
    AnyTrie reopened(secure, &store);
    if (secure) {
        auto r = SecureTrie::open(&store, want);
        if (!r) return "reopen: " + r.error().text();
        reopened.s = std::move(*r);
    } else {
        auto r = Trie::open(&store, want);
        if (!r) return "reopen: " + r.error().text();
        reopened.t = std::move(*r);
    }
    // Walks the live keys in key order, and each one must be present with the value last written.
    for (const auto& [k, v] : expected) {
        auto g = reopened.get(k);
        if (!g) return "reopened get: " + g.error().text();
        if (!*g || **g != v) return "reopened trie lost key " + ethlib::toHex(k);
    }
    return std::nullopt;
}

// Each key is inserted with itself as its value. The whole case counts as one pass, or as one
// failure at the first mismatching test, after which the remaining tests are not run.
void runNextPrev(const std::string& name, const nlohmann::json& c, ethtest::Outcome& out) {
    Trie t;
    for (const auto& k : c.at("in")) {
        std::string key = k.get<std::string>();
        if (Status st = t.update(Bytes(key.begin(), key.end()), Bytes(key.begin(), key.end()));
            !st) {
            out.failures.push_back(name + ": update: " + st.error().text());
            return;
        }
    }
    // A missing neighbour becomes "", matching the fixture's "" for none; a lookup error becomes
    // "error: ..." text, which no fixture value matches.
    auto text = [](const Result<std::optional<Bytes>>& r) -> std::string {
        if (!r) return "error: " + r.error().text();
        return *r ? std::string((*r)->begin(), (*r)->end()) : std::string();
    };
    for (const auto& test : c.at("tests")) {
        std::string key = test.at(0), prev = test.at(1), next = test.at(2);
        Bytes k(key.begin(), key.end());
        std::string gotPrev = text(t.prevKey(k)), gotNext = text(t.nextKey(k));
        if (gotPrev != prev || gotNext != next) {
            out.failures.push_back(name + ": around \"" + key + "\": prev \"" + gotPrev +
                                   "\" next \"" + gotNext + "\", want \"" + prev + "\" \"" + next +
                                   "\"");
            return;
        }
    }
    ++out.passed;
}

void runFile(const std::string& path, const nlohmann::json& file, const ethtest::Options& options,
             ethtest::Outcome& out) {
    // With no slash, npos + 1 wraps to 0, so the whole path is the base name.
    std::string base = path.substr(path.find_last_of('/') + 1);
    std::string lower = base;
    // Lower-casing lets both "secureTrie" and "securetrie" select the secure trie.
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    const bool secure = lower.find("securetrie") != std::string::npos;
    for (const auto& [name, c] : file.items()) {
        if (!ethtest::selected(options, name)) continue;
        // A case with "tests" is a next/prev case and has no root to check.
        if (c.contains("tests")) {
            runNextPrev(name, c, out);
            continue;
        }
        auto want = Hash::fromHex(c.at("root").get<std::string>());
        if (!want) {
            out.failures.push_back(name + ": bad root: " + want.error().text());
            continue;
        }
        auto ops = readOps(c.at("in"));
        if (!ops) {
            out.failures.push_back(name + ": " + ops.error().text());
            continue;
        }
        // With five ops [a,b,c,d,e], the orders are that list, [e,d,c,b,a], and [c,d,e,a,b]
        // (rotated by 5/2 = 2). Array cases, and cases with a single op, are run only in their
        // given order.
        std::vector<std::vector<Op>> orders{*ops};
        if (c.at("in").is_object() && ops->size() > 1) {
            orders.emplace_back(ops->rbegin(), ops->rend());
            auto rotated = *ops;
            std::rotate(rotated.begin(), rotated.begin() + static_cast<long>(rotated.size() / 2),
                        rotated.end());
            orders.push_back(std::move(rotated));
        }
        std::optional<std::string> failure;
        // Stops at the first failing order; failures after the first order are prefixed with that
        // order's index.
        for (size_t i = 0; i < orders.size() && !failure; ++i) {
            failure = runUpdates(secure, orders[i], *want);
            if (failure && i > 0) *failure = "order " + std::to_string(i) + ": " + *failure;
        }
        if (failure)
            out.failures.push_back(name + ": " + *failure);
        else
            ++out.passed;
    }
}

// Registers this file's runFile under the suite name "trie".
BRIVANE_ETHTEST_SUITE("trie", "TrieTests: Merkle Patricia trie and secure trie roots, key order",
                      runFile);

}  // namespace
