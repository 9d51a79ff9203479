#pragma once
// The state transition: applies one transaction to the world state.
//
// A transaction is first checked; a transaction that fails a check is refused with an error and
// leaves no trace in the state or the gas pool. The checks, in order:
//   - the nonce equals the sender's ("invalid nonce: have %d, expected %d": the transaction's,
//     then the account's);
//   - the gas pool holds the gas limit ("gas limit reached");
//   - the gas limit covers the intrinsic gas ("intrinsic gas too low");
//   - the sender's balance covers gas limit * gas price + value ("insufficient balance for gas *
//     price + value").
// Then: the gas is bought (pool and balance), the nonce increases, the value moves and the call or
// creation runs with the gas left after the intrinsic gas. Unused gas and the refund (capped at
// half the gas used) go back to the sender and the pool; the fee for the gas used goes to the
// coinbase. A transaction whose execution fails is still applied: it pays for its gas.

#include <cstdint>
#include <optional>

#include "ethlib/base/bytes.hpp"
#include "ethlib/base/uint256.hpp"
#include "ethlib/core/evm_host.hpp"
#include "ethlib/core/gas_pool.hpp"
#include "ethlib/state/world_state.hpp"
#include "ethlib/types/chain_config.hpp"
#include "ethlib/types/receipt.hpp"
#include "ethlib/types/transaction.hpp"
#include "ethlib/vm/host.hpp"

namespace ethlib::core {

inline constexpr std::string_view kErrIntrinsicGas = "intrinsic gas too low";
inline constexpr std::string_view kErrInsufficientFunds =
    "insufficient balance for gas * price + value";

// A transaction as the transition needs it, the sender already known.
struct Message {
    Address from;
    std::optional<Address> to;  // absent: contract creation
    uint64_t nonce = 0;
    uint64_t gas = 0;
    uint256 gasPrice;
    uint256 value;
    BytesView data;
    bool checkNonce = true;
};

struct MessageResult {
    uint64_t gasUsed = 0;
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
