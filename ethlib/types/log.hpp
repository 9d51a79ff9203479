#pragma once
// An event log emitted by a contract, with the context it is stored and reported with.
//
// Consensus form (inside a receipt, part of the receipts root):
//   [address, [topic...], data]
// Storage form (receipts kept in the chain database):
//   [address, [topic...], data, block number, transaction hash, transaction index, block hash,
//    log index in the block]

#include <cstdint>
#include <vector>

#include "ethlib/base/bytes.hpp"
#include "ethlib/base/rlp.hpp"

namespace ethlib::types {

struct Log {
    // Consensus fields.
    Address address;
    std::vector<Hash> topics;
    Bytes data;

    // Where the log lies, filled in when its block is known.
    uint64_t blockNumber = 0;
    Hash txHash;
    uint64_t txIndex = 0;
    Hash blockHash;
    uint64_t index = 0;  // position among all logs of the block

    bool operator==(const Log&) const = default;

    void encodeConsensus(Bytes& out) const;
    void encodeStorage(Bytes& out) const;
    static Result<Log> decodeConsensus(const rlp::Item& item);
    static Result<Log> decodeStorage(const rlp::Item& item);
};

}  // namespace ethlib::types
