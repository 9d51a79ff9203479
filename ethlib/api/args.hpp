#pragma once
// The transaction objects that eth_call, eth_estimateGas and the sending methods take:
//
//   {"from", "to", "gas", "gasPrice", "value", "data" | "input", "nonce",
//    "maxFeePerGas", "maxPriorityFeePerGas", "accessList", "chainId", "type"}
//
// every field optional (which ones a method needs is the method's business). "to" null or absent
// means a contract creation. "input" is the newer name of "data"; when both are given they must
// agree. Unknown fields are ignored.

#include <cstdint>
#include <optional>

#include "ethlib/api/encoding.hpp"
#include "ethlib/base/bytes.hpp"
#include "ethlib/base/uint256.hpp"
#include "ethlib/types/access_list.hpp"

namespace ethlib::api {

struct TransactionArgs {
    std::optional<Address> from;
    std::optional<Address> to;
    std::optional<uint64_t> gas;
    std::optional<uint256> gasPrice;
    std::optional<uint256> value;
    std::optional<uint64_t> nonce;
    std::optional<Bytes> data;
    // The typed forms: fee caps (EIP-1559), an access list (EIP-2930), the chain id they sign
    // and the type asked for.
    std::optional<uint256> maxFeePerGas;
    std::optional<uint256> maxPriorityFeePerGas;
    std::optional<types::AccessList> accessList;
    std::optional<uint256> chainId;
    std::optional<uint64_t> type;

    bool hasFeeCaps() const { return maxFeePerGas || maxPriorityFeePerGas; }
};

// An access list: [{"address", "storageKeys": [...]}, ...].
Result<types::AccessList> decodeAccessList(const json& v);
json accessListJson(const types::AccessList& list);

// Errors name the field: `gas: hex string without 0x prefix`.
Result<TransactionArgs> decodeTransactionArgs(const json& v);

}  // namespace ethlib::api
