// Suite `tx`: TransactionTests. Each case gives transaction bytes ("rlp") and, per fork, either
// the expected hash and sender (the transaction is valid under that fork's rules) or nothing (it
// must be rejected). A transaction is valid when its bytes are exactly one well-formed
// transaction, its signature satisfies the fork's signer (Frontier, Homestead low-s, EIP-155 with
// chain id 1) and its gas limit covers the intrinsic gas of the fork.
//
// The Constantinople entries describe rules this chain does not have; they are counted as
// skipped.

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
using ethlib::types::ChainConfig;
using ethlib::types::Signer;
using ethlib::types::Transaction;

// The fixtures' networks: every fork from block 0 up to and including the named one.
ChainConfig forkConfig(const std::string& fork) {
    static const std::vector<std::string> order = {"Frontier", "Homestead", "EIP150", "EIP158",
                                                   "Byzantium"};
    size_t level = std::find(order.begin(), order.end(), fork) - order.begin();
    ChainConfig c;
    c.chainId = ethlib::uint256(1);
    if (level >= 1) c.homesteadBlock = 0;
    if (level >= 2) c.eip150Block = 0;
    if (level >= 3) c.eip155Block = c.eip158Block = 0;
    if (level >= 4) c.metropolisBlock = 0;
    return c;
}

const char* const kForks[] = {"Frontier", "Homestead", "EIP150", "EIP158", "Byzantium"};

struct Verdict {
    bool valid = false;
    std::string reason;  // why it was rejected
    Hash hash;
    Address sender;
};

Verdict judge(const Result<Transaction>& tx, const ChainConfig& config) {
    if (!tx) return {false, tx.error().text(), {}, {}};
    ethlib::types::Rules rules = config.rules(0);
    auto sender = Signer::forRules(rules).sender(*tx);
    if (!sender) return {false, sender.error().text(), {}, {}};
    if (tx->gas() < tx->intrinsicGas(rules.homestead))
        return {false, "intrinsic gas too low", {}, {}};
    return {true, "", tx->hash(), *sender};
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
        if (!c.contains("rlp") || !c["rlp"].is_string()) {
            outcome.failures.push_back(name + ": case lacks \"rlp\"");
            continue;
        }
        // Decode once for all forks: the kept sender must not leak from one fork's rules into
        // another's.
        Result<Transaction> tx = Error("unreadable hex");
        if (auto bytes = ethlib::fromHex(c["rlp"].get<std::string>()))
            tx = Transaction::decodeExact(*bytes);
        else
            tx = Error("bad hex: " + bytes.error().text());

        if (c.contains("Constantinople")) {
            ++outcome.skipped;
            ++outcome.skippedBy["Constantinople (rules this chain does not have)"];
        }
        for (const char* fork : kForks) {
            if (!ethtest::forkSelected(options, fork)) continue;
            if (!c.contains(fork)) continue;
            const nlohmann::json& want = c[fork];
            const std::string label = name + " [" + fork + "]";
            Verdict got = judge(tx, forkConfig(fork));
            std::string failure;
            if (want.empty()) {
                if (got.valid) failure = "accepted a transaction the fork rejects";
            } else if (!got.valid) {
                failure = "rejected a valid transaction: " + got.reason;
            } else {
                std::string h = ethlib::toHex(got.hash.view(), false);
                std::string s = ethlib::toHex(got.sender.view(), false);
                if (h != unprefixed(want.value("hash", "")))
                    failure = "hash " + h + ", want " + want.value("hash", "");
                else if (s != unprefixed(want.value("sender", "")))
                    failure = "sender " + s + ", want " + want.value("sender", "");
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
                      "TransactionTests: decoding, signature rules, sender, hash, intrinsic gas "
                      "per fork (Frontier, Homestead, EIP150, EIP158, Byzantium)",
                      runFile);
