#pragma once
// The JSON objects of the Ethereum JSON-RPC API: headers, blocks, transactions, receipts and
// logs, with quantities and data in their hex forms (encoding.hpp).
//
// Objects of the pending block (the block under construction) carry null for what does not exist
// yet: the block's hash, nonce and total difficulty, and the block hash of its transactions and
// logs. A transaction that waits in the pool has no block number or index either.

#include <cstdint>
#include <optional>
#include <span>

#include <nlohmann/json.hpp>

#include "ethlib/base/bytes.hpp"
#include "ethlib/base/uint256.hpp"
#include "ethlib/types/block.hpp"
#include "ethlib/types/header.hpp"
#include "ethlib/types/log.hpp"
#include "ethlib/types/receipt.hpp"
#include "ethlib/types/transaction.hpp"

namespace ethlib::api {

using json = nlohmann::json;

// Where a transaction lies: the block hash is absent for the pending block.
struct TxLocation {
    std::optional<Hash> blockHash;
    uint64_t blockNumber = 0;
    uint64_t index = 0;
    // The block's base fee: present in a London block, whose transactions then show their type
    // and chain id, and whose receipts price the gas by it.
    std::optional<uint256> baseFee;
};

// The sender of a transaction for display: EIP-155 rules for a protected signature (with its own
// chain id), the plain signature rules otherwise. The zero address when no key fits (a block
// never holds such a transaction; the pool refuses them).
Address senderOf(const types::Transaction& tx);

// A header as the newHeads subscription and the block objects show it.
json headerJson(const types::Header& h, bool pending = false);

// A block: the header fields, "size", "totalDifficulty", "uncles" (hashes) and "transactions"
// (objects with `fullTx`, else hashes).
json blockJson(const types::Block& b, bool fullTx, const std::optional<uint256>& td,
               bool pending = false);

// A transaction; without a location it is one waiting in the pool.
json txJson(const types::Transaction& tx, const std::optional<TxLocation>& loc);

// The receipt of the transaction at `loc`. `logs` are the receipt's logs with their positions.
json receiptJson(const types::Receipt& r, const types::Transaction& tx, const TxLocation& loc);

// A log; `pending` for a log of the pending block (no block hash).
json logJson(const types::Log& l, bool removed = false, bool pending = false);
json logsJson(std::span<const types::Log> logs, bool pending = false);

}  // namespace ethlib::api
