#pragma once
// The chain configuration as JSON: the "config" object of a genesis file and the form the chain
// database keeps under "ethereum-config-" + genesis hash.
//
//   {"chainId": 1, "homesteadBlock": 1150000, "daoForkBlock": 1920000, "daoForkSupport": true,
//    "eip150Block": 2463000, "eip150Hash": "0x...", "eip155Block": 2675000,
//    "eip158Block": 2675000, "metropolisBlock": 4370000, "ethash": {}}
//
// Every key is optional and matched without regard to letter case; unknown keys are ignored. The
// chain id and fork blocks are bare JSON numbers (null: absent); "clique" is {"period", "epoch"}.
//
// It also holds the rule for replacing a stored configuration: a fork may not move across the
// chain's head once the chain has passed it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ethlib/base/bytes.hpp"
#include "ethlib/core/json_tree.hpp"
#include "ethlib/types/chain_config.hpp"

namespace ethlib::core {

Result<types::ChainConfig> decodeChainConfig(const JsonValue& v);
Result<types::ChainConfig> decodeChainConfigJson(std::string_view text);
std::string encodeChainConfigJson(const types::ChainConfig& config);

// A fork setting that a new configuration would change although the chain has passed it.
struct ConfigCompatError {
    std::string what;  // "Homestead fork block", "EIP158 chain ID", ...
    std::optional<uint64_t> storedBlock;
    std::optional<uint64_t> newBlock;
    uint64_t rewindTo = 0;  // the highest block that both configurations agree on

    // "mismatching %s in database (have %d, want %d, rewindto %d)", "<nil>" for an absent block.
    std::string text() const;
};

// Whether `next` may replace `stored` on a chain whose head is at `height`: the lowest
// conflicting fork setting, or nothing when they agree on everything up to the head.
std::optional<ConfigCompatError> checkCompatible(const types::ChainConfig& stored,
                                                 const types::ChainConfig& next, uint64_t height);

}  // namespace ethlib::core
