#pragma once
// The receipt of one transaction.
//
// Consensus form (the receipts root is built over it):
//   [post state or status, cumulative gas used, bloom, [log...]]
// where the first item is the 32-byte state root after the transaction before Metropolis, and
// from Metropolis on (EIP-658) the status: an empty string for failure, the byte 01 for success.
// The receipt of a typed transaction is its type byte followed by that list (EIP-2718); the
// receipts root is built over those bytes.
//
// Storage form (the chain database):
//   [post state or status, cumulative gas used, bloom, transaction hash, contract address,
//    [stored log...], gas used]
// with the contract address all zero when the transaction created no contract, and the
// transaction type appended as an eighth item when it is not 0 (older records have seven).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ethlib/base/bytes.hpp"
#include "ethlib/base/rlp.hpp"
#include "ethlib/types/bloom.hpp"
#include "ethlib/types/log.hpp"

namespace ethlib::types {

struct Receipt {
    // The state root after the transaction (receipts before Metropolis). When absent the
    // receipt carries `status` instead.
    std::optional<Hash> postState;
    uint8_t type = 0;     // the transaction's type
    bool status = false;  // EIP-658: true when the transaction succeeded
    uint64_t cumulativeGasUsed = 0;
    Bloom bloom;
    std::vector<Log> logs;

    // Kept beside the consensus fields.
    Hash txHash;
    Address contractAddress;  // zero unless the transaction created a contract
    uint64_t gasUsed = 0;

    bool operator==(const Receipt&) const = default;

    // A receipt made by the Metropolis rules (status instead of post state).
    bool hasStatus() const { return !postState.has_value(); }

    // The consensus bytes: the list, after the type byte for a typed receipt.
    void encodeConsensus(Bytes& out) const;
    Bytes encodeConsensus() const;
    void encodeStorage(Bytes& out) const;
    Bytes encodeStorage() const;

    // A legacy receipt's list item.
    static Result<Receipt> decodeConsensus(const rlp::Item& item);
    // Exactly one receipt, legacy or typed.
    static Result<Receipt> decodeConsensus(BytesView encoded);
    static Result<Receipt> decodeStorage(const rlp::Item& item);
    static Result<Receipt> decodeStorage(BytesView encoded);  // exactly one item
};

// The list of a block's receipts in storage form, as the database keeps it.
Bytes encodeReceiptsForStorage(std::span<const Receipt> receipts);
Result<std::vector<Receipt>> decodeReceiptsFromStorage(BytesView encoded);

}  // namespace ethlib::types
