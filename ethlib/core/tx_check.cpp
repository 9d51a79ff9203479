/*
 * Gathers a transaction's fields once and runs the caller's chosen rules against them, the
 * sender's account and the block bounds, stopping at the first failure. The verdict keeps whatever
 * account nonce or balance the rules had read before stopping, so callers can report it. Two
 * helpers give the newest transaction type allowed by a revision or by a rule set, which is meant
 * for TxBounds::maxType.
 */
#include "ethlib/core/tx_check.hpp"

#include <limits>

namespace ethlib::core {

TxFacts TxFacts::of(const types::Transaction& tx, const types::IntrinsicRules& intrinsic) {
    TxFacts f;
    f.type = tx.type();
    f.nonce = tx.nonce();
    f.gas = tx.gas();
    f.feeCap = tx.gasFeeCap();
    f.tipCap = tx.gasTipCap();
    f.creation = tx.isCreation();
    f.dataSize = tx.data().size();
    // Computed under the rules the caller passes, so the same transaction can have a different
    // intrinsic gas for each caller.
    f.intrinsicGas = tx.intrinsicGas(intrinsic);
    f.cost = tx.cost();
    return f;
}

TxVerdict checkTx(const TxFacts& tx, const Address& sender, state::WorldState* state,
                  const TxBounds& bounds, std::span<const TxRule> rules) {
    TxVerdict v;
    // Returns a copy of the verdict so far, keeping any nonce or balance read by earlier rules.
    auto fail = [&](TxReason r) {
        v.reason = r;
        return v;
    };
    for (const TxRule rule : rules) {
        switch (rule) {
            case TxRule::Type:
                if (tx.type > bounds.maxType) return fail(TxReason::TypeNotSupported);
                break;
            case TxRule::NonceLimit:
                // Both nonces above 64 bits and exactly 2^64 - 1 fail, since the account nonce
                // could not be incremented past it.
                if (!tx.nonce.fitsUint64() ||
                    tx.nonce.low64() == std::numeric_limits<uint64_t>::max())
                    return fail(TxReason::NonceMax);
                break;
            case TxRule::TipCap:
                if (tx.feeCap < tx.tipCap) return fail(TxReason::TipAboveFeeCap);
                break;
            case TxRule::BaseFee:
                // Skipped entirely when no base fee is given, as before London.
                if (bounds.baseFee && tx.feeCap < *bounds.baseFee)
                    return fail(TxReason::FeeCapBelowBaseFee);
                break;
            case TxRule::SenderExists:
                if (!state->exist(sender)) return fail(TxReason::UnknownSender);
                break;
            case TxRule::Nonce: {
                v.accountNonce = state->nonce(sender);
                const uint256 have(v.accountNonce);
                // Too low fails under either rule; too high only under Exact, so a pool admits
                // future nonces.
                if (tx.nonce < have) return fail(TxReason::NonceTooLow);
                if (bounds.nonce == NonceRule::Exact && tx.nonce != have)
                    return fail(TxReason::NonceTooHigh);
                break;
            }
            case TxRule::SenderEOA: {
                const Hash code = state->codeHash(sender);
                // A zero hash, as for a missing account, and the empty-code hash both pass; any
                // other code hash fails.
                if (!code.isZero() && code != state::kEmptyCodeHash)
                    return fail(TxReason::SenderNotEOA);
                break;
            }
            case TxRule::BlockGas:
                // Compared at 256 bits, so a gas limit that does not fit 64 bits fails here
                // instead of being truncated.
                if (uint256(bounds.blockGas) < tx.gas) return fail(TxReason::GasLimitReached);
                break;
            case TxRule::InitCodeSize:
                if (tx.creation && tx.dataSize > bounds.maxInitCodeSize)
                    return fail(TxReason::MaxInitCodeSize);
                break;
            case TxRule::IntrinsicGas:
                if (tx.gas < uint256(tx.intrinsicGas)) return fail(TxReason::IntrinsicGas);
                break;
            case TxRule::Funds:
                v.balance = state->balance(sender);
                // A cost that overflowed 256 bits is reported as insufficient funds, whatever the
                // balance.
                if (!tx.cost || v.balance < *tx.cost) return fail(TxReason::InsufficientFunds);
                break;
        }
    }
    return v;
}

uint8_t maxTxType(vm::Revision rev) {
    // Checked newest first, so each later revision allows every older type; before Berlin only
    // legacy type 0 is allowed.
    if (rev >= vm::Revision::Cancun) return types::kBlobTxType;
    if (rev >= vm::Revision::London) return types::kDynamicFeeTxType;
    if (rev >= vm::Revision::Berlin) return types::kAccessListTxType;
    return 0;
}

uint8_t maxTxType(const types::Rules& rules) {
    if (rules.cancun) return types::kBlobTxType;
    if (rules.london) return types::kDynamicFeeTxType;
    if (rules.berlin) return types::kAccessListTxType;
    return 0;
}

}  // namespace ethlib::core
