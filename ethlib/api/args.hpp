#pragma once
// The transaction objects that eth_call, eth_estimateGas and the sending methods take:
//
//   {"from", "to", "gas", "gasPrice", "value", "data" | "input", "nonce"}
//
// every field optional (which ones a method needs is the method's business). "to" null or absent
// means a contract creation. "input" is the newer name of "data"; when both are given they must
// agree. Unknown fields are ignored.

#include <cstdint>
#include <optional>

#include "ethlib/api/encoding.hpp"
#include "ethlib/base/bytes.hpp"
#include "ethlib/base/uint256.hpp"

namespace ethlib::api {

struct TransactionArgs {
    std::optional<Address> from;
    std::optional<Address> to;
    std::optional<uint64_t> gas;
    std::optional<uint256> gasPrice;
    std::optional<uint256> value;
    std::optional<uint64_t> nonce;
    std::optional<Bytes> data;
};

// Errors name the field: `gas: hex string without 0x prefix`.
Result<TransactionArgs> decodeTransactionArgs(const json& v);

}  // namespace ethlib::api
