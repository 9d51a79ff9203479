/*
 * Implements the VM's host interface over plain hash maps so the interpreter can run benchmark
 * bytecode without a state database. The interpreter calls back into the host for balances, code,
 * storage, warm/cold access checks and logs. Nested calls re-enter the interpreter through call()
 * with this same host, so the accounts map, the warm sets and the transient storage are shared by
 * every frame and by every run. Storage, transient and warm lookups go through account(), which
 * caches the last account touched.
 */
#pragma once
// A plain in-memory host for benchmarks: accounts in hash maps, storage that persists between
// runs (like evmone's mocked host, which the workload timings were taken with), logs recorded.
// Nested calls run the callee's code in place with the same host (no snapshots: the benchmark
// workloads do not revert).

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ethlib/base/keccak.hpp"
#include "ethlib/vm/interpreter.hpp"
#include "ethlib/vm/precompiles.hpp"

namespace bench {

// Folds all four 64-bit limbs into one size_t, so slot keys that differ only in their high limbs
// still spread across buckets. A collision costs only speed, since the maps compare whole keys.
struct WordHash {
    size_t operator()(const ethlib::uint256& x) const noexcept {
        return static_cast<size_t>(x.w[0] ^ (x.w[1] * 0x9e3779b97f4a7c15ULL) ^ (x.w[2] >> 7) ^
                                   (x.w[3] << 13));
    }
};

// The per-slot maps and the set are keyed by the full 256-bit slot. `warm` holds the slots that
// accessStorage() has already seen for this account.
struct BenchAccount {
    ethlib::uint256 balance;
    uint64_t nonce = 0;
    ethlib::Bytes code;
    std::unordered_map<ethlib::uint256, ethlib::uint256, WordHash> storage;
    std::unordered_map<ethlib::uint256, ethlib::uint256, WordHash> transient;
    std::unordered_set<ethlib::uint256, WordHash> warm;
};

struct BenchLog {
    ethlib::Address address;
    ethlib::Bytes data;
    std::vector<ethlib::Hash> topics;
};

class BenchHost : public ethlib::vm::Host {
  public:
    // rev_ picks the precompile set in call() and is passed to every nested execute().
    explicit BenchHost(ethlib::vm::Revision rev = ethlib::vm::Revision::Byzantium) : rev_(rev) {}

    std::unordered_map<ethlib::Address, BenchAccount> accounts;
    std::vector<BenchLog> logs;
    ethlib::vm::TxContext tx;

    bool accountExists(const ethlib::Address& a) override { return accounts.count(a) != 0; }
    // An address with no entry counts as empty. One with an entry is empty only when its nonce is
    // 0, its balance is zero and it has no code.
    bool accountIsEmpty(const ethlib::Address& a) override {
        auto it = accounts.find(a);
        return it == accounts.end() ||
               (it->second.nonce == 0 && !it->second.balance && it->second.code.empty());
    }
    ethlib::uint256 getBalance(const ethlib::Address& a) override {
        auto it = accounts.find(a);
        return it == accounts.end() ? ethlib::uint256(0) : it->second.balance;
    }
    size_t getCodeSize(const ethlib::Address& a) override {
        auto it = accounts.find(a);
        return it == accounts.end() ? 0 : it->second.code.size();
    }
    // A missing account hashes as empty code, so the result is Keccak-256 of zero bytes, not a
    // zero hash.
    ethlib::Hash getCodeHash(const ethlib::Address& a) override {
        auto it = accounts.find(a);
        return ethlib::keccak256(it == accounts.end() ? ethlib::BytesView()
                                                      : ethlib::BytesView(it->second.code));
    }
    // Copies at most the code left after offset and at most out.size() bytes, and returns the
    // count. For example, 10 bytes of code at offset 8 with a 32-byte out copies 2 bytes. An
    // offset at or past the end copies nothing and leaves out untouched.
    size_t copyCode(const ethlib::Address& a, size_t offset, std::span<uint8_t> out) override {
        auto it = accounts.find(a);
        if (it == accounts.end() || offset >= it->second.code.size()) return 0;
        const size_t n = std::min(out.size(), it->second.code.size() - offset);
        std::copy_n(it->second.code.begin() + static_cast<ptrdiff_t>(offset), n, out.begin());
        return n;
    }
    ethlib::uint256 getStorage(const ethlib::Address& a, const ethlib::uint256& key) override {
        // Even a read goes through account(), which inserts a default entry for an unknown
        // address; after that, accountExists() reports it.
        auto& s = account(a).storage;
        auto it = s.find(key);
        return it == s.end() ? ethlib::uint256(0) : it->second;
    }
    ethlib::vm::StorageStatus setStorage(const ethlib::Address& a, const ethlib::uint256& key,
                                         const ethlib::uint256& value) override {
        ethlib::uint256& slot = account(a).storage[key];
        const ethlib::uint256 current = slot;
        slot = value;
        // The status compares the old value with the new one: 0→5 is Added, 5→0 is Deleted, 5→7 is
        // Modified, and 5→5 is Unchanged.
        if (current == value) return ethlib::vm::StorageStatus::Unchanged;
        if (!current) return ethlib::vm::StorageStatus::Added;
        return value ? ethlib::vm::StorageStatus::Modified : ethlib::vm::StorageStatus::Deleted;
    }
    // Storage persists between runs, so every run sees the slots as it leaves them: the original
    // value is the current one. Warm sets and transient storage live as long as the host.
    ethlib::uint256 getOriginalStorage(const ethlib::Address& a,
                                       const ethlib::uint256& key) override {
        return getStorage(a, key);
    }
    ethlib::vm::AccessStatus accessAccount(const ethlib::Address& a) override {
        // The first access to an address reports Cold and every later one reports Warm. This lasts
        // as long as the host, across runs.
        return warmAccounts_.insert(a).second ? ethlib::vm::AccessStatus::Cold
                                              : ethlib::vm::AccessStatus::Warm;
    }
    ethlib::vm::AccessStatus accessStorage(const ethlib::Address& a,
                                           const ethlib::uint256& key) override {
        return account(a).warm.insert(key).second ? ethlib::vm::AccessStatus::Cold
                                                  : ethlib::vm::AccessStatus::Warm;
    }
    ethlib::uint256 getTransientStorage(const ethlib::Address& a,
                                        const ethlib::uint256& key) override {
        auto& s = account(a).transient;
        auto it = s.find(key);
        return it == s.end() ? ethlib::uint256(0) : it->second;
    }
    void setTransientStorage(const ethlib::Address& a, const ethlib::uint256& key,
                             const ethlib::uint256& value) override {
        account(a).transient[key] = value;
    }
    bool selfdestruct(const ethlib::Address& a, const ethlib::Address& beneficiary) override {
        // operator[] creates either account if it is missing. Code and storage stay in place, and
        // the call always reports success.
        accounts[beneficiary].balance += accounts[a].balance;
        accounts[a].balance = 0;
        return true;
    }
    ethlib::vm::Result call(const ethlib::vm::Message& msg) override {
        // Creation is not supported and fails at once.
        if (msg.kind == ethlib::vm::CallKind::Create) {
            ethlib::vm::Result r;
            r.status = ethlib::vm::StatusCode::Failure;
            return r;
        }
        if (ethlib::vm::isPrecompile(rev_, msg.codeAddress))
            return ethlib::vm::runPrecompile(rev_, msg.codeAddress, msg.input, msg.gas);
        auto it = accounts.find(msg.codeAddress);
        // A call to an address with no code succeeds with no output and returns all of its gas.
        if (it == accounts.end() || it->second.code.empty()) {
            ethlib::vm::Result r;
            r.status = ethlib::vm::StatusCode::Success;
            r.gasLeft = msg.gas;
            return r;
        }
        const ethlib::Bytes code = it->second.code;
        return ethlib::vm::execute(*this, rev_, msg, code);
    }
    const ethlib::vm::TxContext& txContext() override { return tx; }
    // Every block number gets the zero hash.
    ethlib::Hash blockHash(uint64_t) override { return {}; }
    void emitLog(const ethlib::Address& addr, ethlib::BytesView data,
                 std::span<const ethlib::Hash> topics) override {
        logs.push_back({addr, {data.begin(), data.end()}, {topics.begin(), topics.end()}});
    }

  private:
    // The account last used for storage (map nodes do not move, so the pointer stays valid).
    BenchAccount& account(const ethlib::Address& a) {
        // Looks up the map again only when the address changes. Repeated slot operations on one
        // contract reuse the pointer, which stays valid because rehashing does not move
        // unordered_map nodes.
        if (last_ == nullptr || lastAddress_ != a) {
            last_ = &accounts[a];
            lastAddress_ = a;
        }
        return *last_;
    }

    ethlib::vm::Revision rev_;
    std::unordered_set<ethlib::Address> warmAccounts_;
    // Null until the first storage, transient or warm-slot access.
    BenchAccount* last_ = nullptr;
    ethlib::Address lastAddress_;
};

}  // namespace bench
