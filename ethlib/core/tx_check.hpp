#pragma once
// checkTx: the checks of a transaction against its sender's account and the block it is meant
// for, in one place for the three that make them: the transaction pool (against the head), the
// node's admission of the engine's CheckTx (against the last committed state and the block being
// built) and the state transition (against the block's state, before anything changes). Each
// caller names the rules it applies, in its own order (the first that fails decides), and turns
// the reason into its own error text and code.
//
//   constexpr TxRule kRules[] = {TxRule::Nonce, TxRule::Funds, TxRule::IntrinsicGas};
//   TxVerdict v = checkTx(TxFacts::of(tx, intrinsicRules), sender, &state, bounds, kRules);
//   if (v.reason == TxReason::NonceTooLow) ... v.accountNonce ...
//
// The routine only reads: the state's account fields of `sender` (no change is journalled).

#include <cstdint>
#include <optional>
#include <span>

#include "ethlib/base/bytes.hpp"
#include "ethlib/base/uint256.hpp"
#include "ethlib/state/world_state.hpp"
#include "ethlib/types/chain_config.hpp"
#include "ethlib/types/transaction.hpp"
#include "ethlib/vm/revision.hpp"

namespace ethlib::core {

enum class TxRule : uint8_t {
    Type,          // the type is active (EIP-2718): 1 from Berlin, 2 from London, 3 from Cancun
    NonceLimit,    // the nonce fits 64 bits and is below 2^64 - 1 (EIP-2681)
    TipCap,        // the tip cap does not exceed the fee cap (EIP-1559)
    BaseFee,       // the fee cap (a legacy transaction's gas price) covers the base fee, if any
    SenderExists,  // the sender's account exists
    Nonce,         // the nonce against the account's, by TxBounds::nonce
    SenderEOA,     // the sender has no code (EIP-3607)
    BlockGas,      // the gas limit fits the gas the block can still give
    InitCodeSize,  // a creation's init code is within the limit (EIP-3860)
    IntrinsicGas,  // the gas limit covers the intrinsic gas
    Funds,         // the balance covers the most the transaction can cost
};

enum class TxReason : uint8_t {
    Ok,
    TypeNotSupported,
    NonceMax,
    TipAboveFeeCap,
    FeeCapBelowBaseFee,
    UnknownSender,
    NonceTooLow,
    NonceTooHigh,  // only where the nonce must be the account's exactly
    SenderNotEOA,
    GasLimitReached,
    MaxInitCodeSize,
    IntrinsicGas,
    InsufficientFunds,
};

// What the rules read of a transaction. The intrinsic gas and the cost are the caller's: their
// rules differ (the admission prices data by Homestead's rules; the state transition adds the
// blob gas to the cost).
struct TxFacts {
    uint8_t type = 0;
    uint256 nonce;
    uint256 gas;
    uint256 feeCap;  // a transaction without a fee cap: its gas price
    uint256 tipCap;  // likewise
    bool creation = false;
    size_t dataSize = 0;
    uint64_t intrinsicGas = 0;
    std::optional<uint256> cost;  // the most it can cost; nothing when beyond 256 bits

    // A signed transaction's facts; the cost is value + fee cap * gas limit.
    static TxFacts of(const types::Transaction& tx, const types::IntrinsicRules& intrinsic);
};

enum class NonceRule : uint8_t {
    Exact,     // in a block: the account's nonce, no other
    NotBelow,  // waiting to get into one: the account's or a later one
};

// What the transaction is measured against, besides the sender's account.
struct TxBounds {
    uint8_t maxType = 0;             // the newest type active
    std::optional<uint256> baseFee;  // the block's base fee (none before London)
    uint64_t blockGas = 0;           // the gas the block can still give
    NonceRule nonce = NonceRule::NotBelow;
    size_t maxInitCodeSize = SIZE_MAX;  // for creations
};

struct TxVerdict {
    TxReason reason = TxReason::Ok;
    uint64_t accountNonce = 0;  // the sender's nonce, when the nonce rule read it
    uint256 balance;            // the sender's balance, when the funds rule read it
    bool ok() const { return reason == TxReason::Ok; }
};

// Applies `rules` in order to `tx` from `sender`; the first that fails gives the reason. `state`
// may be null, and `sender` anything, when no rule reads the account (SenderExists, Nonce,
// SenderEOA, Funds do).
TxVerdict checkTx(const TxFacts& tx, const Address& sender, state::WorldState* state,
                  const TxBounds& bounds, std::span<const TxRule> rules);

// The newest transaction type under a revision or a set of rules.
uint8_t maxTxType(vm::Revision rev);
uint8_t maxTxType(const types::Rules& rules);

}  // namespace ethlib::core
