#pragma once
// The genesis: block 0 of a chain and the accounts that exist before it, as a genesis file
// describes them, and the set-up that writes (or checks) block 0 and the chain configuration in
// the chain database.
//
// The genesis file is one JSON object (only the first JSON value of the file is read). Keys are
// matched without regard to letter case; unknown keys are ignored; a key given twice takes its
// last value; null counts as absent.
//
//   "config"      chain configuration object (chain_config_json.hpp)
//   "nonce", "timestamp"   quantity, 64 bits
//   "parentHash", "mixHash"  hash        "coinbase"  address      "extraData"  hex bytes
//   "gasLimit"    quantity, 64 bits, required (0: 4712388)
//   "difficulty"  quantity, 256 bits, required
//   "alloc"       required: {unprefixed address: {"balance" (required), "code", "storage",
//   "nonce"}}

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "ethlib/base/bytes.hpp"
#include "ethlib/base/uint256.hpp"
#include "ethlib/kv/key_value_store.hpp"
#include "ethlib/state/state_database.hpp"
#include "ethlib/types/block.hpp"
#include "ethlib/types/chain_config.hpp"

namespace ethlib::core {

// The gas limit of block 0 when the genesis gives 0.
inline constexpr uint64_t kGenesisGasLimit = 4712388;

// The Ethereum main network's block 0.
inline constexpr Hash kMainnetGenesisHash =
    hashLiteral("d4e56740f876aef8c010b86a40d5f56745a118d0906a34e69aec8c0db1cb8fa3");

struct GenesisAccount {
    uint256 balance;
    Bytes code;
    std::map<Hash, Hash> storage;
    uint64_t nonce = 0;
    bool operator==(const GenesisAccount&) const = default;
};

struct Genesis {
    std::optional<types::ChainConfig> config;
    uint64_t nonce = 0;
    uint64_t timestamp = 0;
    Hash parentHash;
    Bytes extraData;
    uint64_t gasLimit = 0;
    uint256 difficulty;
    Hash mixHash;
    Address coinbase;
    std::optional<uint256> baseFee;  // block 0's base fee when London is active there
    std::map<Address, GenesisAccount> alloc;
    bool operator==(const Genesis&) const = default;
};

// Decodes a genesis file. Missing required keys are reported in the order gasLimit, difficulty,
// alloc ("missing required field 'gasLimit' for Genesis"); an account without a balance as
// "missing required field 'balance' for GenesisAccount".
Result<Genesis> decodeGenesisJson(std::string_view text);

// The main network's genesis, built into the program.
const Genesis& mainnetGenesis();

// Block 0 of `genesis`: its accounts are committed into `db` (a scratch database when only the
// hash is wanted) and their root goes into the header.
Result<types::Block> genesisToBlock(const Genesis& genesis,
                                    const std::shared_ptr<state::StateDatabase>& db);

// Writes block 0, whose state is in `kv` already, with its total difficulty (its difficulty),
// empty receipts, canonical hash, the head markers and the chain configuration.
Status writeGenesisBlock(db::KeyValueStore& kv, const types::Block& block,
                         const types::ChainConfig& config);

// Writes block 0 with its state, total difficulty, empty receipts, canonical hash, head markers
// and the chain configuration (the main network's when the genesis has none).
Result<types::Block> commitGenesis(const Genesis& genesis,
                                   const std::shared_ptr<db::KeyValueStore>& kv);

struct GenesisSetup {
    types::ChainConfig config;
    Hash hash;  // block 0's hash
};

// Makes sure the database holds a genesis block and a chain configuration. `genesis` is the
// genesis to write or check; null means the main network's when the database is empty, and the
// stored one otherwise.
//   - empty database: writes `genesis` ("Writing custom genesis block") or the main network's
//     ("Writing default main-net genesis block");
//   - a different block 0 stored: "database already contains an incompatible genesis block
//     (have %x, new %x)";
//   - the same block 0: the stored configuration is replaced by the genesis's unless that moves a
//     fork the chain has already passed ("mismatching ... in database ...").
// A genesis without a configuration fails with "genesis has no chain configuration".
Result<GenesisSetup> setupGenesisBlock(const std::shared_ptr<db::KeyValueStore>& kv,
                                       const Genesis* genesis);

}  // namespace ethlib::core
