#pragma once
// The dump of a world state (debug_dumpBlock):
//
//   {"root": "<state root>",
//    "accounts": {"<address>": {"balance": "<decimal>", "nonce": <number>, "root": "<storage
//                 root>", "codeHash": "<hash>", "code": "<code>",
//                 "storage": {"<slot>": "<value>"}}}}
//
// Hex without the 0x prefix throughout; storage values without leading zero bytes. Accounts and
// slots are found by walking the state trie and the storage tries and named by the preimages of
// their hashed keys, which the node records when it commits a state; a key whose preimage is
// unknown shows as its hash.

#include "common/result.hpp"
#include "ethlib/api/encoding.hpp"
#include "ethlib/state/state_database.hpp"

namespace ethlib::api {

Result<json> dumpState(state::StateDatabase& db, const Hash& root);

}  // namespace ethlib::api
