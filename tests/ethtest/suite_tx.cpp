// Suite `tx`: TransactionTests. Each case gives transaction bytes and, per fork, either the
// expected hash and sender (the transaction is valid under that fork's rules) or a rejection.
// Two layouts exist: the older one ("rlp", the forks as keys of the case, an empty object for a
// rejection) and the newer one ("txbytes", the forks under "result", an "exception" for a
// rejection and the intrinsic gas of a valid transaction).
//
// A transaction is valid when its bytes are exactly one well-formed transaction of a type the
// fork has, its signature satisfies the fork's signer (chain id 1), the tip does not exceed the
// fee cap, its gas limit covers the intrinsic gas, and (from Shanghai) creation code is at most
// 49152 bytes. The newer layout also wants, under every fork, the nonce and gas limit to fit in
// 64 bits (the nonce below the largest value, EIP-2681) and gas limit times fee cap to fit in
// 256 bits; the older fixtures predate those checks and hold transactions that break them.
//
// Constantinople (the rule set withdrawn before it ran) is counted as skipped.

#include <nlohmann/json.hpp>

#include "ethlib/base/hex.hpp"
#include "ethlib/types/chain_config.hpp"
#include "ethlib/types/signer.hpp"
#include "ethlib/types/transaction.hpp"
#include "tests/ethtest/suite.hpp"

namespace {

using ethlib::Address;
using ethlib::Bytes;
using ethlib::Error;
using ethlib::Hash;
using ethlib::Result;
using ethlib::Status;
using ethlib::uint256;
using ethlib::types::ChainConfig;
using ethlib::types::Signer;
using ethlib::types::Transaction;

const char* const kForks[] = {"Frontier",          "Homestead", "EIP150", "EIP158", "Byzantium",
                              "ConstantinopleFix", "Istanbul",  "Berlin", "London", "Paris",
                              "Shanghai",          "Cancun"};

// The fixtures' networks: every fork from block 0 up to and including the named one.
ChainConfig forkConfig(const std::string& fork) {
    size_t level = std::find(std::begin(kForks), std::end(kForks), fork) - std::begin(kForks);
    ChainConfig c;
    c.chainId = uint256(1);
    if (level >= 1) c.homesteadBlock = 0;
    if (level >= 2) c.eip150Block = 0;
    if (level >= 3) c.eip155Block = c.eip158Block = 0;
    if (level >= 4) c.metropolisBlock = 0;
    if (level >= 5) c.constantinopleBlock = c.petersburgBlock = 0;
    if (level >= 6) c.istanbulBlock = 0;
    if (level >= 7) c.berlinBlock = 0;
    if (level >= 8) c.londonBlock = 0;
    if (level >= 10) c.shanghaiTime = 0;
    if (level >= 11) c.cancunTime = 0;
    return c;
}

struct Verdict {
    bool valid = false;
    std::string reason;  // why it was rejected
    Hash hash;
    Address sender;
    uint64_t intrinsicGas = 0;
};

Verdict judge(const Result<Transaction>& tx, const ChainConfig& config, bool limits) {
    auto reject = [](std::string why) { return Verdict{false, std::move(why), {}, {}, 0}; };
    if (!tx) return reject(tx.error().text());
    ethlib::types::Rules rules = config.rules(0, 0);
    auto sender = Signer::forRules(rules).sender(*tx);
    if (!sender) return reject(sender.error().text());
    if (limits) {
        if (!tx->nonce().fitsUint64() || tx->nonce() == ~uint64_t{0})
            return reject("nonce at or above 2^64-1");
        if (!tx->gas().fitsUint64()) return reject("gas limit above 2^64-1");
        const uint256& cap = tx->gasFeeCap();
        if (cap != 0 && tx->gas() > ~uint256(0) / cap)
            return reject("gas limit times fee cap overflows");
    }
    if (tx->gasTipCap() > tx->gasFeeCap()) return reject("tip above fee cap");
    uint64_t intrinsic = tx->intrinsicGas({rules.homestead, rules.istanbul, rules.shanghai});
    if (tx->gas() < intrinsic) return reject("intrinsic gas too low");
    if (rules.shanghai && tx->isCreation() && tx->data().size() > ethlib::types::kMaxInitCodeSize)
        return reject("init code too large");
    return {true, "", tx->hash(), *sender, intrinsic};
}

std::string unprefixed(const std::string& s) {
    return s.rfind("0x", 0) == 0 ? s.substr(2) : s;
}

void runFile(const std::string&, const nlohmann::json& file, const ethtest::Options& options,
             ethtest::Outcome& outcome) {
    for (const auto& [name, c] : file.items()) {
        if (!ethtest::selected(options, name)) {
            ++outcome.skipped;
            continue;
        }
        const bool newer = c.contains("txbytes");
        const char* bytesKey = newer ? "txbytes" : "rlp";
        if (!c.contains(bytesKey) || !c[bytesKey].is_string() || (newer && !c.contains("result"))) {
            outcome.failures.push_back(name + ": case lacks \"rlp\" or \"txbytes\"/\"result\"");
            continue;
        }
        const nlohmann::json& results = newer ? c["result"] : c;
        // Decode once for all forks: the kept sender must not leak from one fork's rules into
        // another's.
        Result<Transaction> tx = Error("unreadable hex");
        if (auto bytes = ethlib::fromHex(c[bytesKey].get<std::string>()))
            tx = Transaction::decodeExact(*bytes);
        else
            tx = Error("bad hex: " + bytes.error().text());

        if (results.contains("Constantinople")) {
            ++outcome.skipped;
            ++outcome.skippedBy["Constantinople (a withdrawn rule set)"];
        }
        for (const char* fork : kForks) {
            if (!ethtest::forkSelected(options, fork)) continue;
            if (!results.contains(fork)) continue;
            const nlohmann::json& want = results[fork];
            const bool wantValid = newer ? !want.contains("exception") : !want.empty();
            const std::string label = name + " [" + fork + "]";
            Verdict got = judge(tx, forkConfig(fork), newer);
            std::string failure;
            if (!wantValid) {
                if (got.valid)
                    failure = "accepted a transaction the fork rejects (" +
                              want.value("exception", std::string("rejected")) + ")";
            } else if (!got.valid) {
                failure = "rejected a valid transaction: " + got.reason;
            } else {
                std::string h = ethlib::toHex(got.hash.view(), false);
                std::string s = ethlib::toHex(got.sender.view(), false);
                if (h != unprefixed(want.value("hash", "")))
                    failure = "hash " + h + ", want " + want.value("hash", "");
                else if (s != unprefixed(want.value("sender", "")))
                    failure = "sender " + s + ", want " + want.value("sender", "");
                else if (want.contains("intrinsicGas")) {
                    auto g = ethlib::fromHex(want["intrinsicGas"].get<std::string>());
                    if (!g || uint256::fromBytes(*g) != got.intrinsicGas)
                        failure = "intrinsic gas " + std::to_string(got.intrinsicGas) + ", want " +
                                  want["intrinsicGas"].get<std::string>();
                }
            }
            auto& group = outcome.groups[fork];
            if (failure.empty()) {
                ++outcome.passed;
                ++group.first;
            } else {
                outcome.failures.push_back(label + ": " + failure);
                ++group.second;
            }
        }
    }
}

}  // namespace

BRIVANE_ETHTEST_SUITE("tx",
                      "TransactionTests: decoding (legacy and typed), signature rules, sender, "
                      "hash, intrinsic gas per fork (Frontier to Cancun)",
                      runFile);
