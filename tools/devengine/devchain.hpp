#pragma once
// The files of a local development chain: a genesis with every fork from block 0, a chain id of
// its own and funded accounts. Two ways to make the accounts:
//
//   - from a mnemonic (the default is the test mnemonic every local node and tutorial uses):
//     accounts m/44'/60'/0'/0/i, i = 0..count-1, whose keys anyone can derive, so wallets and
//     tools know them at once;
//   - one account whose private key is made on the spot from the operating system's random
//     source, for a chain nobody else can spend from.
//
//   <dir>/genesis.json   the genesis for `brivane init` (its presence means "set up")
//   <dir>/mnemonic       the phrase of the accounts, mode 0600 (mnemonic mode)
//   <dir>/dev.key        the account's private key, 0x-hex and a line feed, mode 0600 (key mode)

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ethlib/base/bytes.hpp"
#include "ethlib/base/uint256.hpp"
#include "ethlib/crypto/secp256k1.hpp"

namespace brivane::devengine {

inline constexpr uint64_t kDevChainId = 1337;
inline constexpr std::string_view kDevMnemonic =
    "test test test test test test test test test test test junk";
inline constexpr size_t kDevAccountCount = 10;

// 10,000 ether in wei.
ethlib::uint256 defaultDevBalance();

struct DevAccount {
    ethlib::Address address;
    std::optional<ethlib::crypto::SecretKey> key;  // known in mnemonic mode only
};

struct DevChainFiles {
    std::vector<DevAccount> accounts;
    std::string genesisPath;
    std::string secretPath;  // the mnemonic or the key file
};

// Mnemonic mode: writes genesis.json funding the first `count` accounts of `mnemonic` with
// `balance` wei each, and the phrase. Refuses ("... exists") when the chain is already set up.
Result<DevChainFiles> initDevChainFromMnemonic(const std::string& dir, uint64_t chainId,
                                               std::string_view mnemonic, size_t count,
                                               const ethlib::uint256& balance);

// Key mode: writes genesis.json funding one new account and its key. Refuses when the chain (or
// a key file) is already there, leaving it untouched. Prints the account and its key once on
// `out`.
Result<DevChainFiles> initDevChain(const std::string& dir, uint64_t chainId,
                                   const ethlib::uint256& balance, std::ostream& out);

// The chain set up in `dir`: its chain id and accounts (from the stored mnemonic, or the address
// of the generated key without the key), as funded by its genesis.
struct DevChainInfo {
    uint64_t chainId = 0;
    ethlib::uint256 balance;  // of the first account
    std::vector<DevAccount> accounts;
    std::optional<std::string> mnemonic;
};
Result<DevChainInfo> readDevChain(const std::string& dir);

// The start summary: chain id, the accounts with their keys when known, and the warning that
// these keys are public.
void printDevChainSummary(const DevChainInfo& info, std::ostream& out);

// The genesis JSON text for a chain `chainId` that funds each of `accounts` with `balance` wei.
std::string devGenesisJson(uint64_t chainId, const std::vector<ethlib::Address>& accounts,
                           const ethlib::uint256& balance);
inline std::string devGenesisJson(uint64_t chainId, const ethlib::Address& account,
                                  const ethlib::uint256& balance) {
    return devGenesisJson(chainId, std::vector<ethlib::Address>{account}, balance);
}

}  // namespace brivane::devengine
