#pragma once
// The state transition: applies one transaction to the world state.
//
// A transaction is first checked; a transaction that fails a check is refused with an error and
// leaves no trace in the state or the gas pool. The checks, in order:
//   - the nonce equals the sender's ("invalid nonce: have %d, expected %d": the transaction's,
//     then the account's);
//   - the revision knows the transaction type;
//   - Constantinople on: the nonce is below 2^64 - 1 (EIP-2681) and the sender has no code
//     (EIP-3607);
//   - London on: the fee cap covers the tip cap and the block's base fee (a legacy gas price counts
//     as both caps);
//   - blob hashes (Cancun on only): a recipient, 1 to 6 hashes of version 1, a blob fee cap that
//     covers the block's blob gas price;
//   - the gas pool holds the gas limit ("gas limit reached");
//   - Shanghai on: a creation's init code is at most 49152 bytes;
//   - the gas limit covers the intrinsic gas ("intrinsic gas too low");
//   - the sender's balance covers gas limit * fee cap + value + blob gas * blob fee cap
//     ("insufficient balance for gas * price + value").
// Then: the gas is bought (pool and balance), the nonce increases, the value moves and the call or
// creation runs with the gas left after the intrinsic gas. Unused gas and the refund (capped at
// half the gas used) go back to the sender and the pool; the fee for the gas used goes to the
// coinbase. A transaction whose execution fails is still applied: it pays for its gas.

#include <cstdint>
#include <optional>
#include <span>

#include "ethlib/base/bytes.hpp"
#include "ethlib/base/uint256.hpp"
#include "ethlib/core/evm_host.hpp"
#include "ethlib/core/gas_pool.hpp"
#include "ethlib/state/world_state.hpp"
#include "ethlib/types/access_list.hpp"
#include "ethlib/types/chain_config.hpp"
#include "ethlib/types/receipt.hpp"
#include "ethlib/types/transaction.hpp"
#include "ethlib/vm/host.hpp"

namespace ethlib::core {

inline constexpr std::string_view kErrIntrinsicGas = "intrinsic gas too low";
inline constexpr std::string_view kErrInsufficientFunds =
    "insufficient balance for gas * price + value";
inline constexpr std::string_view kErrSenderNoEOA = "sender not an eoa";
inline constexpr std::string_view kErrTxTypeNotSupported = "transaction type not supported";
inline constexpr std::string_view kErrNonceMax = "nonce has max value";
inline constexpr std::string_view kErrTipAboveFeeCap =
    "max priority fee per gas higher than max fee per gas";
inline constexpr std::string_view kErrFeeCapTooLow = "max fee per gas less than block base fee";
inline constexpr std::string_view kErrMaxInitCodeSize = "max initcode size exceeded";
inline constexpr std::string_view kErrBlobTx = "blob transactions are not supported";
inline constexpr std::string_view kErrBlobCreate = "blob transaction cannot create a contract";
inline constexpr std::string_view kErrNoBlobs = "blob transaction without blobs";
inline constexpr std::string_view kErrTooManyBlobs = "blob transaction with too many blobs";
inline constexpr std::string_view kErrBlobVersion = "blob hash with an unknown version";
inline constexpr std::string_view kErrBlobFeeCapTooLow =
    "max fee per blob gas less than block blob gas fee";

// EIP-4844: gas per blob and the most blobs a block (and so a transaction) carries.
inline constexpr uint64_t kBlobGasPerBlob = 131072;
inline constexpr size_t kMaxBlobsPerBlock = 6;

// A transaction as the transition needs it, the sender already known. Views (data, accessList,
// blobHashes) must outlive applyMessage.
//
// Fees: a legacy or access-list transaction sets gasPrice and leaves the fee caps absent. A
// fee-market transaction (EIP-1559) sets gasFeeCap and gasTipCap; gasPrice is then ignored and the
// transition pays min(gasFeeCap, baseFee + gasTipCap) per gas (the effective gas price), of which
// the base fee is burnt and the rest goes to the coinbase.
struct Message {
    Address from;
    std::optional<Address> to;  // absent: contract creation
    uint64_t nonce = 0;
    uint64_t gas = 0;
    uint256 gasPrice;
    std::optional<uint256> gasFeeCap;  // EIP-1559 max fee per gas
    std::optional<uint256> gasTipCap;  // EIP-1559 max priority fee per gas
    uint256 value;
    BytesView data;
    // EIP-2930: warm from the start, paid in the intrinsic gas (Berlin on).
    std::span<const types::AccessTuple> accessList;
    // EIP-4844: the versioned hashes BLOBHASH reads and the blob fee cap; a message with blob
    // hashes pays blob gas at the block's blob gas price.
    std::span<const Hash> blobHashes;
    uint256 blobFeeCap;
    bool isBlobTx = false;  // a blob transaction: needs a recipient and at least one hash
    // The transaction type (EIP-2718): 0 legacy, 1 access list (Berlin on), 2 fee market (London
    // on), 3 blob (Cancun on). A type the revision does not know is refused.
    uint8_t type = 0;
    bool checkNonce = true;

    bool isFeeMarket() const { return gasFeeCap.has_value(); }
    const uint256& feeCap() const { return gasFeeCap ? *gasFeeCap : gasPrice; }
    const uint256& tipCap() const { return gasTipCap ? *gasTipCap : gasPrice; }
};

// The price per gas the message pays in a block with the given base fee (none before London):
// min(fee cap, base fee + tip cap), or the gas price of a legacy message.
uint256 effectiveGasPrice(const Message& msg, const std::optional<uint256>& baseFee);

// The intrinsic gas of the message under the revision: the base cost (53000 for a creation from
// Homestead on), the data bytes (non-zero bytes 16 from Istanbul on, 68 before), the access list
// (Berlin on) and the init code words (Shanghai on).
uint64_t intrinsicGas(vm::Revision rev, const Message& msg);

struct MessageResult {
    uint64_t gasUsed = 0;
    uint256 effectiveGasPrice;  // what the sender paid per gas
    uint256 burnt;              // base fee (and blob fee) times the gas, taken out of circulation
    vm::StatusCode status = vm::StatusCode::Success;
    Bytes output;
    bool failed() const { return status != vm::StatusCode::Success; }
};

// Applies `msg` under `rev` (checks, gas purchase, execution, refund, fees). The block context
// gives the coinbase. On a refusal returns the error and changes nothing.
Result<MessageResult> applyMessage(vm::Revision rev, const BlockContext& block, GasPool& gp,
                                   state::WorldState& state, const Message& msg,
                                   const VmConfig& config = {});

// The transition's message for a transaction whose sender is known. A gas limit beyond 64 bits
// or a nonce beyond 64 bits cannot be met by any block or account: such a transaction is refused
// here ("gas limit reached", "invalid nonce").
Result<Message> toMessage(const types::Transaction& tx, const Address& sender);

// Applies a signed transaction in the block `block` under the chain configuration: recovers the
// sender (Frontier, Homestead or EIP-155 signature rules as the block requires), applies the
// message, settles the state (before Metropolis: the intermediate root goes into the receipt;
// from Metropolis on, the status byte, EIP-658) and adds the gas used to `usedGas`. The state's
// logs must have been tagged with `state.prepare` for this transaction.
Result<types::Receipt> applyTransaction(const types::ChainConfig& config, const BlockContext& block,
                                        GasPool& gp, state::WorldState& state,
                                        const types::Transaction& tx, uint64_t& usedGas,
                                        const VmConfig& vmConfig = {});

}  // namespace ethlib::core
