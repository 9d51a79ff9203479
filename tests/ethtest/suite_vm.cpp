// The "vm" suite: VMTests. Each case runs one code under a map-based host. Nested calls and
// creates are not executed: the host records them ("callcreates") and answers success with all the
// gas it was given. A case passes when gas left, output, logs hash, post state and callcreates
// match; a case without "post" expects the execution to fail.
//
// The fixtures were filled under the Homestead rules (they pass under Frontier too: none uses
// DELEGATECALL); `--fork NAME` picks another rule set.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ethlib/base/hex.hpp"
#include "ethlib/base/keccak.hpp"
#include "ethlib/base/rlp.hpp"
#include "ethlib/base/uint256.hpp"
#include "ethlib/vm/interpreter.hpp"
#include "tests/ethtest/suite.hpp"

namespace {

using namespace ethlib;
using nlohmann::json;

// State of one account in the pre and post sections and in the host. loadAccounts skips
// zero-valued slots and setStorage erases a slot set to zero, so an absent slot and a zero slot
// compare equal in compareState.
struct Account {
    uint256 balance;
    uint64_t nonce = 0;
    Bytes code;
    std::map<uint256, uint256> storage;  // no zero values
};

// A nested call or create that TestHost::call records instead of running. The defaulted == lets
// runCase compare the whole list, in order, against the fixture's "callcreates".
struct CallCreate {
    Bytes data;
    std::optional<Address> destination;  // none for a create
    int64_t gasLimit = 0;
    uint256 value;
    bool operator==(const CallCreate&) const = default;
};

struct LogEntry {
    Address address;
    std::vector<Hash> topics;
    Bytes data;
};

// Parsing of the fixture's hex fields; a malformed field is a failure of the case.
struct BadField : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Each field reader throws BadField on malformed text. A non-string field throws a json exception
// from get. runFile catches both and counts the case as a bad fixture.
Bytes bytesField(const json& j) {
    auto r = fromHex(j.get<std::string>());
    if (!r) throw BadField("bad hex " + j.get<std::string>() + ": " + r.error().text());
    return std::move(*r);
}

uint256 uintField(const json& j) {
    auto r = uint256::fromString(j.get<std::string>());
    if (!r) throw BadField("bad number " + j.get<std::string>() + ": " + r.error().text());
    return *r;
}

Address addressField(const json& j) {
    auto r = Address::fromHex(j.get<std::string>());
    if (!r) throw BadField("bad address " + j.get<std::string>() + ": " + r.error().text());
    return *r;
}

std::map<Address, Account> loadAccounts(const json& j) {
    std::map<Address, Account> out;
    for (const auto& [addr, a] : j.items()) {
        Account acc;
        acc.balance = uintField(a.at("balance"));
        // Only the low 64 bits of the nonce are kept.
        acc.nonce = uintField(a.at("nonce")).low64();
        acc.code = bytesField(a.at("code"));
        for (const auto& [k, v] : a.at("storage").items()) {
            const uint256 value = uintField(v);
            // Object keys are plain strings, so they are wrapped in json to reuse the field
            // readers.
            if (value) acc.storage[uintField(json(k))] = value;
        }
        out[addressField(json(addr))] = std::move(acc);
    }
    return out;
}

// Answers the interpreter from in-memory maps that execution changes in place. After the run,
// runCase compares `accounts`, `logs` and `callcreates` with the fixture.
class TestHost final : public vm::Host {
  public:
    std::map<Address, Account> accounts;
    vm::TxContext tx;
    std::vector<CallCreate> callcreates;
    std::vector<LogEntry> logs;
    std::set<std::tuple<Address, uint256, bool>> warm;
    std::map<std::pair<Address, uint256>, uint256> transient;

    // An account added by a balance, code size or code copy read counts as existing from then on.
    bool accountExists(const Address& a) override { return accounts.count(a) != 0; }
    // A missing account is also empty. Storage does not count toward emptiness.
    bool accountIsEmpty(const Address& a) override {
        auto it = accounts.find(a);
        return it == accounts.end() ||
               (it->second.nonce == 0 && !it->second.balance && it->second.code.empty());
    }
    // The fixtures' filler made an empty account for every address whose balance or code the
    // code read; the expected post states list them.
    uint256 getBalance(const Address& a) override { return accounts[a].balance; }
    size_t getCodeSize(const Address& a) override { return accounts[a].code.size(); }
    // Uses find, so unlike the other code reads it adds no account. A missing account gets the
    // hash of empty code.
    Hash getCodeHash(const Address& a) override {
        auto it = accounts.find(a);
        return keccak256(it == accounts.end() ? BytesView() : BytesView(it->second.code));
    }
    // Returns how many bytes were copied, leaving the rest of `out` untouched. With 10 bytes of
    // code, offset 8 and a 5-byte `out`, n = min(5, 2) = 2, and an offset of 10 or more copies
    // nothing.
    size_t copyCode(const Address& a, size_t offset, std::span<uint8_t> out) override {
        const Bytes& code = accounts[a].code;
        if (offset >= code.size()) return 0;
        const size_t n = std::min(out.size(), code.size() - offset);
        std::copy_n(code.begin() + static_cast<ptrdiff_t>(offset), n, out.begin());
        return n;
    }
    uint256 getStorage(const Address& a, const uint256& key) override {
        auto it = accounts.find(a);
        if (it == accounts.end()) return uint256(0);
        auto s = it->second.storage.find(key);
        return s == it->second.storage.end() ? uint256(0) : s->second;
    }
    // The status comes from the old and new values: 0→5 is Added, 5→7 Modified, 5→0 Deleted, and
    // 5→5 Unchanged. Equality is tested first, so 0→0 reports Unchanged and stores nothing.
    vm::StorageStatus setStorage(const Address& a, const uint256& key,
                                 const uint256& value) override {
        auto& slots = accounts[a].storage;
        auto it = slots.find(key);
        const uint256 current = it == slots.end() ? uint256(0) : it->second;
        if (value) {
            slots[key] = value;
        } else if (it != slots.end()) {
            slots.erase(it);
        }
        if (current == value) return vm::StorageStatus::Unchanged;
        if (!current) return vm::StorageStatus::Added;
        return value ? vm::StorageStatus::Modified : vm::StorageStatus::Deleted;
    }
    // The VM tests run one frame per test: the storage at its start is the original, and the
    // warm sets and transient storage live as long as the host.
    uint256 getOriginalStorage(const Address& a, const uint256& key) override {
        return getStorage(a, key);
    }
    // set::insert reports whether the entry is new, so the first touch is Cold and later ones are
    // Warm. The empty key and the false flag keep an account entry apart from its slot 0.
    vm::AccessStatus accessAccount(const Address& a) override {
        return warm.insert({a, {}, false}).second ? vm::AccessStatus::Cold : vm::AccessStatus::Warm;
    }
    vm::AccessStatus accessStorage(const Address& a, const uint256& key) override {
        return warm.insert({a, key, true}).second ? vm::AccessStatus::Cold : vm::AccessStatus::Warm;
    }
    // A slot never set reads as zero, and operator[] inserts that zero entry.
    uint256 getTransientStorage(const Address& a, const uint256& key) override {
        return transient[{a, key}];
    }
    void setTransientStorage(const Address& a, const uint256& key, const uint256& v) override {
        transient[{a, key}] = v;
    }
    // Reads the balance through getBalance, credits the beneficiary, then drops the account, and
    // always reports success.
    bool selfdestruct(const Address& a, const Address& beneficiary) override {
        const uint256 amount = getBalance(a);
        accounts[beneficiary].balance += amount;
        accounts.erase(a);
        return true;
    }
    // Nothing is executed. Each call or create is recorded and answered with success and all its
    // gas returned, so the caller is charged only its own costs.
    vm::Result call(const vm::Message& msg) override {
        CallCreate cc;
        cc.data.assign(msg.input.begin(), msg.input.end());
        cc.gasLimit = msg.gas;
        cc.value = msg.value;
        vm::Result r;
        r.status = vm::StatusCode::Success;
        r.gasLeft = msg.gas;
        if (msg.kind == vm::CallKind::Create) {
            // The create address uses the sender's current nonce, or 0 when the sender is unknown.
            // This host does not raise the nonce.
            auto it = accounts.find(msg.sender);
            r.createAddress =
                vm::createAddress(msg.sender, it == accounts.end() ? 0 : it->second.nonce);
        } else {
            // A create leaves `destination` empty, which matches a fixture entry whose
            // "destination" is "".
            cc.destination = msg.recipient;
        }
        callcreates.push_back(std::move(cc));
        return r;
    }
    const vm::TxContext& txContext() override { return tx; }
    // The fixtures' block hashes: Keccak-256 of the block number's decimal text.
    Hash blockHash(uint64_t number) override {
        // Hashes the decimal digits as text. Block 5 hashes the single byte "5".
        const std::string s = std::to_string(number);
        return keccak256(BytesView(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
    }
    void emitLog(const Address& addr, BytesView data, std::span<const Hash> topics) override {
        logs.push_back({addr, {topics.begin(), topics.end()}, {data.begin(), data.end()}});
    }
};

// RLP-encodes the list of [address, [topics…], data] entries and hashes it. Each beginList is
// closed by endList with the offset it returned, innermost first. No logs hashes the empty list.
Hash logsHash(const std::vector<LogEntry>& logs) {
    Bytes enc;
    const size_t all = rlp::beginList(enc);
    for (const auto& l : logs) {
        const size_t one = rlp::beginList(enc);
        rlp::appendBytes(enc, l.address.view());
        const size_t topics = rlp::beginList(enc);
        for (const auto& t : l.topics) rlp::appendBytes(enc, t.view());
        rlp::endList(enc, topics);
        rlp::appendBytes(enc, l.data);
        rlp::endList(enc, one);
    }
    rlp::endList(enc, all);
    return keccak256(enc);
}

// Compares the host's accounts with the expected post state; returns the first difference.
std::string compareState(const std::map<Address, Account>& got,
                         const std::map<Address, Account>& want) {
    // Checks the expected accounts first, then looks for accounts the host has that the post state
    // lacks. Only the first difference is returned.
    for (const auto& [addr, w] : want) {
        auto it = got.find(addr);
        if (it == got.end()) return "account " + addr.hex() + " missing";
        const Account& g = it->second;
        if (g.balance != w.balance)
            return "balance of " + addr.hex() + ": got " + g.balance.toHex() + ", want " +
                   w.balance.toHex();
        if (g.nonce != w.nonce) return "nonce of " + addr.hex();
        if (g.code != w.code) return "code of " + addr.hex();
        if (g.storage != w.storage) {
            for (const auto& [k, v] : w.storage) {
                auto s = g.storage.find(k);
                // A slot absent on the host side is shown as 0x0.
                if (s == g.storage.end() || s->second != v)
                    return "storage " + k.toHex() + " of " + addr.hex() + ": got " +
                           (s == g.storage.end() ? std::string("0x0") : s->second.toHex()) +
                           ", want " + v.toHex();
            }
            // Reached when every expected slot matches but the maps still differ, so the host must
            // hold more slots.
            return "storage of " + addr.hex() + " has extra slots";
        }
    }
    // Accounts made by reads of missing addresses land here unless the post state lists them.
    for (const auto& [addr, g] : got)
        if (!want.count(addr)) return "unexpected account " + addr.hex();
    return {};
}

// Returns an empty string on a pass and otherwise a description of the first mismatch. Missing
// keys throw from json::at and are caught by runFile.
std::string runCase(const json& c, vm::Revision rev) {
    const json& exec = c.at("exec");
    const json& env = c.at("env");
    TestHost host;
    host.accounts = loadAccounts(c.at("pre"));
    host.tx.gasPrice = uintField(exec.at("gasPrice"));
    host.tx.origin = addressField(exec.at("origin"));
    host.tx.coinbase = addressField(env.at("currentCoinbase"));
    // Block number, timestamp and gas limit keep only their low 64 bits.
    host.tx.number = uintField(env.at("currentNumber")).low64();
    host.tx.timestamp = uintField(env.at("currentTimestamp")).low64();
    host.tx.gasLimit = uintField(env.at("currentGasLimit")).low64();
    host.tx.difficulty = uintField(env.at("currentDifficulty"));

    const Bytes code = bytesField(exec.at("code"));
    const Bytes input = bytesField(exec.at("data"));
    vm::Message msg;
    msg.kind = vm::CallKind::Call;
    // The gas is truncated to 64 bits and then cast to the interpreter's signed gas type.
    msg.gas = static_cast<int64_t>(uintField(exec.at("gas")).low64());
    msg.recipient = addressField(exec.at("address"));
    msg.codeAddress = msg.recipient;
    msg.sender = addressField(exec.at("caller"));
    msg.value = uintField(exec.at("value"));
    msg.input = input;

    const vm::Result r = vm::execute(host, rev, msg, code);

    // A case without "post" passes on any non-success status. Nothing else is compared.
    if (!c.contains("post")) {
        if (r.status == vm::StatusCode::Success)
            return "expected a failure, got success with gas " + std::to_string(r.gasLeft);
        return {};
    }
    if (r.status != vm::StatusCode::Success)
        return "expected success, got " + std::string(vm::statusName(r.status));
    const int64_t wantGas = static_cast<int64_t>(uintField(c.at("gas")).low64());
    if (r.gasLeft != wantGas)
        return "gas left " + std::to_string(r.gasLeft) + ", want " + std::to_string(wantGas);
    const Bytes wantOut = bytesField(c.at("out"));
    if (r.output != wantOut) return "output " + toHex(r.output) + ", want " + toHex(wantOut);
    const Hash wantLogs = Hash::fromView(bytesField(c.at("logs")));
    if (logsHash(host.logs) != wantLogs) return "logs hash differs";
    if (std::string d = compareState(host.accounts, loadAccounts(c.at("post"))); !d.empty())
        return d;

    std::vector<CallCreate> wantCalls;
    // "callcreates" is optional and defaults to an empty list, so a case without it expects no
    // nested calls.
    for (const auto& cc : c.value("callcreates", json::array())) {
        CallCreate w;
        w.data = bytesField(cc.at("data"));
        const std::string dest = cc.at("destination").get<std::string>();
        if (!dest.empty()) w.destination = addressField(cc.at("destination"));
        w.gasLimit = static_cast<int64_t>(uintField(cc.at("gasLimit")).low64());
        w.value = uintField(cc.at("value"));
        wantCalls.push_back(std::move(w));
    }
    if (host.callcreates != wantCalls)
        return "callcreates differ: " + std::to_string(host.callcreates.size()) + " made, " +
               std::to_string(wantCalls.size()) + " expected";
    return {};
}

// Only the first --fork name is used. An unknown name fails the whole file before any case runs,
// so none of its cases is counted.
void runFile(const std::string&, const json& file, const ethtest::Options& options,
             ethtest::Outcome& out) {
    // The fixtures were filled under Homestead; --fork runs them under another rule set.
    vm::Revision rev = vm::Revision::Homestead;
    if (!options.forks.empty()) {
        auto r = vm::revisionFromName(options.forks.front());
        if (!r) {
            out.failures.push_back("unknown fork " + options.forks.front());
            return;
        }
        rev = *r;
    }
    for (const auto& [name, c] : file.items()) {
        if (!ethtest::selected(options, name)) {
            ++out.skipped;
            continue;
        }
        std::string failure;
        // Catching here keeps one malformed case from stopping the rest of the file.
        try {
            failure = runCase(c, rev);
        } catch (const std::exception& e) {
            failure = std::string("bad fixture: ") + e.what();
        }
        if (failure.empty())
            ++out.passed;
        else
            out.failures.push_back(name + ": " + failure);
    }
}

// Registers the suite under the name "vm" with runFile as its per-file entry point.
BRIVANE_ETHTEST_SUITE("vm", "VMTests: the interpreter on one frame (gas, output, state, logs)",
                      runFile);

}  // namespace
