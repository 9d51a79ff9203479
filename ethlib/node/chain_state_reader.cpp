/*
 * Implements ClientChainStateReader by asking a JSON-RPC client for an account's balance and
 * transaction count at "latest", then parsing each answer as a hexadecimal quantity. Transport
 * errors and malformed answers both come back as errors that name the method.
 */
#include "ethlib/node/chain_state_reader.hpp"

#include "common/hex.hpp"

namespace ethlib::node {
namespace {

// A quantity answer ("0x..." hexadecimal).
Result<uint256> quantity(const Result<rpc::json>& answer, std::string_view method) {
    if (!answer) return answer.error();
    if (!answer->is_string()) return Error(std::string(method) + ": answer is not a quantity");
    const std::string& text = answer->get_ref<const std::string&>();
    // Rejects answers that are too short or lack the hex prefix before parsing; "0x0" is the
    // shortest answer accepted.
    if (text.size() < 3 || !brivane::hex::hasPrefix(text))
        return Error(std::string(method) + ": answer is not a quantity: " + text);
    auto v = uint256::fromString(text);
    if (!v) return Error(std::string(method) + ": " + v.error().text());
    return v;
}

}  // namespace

Result<uint256> ClientChainStateReader::balanceAt(const Address& address) {
    return quantity(client_->call("eth_getBalance", {address.hex(), "latest"}), "eth_getBalance");
}

Result<uint64_t> ClientChainStateReader::nonceAt(const Address& address) {
    auto n = quantity(client_->call("eth_getTransactionCount", {address.hex(), "latest"}),
                      "eth_getTransactionCount");
    if (!n) return n.error();
    // A nonce must fit in 64 bits, so 2^64 or more is rejected instead of being passed to low64().
    if (*n > uint256(UINT64_MAX)) return Error("eth_getTransactionCount: nonce out of range");
    return n->low64();
}

}  // namespace ethlib::node
