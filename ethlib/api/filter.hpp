#pragma once
// Log filters: the criteria of eth_getLogs, eth_newFilter and the "logs" subscription, and the
// search of the chain for the logs that meet them.
//
//   {"fromBlock", "toBlock", "blockHash", "address", "topics"}
//
// - fromBlock / toBlock: a block number or tag, "latest" when absent; "earliest" is block 0,
//   "latest" the head, and "pending" the block under construction (as toBlock: the head's logs
//   and then the pending block's; as fromBlock: the pending block's alone). blockHash names one
//   block instead, and excludes both.
// - address: one address or a list; a log matches when it comes from any of them (an empty list:
//   any address).
// - topics: a list of positions, each null (anything), one topic, or a list of topics (any of
//   them; a null inside the list makes the position match anything). A log matches when it has
//   at least as many topics as the list has positions and every position matches.
//
// The search checks each block's header bloom before it reads the block's receipts, and skips
// whole ranges of blocks whose bloom in the chain's log-bloom index rules them out.

#include <cstdint>
#include <optional>
#include <vector>

#include "ethlib/api/backend.hpp"
#include "ethlib/api/encoding.hpp"
#include "ethlib/types/bloom.hpp"
#include "ethlib/types/log.hpp"

namespace ethlib::api {

struct FilterCriteria {
    std::optional<Hash> blockHash;
    BlockNumber fromBlock = BlockNumber::latest();
    BlockNumber toBlock = BlockNumber::latest();
    std::vector<Address> addresses;
    std::vector<std::vector<Hash>> topics;  // per position; empty: any topic
};

Result<FilterCriteria> decodeFilterCriteria(const json& v);

// Whether the log's address and topics meet the criteria (block bounds are not looked at).
bool logMatches(const FilterCriteria& c, const types::Log& log);
// Whether a bloom may hold a log that meets the criteria.
bool bloomMatches(const FilterCriteria& c, const types::Bloom& bloom);

// The logs of the chain (and the pending block, see above) that meet the criteria, in chain
// order. Errors: "unknown block" for a blockHash not in the chain; a failure to read the pending
// block.
Result<std::vector<types::Log>> findLogs(const Backend& backend, const FilterCriteria& c);

// The logs of one block that meet the criteria, with their positions filled in (`pending`:
// the pending block, whose logs come from its state).
std::vector<types::Log> blockLogs(const Backend& backend, const types::Block& block,
                                  const FilterCriteria& c);

}  // namespace ethlib::api
