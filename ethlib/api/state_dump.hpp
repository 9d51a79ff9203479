#pragma once
// Walks of world states for the debug namespace.
//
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
#include "ethlib/api/backend.hpp"
#include "ethlib/api/encoding.hpp"
#include "ethlib/state/state_database.hpp"

namespace ethlib::api {

Result<json> dumpState(state::StateDatabase& db, const Hash& root);

// The dump of the pending block's state: the head's state with the pending block's transactions
// applied again on a private copy (nothing is written to the chain database).
Result<json> dumpPendingState(const Backend& backend);

// The storage range of debug_storageRangeAt: the slots of `contract` from the hashed key
// `keyStart` on, at most `maxResult` of them, in the world state after the first `txIndex`
// transactions of the block `blockHash`:
//
//   {"storage": {"<hashed key>": {"key": "<slot>" | null, "value": "<32-byte value>"}},
//    "nextKey": "<the hashed key after the last one given>" | null}
//
// The state inside the block is rebuilt by running those transactions on the parent's state and
// committing it into an overlay over the chain database, which is left untouched. Errors:
// "block <hash> not found", "transaction index <i> out of range", "account <address> doesn't
// exist", and failures to rebuild the state.
Result<json> storageRangeAt(const Backend& backend, const Hash& blockHash, uint64_t txIndex,
                            const Address& contract, BytesView keyStart, uint64_t maxResult);

}  // namespace ethlib::api
