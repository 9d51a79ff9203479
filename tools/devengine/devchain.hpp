#pragma once
// The files of a local development chain: a genesis with every fork from block 0, a chain id of
// its own and one funded account whose private key is made on the spot from the operating
// system's random source. No key is built into the program.
//
//   <dir>/genesis.json   the genesis for `brivane init`
//   <dir>/dev.key        the account's private key, 0x-hex and a line feed, mode 0600

#include <cstdint>
#include <ostream>
#include <string>

#include "common/result.hpp"
#include "ethlib/base/bytes.hpp"
#include "ethlib/base/uint256.hpp"

namespace brivane::devengine {

inline constexpr uint64_t kDevChainId = 1337;
// The development genesis block's gas limit: over a thousand transfers fit in one block.
inline constexpr uint64_t kDevGenesisGasLimit = 30000000;

struct DevChainFiles {
    ethlib::Address account;
    std::string keyPath;
    std::string genesisPath;
};

// Makes the directory when needed and writes both files. Refuses ("... exists") when a key file
// is already there, leaving it untouched. Prints the account and its key once on `out`.
Result<DevChainFiles> initDevChain(const std::string& dir, uint64_t chainId,
                                   const ethlib::uint256& balance, std::ostream& out);

// The genesis JSON text for a chain `chainId` that funds `account` with `balance` wei.
std::string devGenesisJson(uint64_t chainId, const ethlib::Address& account,
                           const ethlib::uint256& balance);

}  // namespace brivane::devengine
