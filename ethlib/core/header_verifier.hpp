#pragma once
// The header rules a block must meet against its parent, proof of work excepted:
//   - extra data at most 32 bytes;
//   - time strictly later than the parent's ("timestamp equals parent's" for the same second);
//   - difficulty as the difficulty rule computes it for that time and parent;
//   - gas limit at most 2^63 - 1, at least 5000, and within 1/1024 of the parent's (twice the
//     parent's at the London block);
//   - gas used within the gas limit;
//   - the fields of the later forks, present exactly from their fork on: from London the base
//     fee the fee market computes; from Shanghai the withdrawals root, which must be the empty
//     root; from Cancun the blob gas fields, which must be 0, and the parent beacon root;
//   - number one above the parent's;
//   - in the ten blocks from the DAO fork, the fork's extra data on a chain that takes the fork
//     and anything else on a chain that does not.

#include <string_view>

#include "ethlib/base/bytes.hpp"
#include "ethlib/types/chain_config.hpp"
#include "ethlib/types/header.hpp"

namespace ethlib::core {

inline constexpr size_t kMaximumExtraDataSize = 32;

inline constexpr std::string_view kErrTimestampEqualsParent = "timestamp equals parent's";
inline constexpr std::string_view kErrTimestampOlderThanParent = "timestamp older than parent's";
inline constexpr std::string_view kErrInvalidNumber = "invalid block number";
inline constexpr std::string_view kErrBadProDAOExtra = "bad DAO pro-fork extra-data";
inline constexpr std::string_view kErrBadNoDAOExtra = "bad DAO anti-fork extra-data";

Status verifyHeader(const types::ChainConfig& config, const types::Header& header,
                    const types::Header& parent);

// The later forks' header fields alone.
Status verifyForkFields(const types::ChainConfig& config, const types::Header& header,
                        const types::Header& parent);

// The DAO fork's extra-data rule alone.
Status verifyDAOHeaderExtraData(const types::ChainConfig& config, const types::Header& header);

}  // namespace ethlib::core
