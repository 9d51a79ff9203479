/*
 * Runs a message through the validity and fee rules, buys its gas, executes it in the EVM and
 * settles the refund and fees. applyMessage calls checkTx twice. The first pass covers the type,
 * nonce, sender and fee-cap rules. The second runs once the blob gas and cost are known and covers
 * block gas, init code size, intrinsic gas and funds. Only after both pass does applyMessage touch
 * the gas pool or the state. toMessage turns a signed transaction into a Message, and
 * applyTransaction joins sender recovery, the revision, applyMessage and receipt building, adding
 * to the caller's running usedGas.
 */
#include "ethlib/core/state_transition.hpp"

#include <algorithm>
#include <string>

#include "ethlib/core/revision.hpp"
#include "ethlib/core/tx_check.hpp"
#include "ethlib/types/bloom.hpp"
#include "ethlib/types/signer.hpp"
#include "ethlib/vm/instruction_tables.hpp"
#include "ethlib/vm/precompiles.hpp"

namespace ethlib::core {

namespace {

// a * b, or nothing when the product does not fit in 256 bits.
std::optional<uint256> checkedMul(const uint256& a, uint64_t b) {
    // A zero factor gives zero without dividing by it; otherwise dividing the wrapped product by b
    // recovers a only when no overflow occurred.
    if (b == 0 || !a) return uint256{};
    const uint256 p = a * uint256(b);
    if (p / uint256(b) != a) return std::nullopt;
    return p;
}

Error nonceError(uint64_t have, uint64_t expected) {
    return Error("invalid nonce: have " + std::to_string(have) + ", expected " +
                 std::to_string(expected));
}

}  // namespace

uint256 effectiveGasPrice(const Message& msg, const std::optional<uint256>& baseFee) {
    // Legacy and access-list messages pay their gas price whatever the base fee.
    if (!msg.isFeeMarket()) return msg.gasPrice;
    const uint256 base = baseFee ? *baseFee : uint256(0);
    const uint256 withTip = base + msg.tipCap();
    // The withTip >= base test catches a sum that wrapped past 2^256, and the fee cap is paid in
    // that case. With base 10 and tip 2, a cap of 11 gives 11 and a cap of 20 gives 12.
    return withTip < msg.feeCap() && withTip >= base ? withTip : msg.feeCap();
}

uint64_t intrinsicGas(vm::Revision rev, const Message& msg) {
    const bool creation = !msg.to;
    // Before Homestead a creation costs the same 21000 as a call.
    uint64_t gas = creation && rev >= vm::Revision::Homestead ? 53000 : 21000;
    const uint64_t zeros = static_cast<uint64_t>(std::count(msg.data.begin(), msg.data.end(), 0));
    const uint64_t nonZeroGas = rev >= vm::Revision::Istanbul ? 16 : 68;  // EIP-2028
    // For example, data {0x00, 0x01, 0x02} from Istanbul on costs 21000 + 4 + 2 * 16 = 21036.
    gas += zeros * 4 + (msg.data.size() - zeros) * nonZeroGas;
    // Each access-list tuple adds 2400 for its address and 1900 per storage key.
    for (const auto& t : msg.accessList) gas += 2400 + 1900 * t.storageKeys.size();  // EIP-2930
    if (creation && rev >= vm::Revision::Shanghai)                                   // EIP-3860
        gas += vm::kInitCodeWordGas * ((msg.data.size() + 31) / 32);
    return gas;
}

Result<MessageResult> applyMessage(vm::Revision rev, const BlockContext& block, GasPool& gp,
                                   state::WorldState& state, const Message& msg,
                                   const VmConfig& config) {
    const bool london = rev >= vm::Revision::London;
    const bool later = rev >= vm::Revision::Constantinople;

    // ---- checks: nothing changes before all of them pass
    TxFacts facts;
    // The facts describe the message and the bounds describe the block and revision for checkTx.
    // The intrinsic gas is computed once here and reused for the frame's gas.
    facts.type = msg.type;
    facts.nonce = uint256(msg.nonce);
    facts.gas = uint256(msg.gas);
    facts.feeCap = msg.feeCap();
    facts.tipCap = msg.tipCap();
    facts.creation = !msg.to;
    facts.dataSize = msg.data.size();
    facts.intrinsicGas = intrinsicGas(rev, msg);
    TxBounds bounds;
    bounds.maxType = maxTxType(rev);
    // Before London no base fee is passed, so the fee-cap rules and the burn both see none.
    bounds.baseFee = london ? block.baseFee : std::nullopt;
    bounds.blockGas = gp.gas();
    bounds.nonce = NonceRule::Exact;
    if (rev >= vm::Revision::Shanghai) bounds.maxInitCodeSize = vm::kMaxInitCodeSize;
    // Maps a verdict to the header's error texts; the nonce errors show the message's nonce, then
    // the account's nonce from the verdict.
    auto refusal = [&](const TxVerdict& v) -> Error {
        switch (v.reason) {
            case TxReason::TypeNotSupported:
                return Error(std::string(kErrTxTypeNotSupported));
            case TxReason::NonceTooLow:
            case TxReason::NonceTooHigh:
                return nonceError(msg.nonce, v.accountNonce);
            case TxReason::NonceMax:
                return Error(std::string(kErrNonceMax));
            case TxReason::SenderNotEOA:
                return Error(std::string(kErrSenderNoEOA));
            case TxReason::TipAboveFeeCap:
                return Error(std::string(kErrTipAboveFeeCap));
            case TxReason::FeeCapBelowBaseFee:
                return Error(std::string(kErrFeeCapTooLow));
            case TxReason::GasLimitReached:
                return Error(std::string(kErrGasLimitReached));
            case TxReason::MaxInitCodeSize:
                return Error(std::string(kErrMaxInitCodeSize));
            case TxReason::IntrinsicGas:
                return Error(std::string(kErrIntrinsicGas));
            case TxReason::InsufficientFunds:
                return Error(std::string(kErrInsufficientFunds));
            case TxReason::UnknownSender:
            case TxReason::Ok:
                break;
        }
        return Error("transaction refused");  // no rule here gives the others
    };

    // The type, the nonce (EIP-2681 from Constantinople on), the sender (EIP-3607) and the fee
    // caps (London on).
    TxRule first[6];
    // Six slots fit the largest set: type, both nonce rules, sender, tip cap and base fee.
    size_t nFirst = 0;
    first[nFirst++] = TxRule::Type;
    // With checkNonce false the nonce is neither compared nor limited.
    if (msg.checkNonce) {
        first[nFirst++] = TxRule::Nonce;
        if (later) first[nFirst++] = TxRule::NonceLimit;
    }
    if (later) first[nFirst++] = TxRule::SenderEOA;
    if (london) {
        first[nFirst++] = TxRule::TipCap;
        first[nFirst++] = TxRule::BaseFee;
    }
    if (TxVerdict v = checkTx(facts, msg.from, &state, bounds, std::span(first, nFirst)); !v.ok())
        return refusal(v);
    const std::optional<uint256> baseFee = bounds.baseFee;
    uint64_t blobGas = 0;
    uint256 blobPrice;
    // A blob-flagged message without hashes and a message with hashes but no blob flag both enter
    // these checks.
    if (msg.isBlobTx || !msg.blobHashes.empty()) {
        if (rev < vm::Revision::Cancun) return Error(std::string(kErrBlobTx));
        if (!msg.to) return Error(std::string(kErrBlobCreate));
        if (msg.blobHashes.empty()) return Error(std::string(kErrNoBlobs));
        if (msg.blobHashes.size() > kMaxBlobsPerBlock) return Error(std::string(kErrTooManyBlobs));
        for (const Hash& h : msg.blobHashes)
            if (h.bytes[0] != 0x01) return Error(std::string(kErrBlobVersion));
        // For example, two hashes use 2 * 131072 = 262144 blob gas; the price comes from the
        // block's excess blob gas, taken as 0 when absent.
        blobGas = kBlobGasPerBlob * msg.blobHashes.size();
        blobPrice = blobGasPrice(block.excessBlobGas.value_or(0));
        if (msg.blobFeeCap < blobPrice) return Error(std::string(kErrBlobFeeCapTooLow));
    }

    // The balance must cover the most the gas can cost plus the value (and the blob gas); the
    // gas is bought at the effective price.
    const uint256 price = effectiveGasPrice(msg, baseFee);
    const std::optional<uint256> maxGasCost = checkedMul(msg.feeCap(), msg.gas);
    const std::optional<uint256> gasCost = checkedMul(price, msg.gas);
    const std::optional<uint256> maxBlobCost = checkedMul(msg.blobFeeCap, blobGas);
    // facts.cost is set only when all three products and both sums fit in 256 bits; a wrapped sum
    // shows up as smaller than its first operand.
    if (maxGasCost && gasCost && maxBlobCost) {
        const uint256 withValue = *maxGasCost + msg.value;
        const uint256 cost = withValue + *maxBlobCost;
        if (!(withValue < *maxGasCost) && !(cost < withValue)) facts.cost = cost;
    }
    // The block gas rule runs first, so a message that exceeds the pool gets "gas limit reached"
    // even when it is also short of intrinsic gas or funds.
    constexpr TxRule kThen[] = {TxRule::BlockGas, TxRule::InitCodeSize, TxRule::IntrinsicGas,
                                TxRule::Funds};
    if (TxVerdict v = checkTx(facts, msg.from, &state, bounds, kThen); !v.ok()) return refusal(v);
    const uint64_t intrinsic = facts.intrinsicGas;

    // ---- buy the gas (the blob gas is burnt whatever happens)
    (void)gp.subGas(msg.gas);
    const uint256 blobCost = blobPrice * uint256(blobGas);
    state.subBalance(msg.from, *gasCost + blobCost);
    state.beginTransaction();
    state.setStickyRipemdTouch(later);

    // ---- warm what EIP-2929 says starts warm
    if (rev >= vm::Revision::Berlin) {
        state.accessAccount(msg.from);
        if (msg.to) state.accessAccount(*msg.to);
        for (const Address& p : vm::activePrecompiles(rev)) state.accessAccount(p);
        for (const auto& t : msg.accessList) {
            state.accessAccount(t.address);
            // Storage keys are given as hashes and are turned into slot numbers.
            for (const Hash& k : t.storageKeys) state.accessSlot(t.address, uint256::fromHash(k));
        }
        if (rev >= vm::Revision::Shanghai) state.accessAccount(block.coinbase);  // EIP-3651
    }

    // ---- run
    EvmHost host(state, rev, block, msg.from, price, config, msg.blobHashes);
    vm::Message frame;
    frame.depth = 0;
    // The intrinsic gas check ensures msg.gas >= intrinsic; the remainder is clamped to fit the
    // frame's signed gas field.
    frame.gas = static_cast<int64_t>(std::min<uint64_t>(msg.gas - intrinsic, INT64_MAX));
    frame.sender = msg.from;
    frame.input = msg.data;
    frame.value = msg.value;
    if (msg.to) {
        frame.kind = vm::CallKind::Call;
        frame.recipient = *msg.to;
        frame.codeAddress = *msg.to;
        // Only a call increases the nonce here, after the checks and before execution.
        state.setNonce(msg.from, state.nonce(msg.from) + 1);
    } else {
        frame.kind = vm::CallKind::Create;  // the creation increases the nonce itself
    }
    vm::Result r = host.call(frame);

    // ---- settle the gas: the refund is capped at half the gas used (a fifth from London on,
    // EIP-3529)
    uint64_t gasLeft = r.gasLeft > 0 ? static_cast<uint64_t>(r.gasLeft) : 0;
    uint64_t gasUsed = msg.gas - gasLeft;
    // A failed run gets no refund. For example, gas 100000 with 40000 left under London: used
    // 60000, so the refund is capped at 12000, leaving 52000 and a final use of 48000.
    if (r.status == vm::StatusCode::Success && r.gasRefund > 0)
        gasLeft +=
            std::min<uint64_t>(gasUsed / (london ? 5 : 2), static_cast<uint64_t>(r.gasRefund));
    gasUsed = msg.gas - gasLeft;

    // Unused gas and the refund are returned at the price that bought them, and the pool regains
    // the same amount for later transactions.
    state.addBalance(msg.from, price * uint256(gasLeft));
    gp.addGas(gasLeft);
    // The coinbase gets the tip; the base fee is burnt (EIP-1559).
    const uint256 burntPerGas = baseFee ? *baseFee : uint256(0);
    // When a base fee applies, the price is at least that fee, because the fee cap covers it and
    // so do both choices of min(fee cap, base + tip); the tip per gas therefore does not wrap.
    state.addBalance(block.coinbase, (price - burntPerGas) * uint256(gasUsed));

    MessageResult out;
    out.gasUsed = gasUsed;
    out.effectiveGasPrice = price;
    // burnt counts the base fee of the gas used plus the whole blob cost.
    out.burnt = burntPerGas * uint256(gasUsed) + blobCost;
    out.status = r.status;
    out.output = std::move(r.output);
    return out;
}

Result<Message> toMessage(const types::Transaction& tx, const Address& sender) {
    Message m;
    m.from = sender;
    m.to = tx.to();
    // Values wider than 64 bits do not fit in a Message, so they are refused before any checks.
    if (!tx.gas().fitsUint64()) return Error(std::string(kErrGasLimitReached));
    m.gas = tx.gas().low64();
    if (!tx.nonce().fitsUint64())
        return Error("invalid nonce: have " + tx.nonce().toString() + ", expected below 2^64");
    m.nonce = tx.nonce().low64();
    m.gasPrice = tx.gasPrice();
    // Only dynamic-fee and blob types set the caps, so only they count as fee-market messages;
    // legacy and access-list types leave both caps absent.
    if (tx.type() == types::kDynamicFeeTxType || tx.type() == types::kBlobTxType) {
        m.gasFeeCap = tx.gasFeeCap();
        m.gasTipCap = tx.gasTipCap();
    }
    m.value = tx.value();
    m.data = tx.data();
    m.accessList = tx.accessList();
    // Blob fields are set only for the blob type, and isBlobTx then forces the blob checks.
    if (tx.type() == types::kBlobTxType) {
        m.isBlobTx = true;
        m.blobHashes = tx.blobHashes();
        m.blobFeeCap = tx.maxFeePerBlobGas();
    }
    m.type = tx.type();
    return m;
}

Result<types::Receipt> applyTransaction(const types::ChainConfig& config, const BlockContext& block,
                                        GasPool& gp, state::WorldState& state,
                                        const types::Transaction& tx, uint64_t& usedGas,
                                        const VmConfig& vmConfig) {
    // The signature rules depend on the block's number and time; a failed recovery is returned as
    // is.
    auto sender = types::Signer::forBlock(config, block.number, block.timestamp).sender(tx);
    if (!sender) return sender.error();
    // Checked before toMessage so that the error can name the account's current nonce.
    if (!tx.nonce().fitsUint64())
        return Error("invalid nonce: have " + tx.nonce().toString() + ", expected " +
                     std::to_string(state.nonce(*sender)));
    auto msg = toMessage(tx, *sender);
    if (!msg) return msg.error();

    const vm::Revision rev = revisionAt(config, block.number, block.timestamp);
    // CHAINID reads the configuration's chain id.
    const BlockContext* ctx = &block;
    std::optional<BlockContext> withChainId;
    // The block context is copied only when its chain id differs, so CHAINID sees the
    // configuration's value and the caller's block stays unchanged.
    if (block.chainId != config.chainIdOrZero()) {
        withChainId = block;
        withChainId->chainId = config.chainIdOrZero();
        ctx = &*withChainId;
    }
    auto result = applyMessage(rev, *ctx, gp, state, *msg, vmConfig);
    if (!result) return result.error();

    types::Receipt receipt;
    receipt.type = tx.type();
    // From Byzantium on, the state is finalised and the receipt holds a status. Before that, it
    // holds the intermediate root, computed with the EIP-158 rules when they are active.
    if (rev >= vm::Revision::Byzantium) {
        state.finalise(true);
        receipt.status = !result->failed();  // EIP-658
    } else {
        receipt.postState = state.intermediateRoot(config.isEIP158(block.number));
    }
    // usedGas is the caller's running total, so the receipt's cumulative gas counts every
    // transaction applied with this counter.
    usedGas += result->gasUsed;
    receipt.cumulativeGasUsed = usedGas;
    receipt.txHash = tx.hash();
    receipt.gasUsed = result->gasUsed;
    // The address derives from the sender and the nonce the message carried, before the creation
    // increased it.
    if (tx.isCreation()) receipt.contractAddress = vm::createAddress(*sender, msg->nonce);
    // Logs are fetched by the transaction hash, matching the tag set by state.prepare.
    receipt.logs = state.logs(tx.hash());
    receipt.bloom = types::logsBloom(receipt.logs);
    return receipt;
}

}  // namespace ethlib::core
