// Transaction admission: CheckTx measures a transaction against the state of the last committed
// block and the gas limit of the block being built. It changes nothing: the head state it
// reads is opened again whenever the head moves, and a transaction admitted here can still fail
// when it is delivered.
#include <cstdio>
#include <string>

#include "app/brivane_application.hpp"
#include "ethlib/core/block_rules.hpp"
#include "ethlib/core/tx_check.hpp"
#include "ethlib/types/signer.hpp"
#include "log/root.hpp"

namespace brivane::app {
namespace {

using ethlib::uint256;

// value + gas price * gas limit in decimal, also when it does not fit in 256 bits (then no
// balance can pay it, and the log still shows the true cost).
std::string costText(const ethlib::types::Transaction& tx) {
    if (auto cost = tx.cost()) return cost->toString();
    // 512-bit product and sum on 64-bit limbs, least significant first.
    using u128 = unsigned __int128;
    uint64_t wide[9] = {};
    const uint256& a = tx.gasPrice();
    const uint256& b = tx.gas();
    for (int i = 0; i < 4; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < 4; ++j) {
            u128 t = static_cast<u128>(a.w[i]) * b.w[j] + wide[i + j] + carry;
            wide[i + j] = static_cast<uint64_t>(t);
            carry = static_cast<uint64_t>(t >> 64);
        }
        wide[i + 4] += carry;
    }
    uint64_t carry = 0;
    for (int i = 0; i < 9; ++i) {
        u128 t = static_cast<u128>(wide[i]) + (i < 4 ? tx.value().w[i] : 0) + carry;
        wide[i] = static_cast<uint64_t>(t);
        carry = static_cast<uint64_t>(t >> 64);
    }
    // Decimal digits by repeated division by 10^19.
    constexpr uint64_t kChunk = 10000000000000000000ull;
    std::string digits;
    for (;;) {
        bool zero = true;
        for (uint64_t w : wide) zero = zero && w == 0;
        if (zero) break;
        u128 rem = 0;
        for (int i = 8; i >= 0; --i) {
            u128 cur = (rem << 64) | wide[i];
            wide[i] = static_cast<uint64_t>(cur / kChunk);
            rem = cur % kChunk;
        }
        char buf[24];
        std::snprintf(buf, sizeof buf, "%019llu", static_cast<unsigned long long>(rem));
        digits.insert(0, buf);
    }
    size_t nz = digits.find_first_not_of('0');
    return nz == std::string::npos ? "0" : digits.substr(nz);
}

}  // namespace

ovix::Result BrivaneApplication::CheckTx(codec::BytesView bytes) {
    auto tx = decodeTx(bytes);
    log::debug("Received CheckTx", "tx", txLogValue(tx ? &*tx : nullptr));
    if (!tx) return ovix::ErrEncodingError.AppendLog(tx.error().text());
    return validateTx(*tx);
}

ovix::Result BrivaneApplication::validateTx(const ethlib::types::Transaction& tx) {
    // 1. The state of the last committed block.
    auto state = currentState();
    if (!state) return ovix::ErrInternalError.AppendLog(state.error().text());

    // 2. A typed transaction: its type is active in the next block (blob transactions never
    // are: this chain carries no blobs), its chain id is the chain's, its tip is within its fee
    // cap and its fee cap covers the next block's base fee.
    const ethlib::types::Header head = backend_->CurrentHeader();
    const ethlib::types::ChainConfig config = backend_->ChainConfig();
    const ethlib::types::Rules rules = config.rules(head.number + 1, head.time + 1);
    if (tx.type() == ethlib::types::kBlobTxType)
        return ovix::ErrBaseInvalidInput.AppendLog(
            "blob transactions are not supported: this chain carries no blobs");
    using ethlib::core::TxReason;
    using ethlib::core::TxRule;
    const ethlib::core::TxFacts facts =
        ethlib::core::TxFacts::of(tx, {true, rules.istanbul, rules.shanghai});
    ethlib::core::TxBounds bounds;
    bounds.maxType = ethlib::core::maxTxType(rules);
    if (rules.london) bounds.baseFee = ethlib::core::calcBaseFee(config, head);
    bounds.nonce = ethlib::core::NonceRule::NotBelow;
    auto refusal = [&](const ethlib::core::TxVerdict& v) -> ovix::Result {
        switch (v.reason) {
            case TxReason::TypeNotSupported:
                return ovix::ErrBaseInvalidInput.AppendLog(
                    "transaction type " + std::to_string(tx.type()) + " not supported yet");
            case TxReason::TipAboveFeeCap:
                return ovix::ErrBaseInsufficientGasPrice.AppendLog(
                    "max priority fee per gas higher than max fee per gas");
            case TxReason::FeeCapBelowBaseFee:
                return ovix::ErrBaseInsufficientGasPrice.AppendLog(
                    "max fee per gas less than block base fee: have " + tx.gasFeeCap().toString() +
                    ", base fee " + bounds.baseFee->toString());
            case TxReason::UnknownSender:
                return ovix::ErrBaseUnknownAddress.AppendLog("invalid sender");
            case TxReason::NonceTooLow:
                return ovix::ErrBadNonce.AppendLog("Got: " + tx.nonce().toString() +
                                                   ", Current: " + std::to_string(v.accountNonce));
            case TxReason::GasLimitReached:
                return ovix::ErrInternalError.AppendLog("gas limit reached");
            case TxReason::InsufficientFunds:
                return ovix::ErrInsufficientFunds.AppendLog(
                    "Current balance: " + v.balance.toString() + ", tx cost: " + costText(tx));
            case TxReason::IntrinsicGas:
                return ovix::ErrBaseInsufficientFees.SetLog("intrinsic gas too low");
            default:
                return ovix::ErrInternalError.AppendLog("transaction refused");
        }
    };
    // The type (a legacy one always passes), the chain id of a typed one, the fee caps.
    constexpr TxRule kType[] = {TxRule::Type};
    if (auto v = ethlib::core::checkTx(facts, ethlib::Address(), nullptr, bounds, kType); !v.ok())
        return refusal(v);
    if (tx.isTyped() && tx.chainId() != config.chainIdOrZero())
        return ovix::ErrBaseInvalidSignature.AppendLog("invalid chain id: have " +
                                                       tx.chainId().toString() + ", want " +
                                                       config.chainIdOrZero().toString());
    constexpr TxRule kFees[] = {TxRule::TipCap, TxRule::BaseFee};
    if (auto v = ethlib::core::checkTx(facts, ethlib::Address(), nullptr, bounds, kFees); !v.ok())
        return refusal(v);

    // 3. The sender: a typed transaction by the next block's rules; a replay-protected
    // signature (EIP-155) is checked with the chain id it carries itself; any other by the
    // Frontier rules. Delivery applies the chain's own rules. A transaction this node's pool
    // holds has had its sender recovered under the chain's rules, which give the same address:
    // no second recovery.
    std::optional<ethlib::Address> from = backend_->PooledSender(tx.hash());
    if (!from) {
        auto signer = tx.isTyped()       ? ethlib::types::Signer::forRules(rules)
                      : tx.isProtected() ? ethlib::types::Signer::eip155(tx.chainId())
                                         : ethlib::types::Signer::frontier();
        auto recovered = signer.sender(tx);
        if (!recovered) return ovix::ErrBaseInvalidSignature.AppendLog("invalid sender");
        from = *recovered;
    }
    senders_.put(tx.hash(), *from);

    // 4. The sender exists.
    // 5. The nonce is not below the account's (a nonce above it is admitted).
    // 6. The block being built could hold it alone (the gas it has left does not matter: the
    // engine puts what does not fit into a later block).
    // 7. A negative value ("negative value", code BaseInvalidInput) cannot arise: the value is
    // an unsigned integer in the transaction's encoding, and decoding gives nothing else.
    // 8. The balance covers value + gas price (the fee cap) * gas limit.
    // 9. The gas limit covers the intrinsic gas (Homestead rules: 53000 for a creation; the
    // next block's data and creation-code pricing; the access list).
    bounds.blockGas = backend_->GasLimit();
    constexpr TxRule kAccount[] = {TxRule::SenderExists, TxRule::Nonce, TxRule::BlockGas,
                                   TxRule::Funds, TxRule::IntrinsicGas};
    if (auto v = ethlib::core::checkTx(facts, *from, *state, bounds, kAccount); !v.ok())
        return refusal(v);

    return ovix::OK;
}

}  // namespace brivane::app
