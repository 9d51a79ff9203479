/*
 * Turns RPC transaction arguments into a signed, submitted transaction. sendTransaction checks the
 * sender and holds that sender's nonce lock while fillDefaults completes the arguments: fees
 * through fillFees, value, nonce through nextNonce, gas by estimation against the pending state,
 * and data. toFields then builds the fields with the chosen type, the account backend signs them
 * under the head's signer, and submitTransaction hands the result to the backend and logs it.
 * messageHash builds the prefixed hash, and signatureBytes and recoverMessageSigner convert to and
 * from the 65-byte [r, s, v] form.
 */
#include "ethlib/api/sending.hpp"

#include <algorithm>

#include "ethlib/api/call.hpp"
#include "ethlib/base/keccak.hpp"
#include "ethlib/core/block_rules.hpp"
#include "ethlib/vm/host.hpp"
#include "log/root.hpp"

namespace ethlib::api {

uint64_t nextNonce(Backend& backend, const Address& account) {
    // The larger of the two wins: a pool nonce of 3 with a pending-state nonce of 5 gives 5.
    uint64_t nonce = backend.poolNonce(account);
    // A transaction the engine delivered from elsewhere is in the pending block but not in the
    // pool: the pending state's nonce counts it.
    if (auto p = backend.pending(); p) nonce = std::max(nonce, p->state->nonce(account));
    return nonce;
}

Status fillFees(ApiContext& ctx, TransactionArgs& args) {
    Backend& b = ctx.backend();
    const types::ChainConfig& cfg = b.chainConfig();
    const types::Block head = b.currentBlock();
    // Fork rules are judged for the block the transaction would enter, one past the head.
    const uint64_t next = head.number() + 1;
    const bool london = cfg.isLondon(next);
    if (args.hasFeeCaps() && !london)
        return Error("maxFeePerGas and maxPriorityFeePerGas are not valid before London is active");
    if (args.accessList && !cfg.isBerlin(next))
        return Error("access lists are not valid before Berlin is active");
    // Types up to the dynamic-fee type pass; a higher one is refused here.
    if (args.type && *args.type > types::kDynamicFeeTxType)
        return Error("transaction type " + std::to_string(*args.type) + " not supported");
    // A gas price, or an explicit type below the dynamic-fee type, asks for legacy pricing;
    // otherwise, once London is active, the fee caps are used.
    const bool legacyAsked = args.gasPrice || (args.type && *args.type < types::kDynamicFeeTxType);
    if (london && !legacyAsked) {
        // EIP-1559: the suggested tip, and room for the base fee to double.
        if (!args.maxPriorityFeePerGas) args.maxPriorityFeePerGas = ctx.gasOracle().suggestTip();
        if (!args.maxFeePerGas)
            args.maxFeePerGas =
                *args.maxPriorityFeePerGas + core::calcBaseFee(cfg, head.header()) * uint256(2);
        // A cap below the tip is refused, with both values in the message.
        if (*args.maxFeePerGas < *args.maxPriorityFeePerGas)
            return Error("maxFeePerGas (" + args.maxFeePerGas->toString() +
                         ") < maxPriorityFeePerGas (" + args.maxPriorityFeePerGas->toString() +
                         ")");
    } else if (!args.gasPrice) {
        // Before London, or when legacy pricing was asked for without a price, the oracle's
        // suggested gas price fills it.
        args.gasPrice = ctx.gasOracle().suggest();
    }
    // Only typed transactions carry a chain id: a given one must match the node's, and a missing
    // one is filled.
    if (args.hasFeeCaps() || args.accessList) {
        if (args.chainId && *args.chainId != cfg.chainIdOrZero())
            return Error("chainId does not match node's (have=" + args.chainId->toString() +
                         ", want=" + cfg.chainIdOrZero().toString() + ")");
        args.chainId = cfg.chainIdOrZero();
    }
    return {};
}

Result<TransactionArgs> fillDefaults(ApiContext& ctx, TransactionArgs args) {
    Backend& b = ctx.backend();
    // A creation, meaning no to, needs data; empty data counts as missing.
    if (!args.to && (!args.data || args.data->empty()))
        return Error("contract creation without any data provided");
    // Fees come before the gas estimate, so the estimate sees the final fee fields. from must
    // already be set, because the nonce lookup dereferences it.
    if (Status st = fillFees(ctx, args); !st) return st.error();
    if (!args.value) args.value = uint256(0);
    if (!args.nonce) args.nonce = nextNonce(b, *args.from);
    if (!args.gas) {
        // Gas is estimated against the state of the pending block.
        auto at = stateAndHeaderByNumber(b, BlockNumber::pending());
        if (!at) return at.error();
        auto gas = estimateGas(b, args, *at);
        if (!gas) return gas.error();
        args.gas = *gas;
    }
    // Data is defaulted only after estimation, so the estimate sees it unset when the caller left
    // it out.
    if (!args.data) args.data = Bytes{};
    return args;
}

types::TxFields toFields(const TransactionArgs& a) {
    types::TxFields f;
    // Missing fields become zero.
    f.nonce = uint256(a.nonce.value_or(0));
    f.gasPrice = a.gasPrice.value_or(uint256(0));
    f.gas = uint256(a.gas.value_or(0));
    f.to = a.to;
    f.value = a.value.value_or(uint256(0));
    f.data = a.data.value_or(Bytes{});
    // Fee caps make a dynamic-fee transaction with the gas price zeroed, and an access list alone
    // makes an access-list transaction; otherwise f.type is left as it is.
    if (a.hasFeeCaps()) {
        f.type = types::kDynamicFeeTxType;
        f.gasPrice = 0;
        f.maxFeePerGas = a.maxFeePerGas.value_or(uint256(0));
        f.maxPriorityFeePerGas = a.maxPriorityFeePerGas.value_or(uint256(0));
    } else if (a.accessList) {
        f.type = types::kAccessListTxType;
    }
    // Chain id and access list are set only for typed transactions.
    if (f.type != types::kLegacyTxType) {
        f.chainId = a.chainId.value_or(uint256(0));
        f.accessList = a.accessList.value_or(types::AccessList{});
    }
    return f;
}

types::Signer signerForNewTransactions(const Backend& backend) {
    const types::Header head = backend.currentBlock().header();
    // The signer follows the fork rules at the current head's number and time.
    return types::Signer::forBlock(backend.chainConfig(), head.number, head.time);
}

Result<Hash> sendTransaction(ApiContext& ctx, TransactionArgs args,
                             const std::optional<std::string>& passphrase) {
    Backend& b = ctx.backend();
    if (!args.from) return Error("missing \"from\" in transaction");
    AccountBackend* accounts = b.accounts();
    if (!accounts || !accounts->has(*args.from)) return Error("unknown account");

    // The lock lives until return, spanning filling, signing and submitting, so concurrent sends
    // from one account choose nonces and submit one at a time.
    auto lock = ctx.nonceLock().lock(*args.from);
    auto filled = fillDefaults(ctx, std::move(args));
    if (!filled) return filled.error();
    auto tx =
        accounts->signTx(*filled->from, toFields(*filled), signerForNewTransactions(b), passphrase);
    if (!tx) return tx.error();
    return submitTransaction(b, *tx);
}

Result<Hash> submitTransaction(Backend& backend, const types::Transaction& tx) {
    if (Status st = backend.sendTransaction(tx); !st) return st.error();
    const Hash hash = tx.hash();
    // For a creation, the log names the contract address derived from the sender and the low 64
    // bits of the nonce.
    if (tx.isCreation()) {
        const Address from = senderOf(tx);
        brivane::log::info("Submitted contract creation", "fullhash", hash.hex(), "contract",
                           vm::createAddress(from, tx.nonce().low64()));
    } else {
        brivane::log::info("Submitted transaction", "fullhash", hash.hex(), "recipient", *tx.to());
    }
    return hash;
}

Hash messageHash(BytesView message) {
    // The decimal byte length sits between the prefix and the data, so "hello" hashes
    // "\x19Ethereum Signed Message:\n5hello".
    const std::string prefix =
        "\x19"
        "Ethereum Signed Message:\n" +
        std::to_string(message.size());
    return keccak256(concat(toBytes(prefix), message));
}

Bytes signatureBytes(const crypto::Signature& sig) {
    Bytes out(65);
    sig.r.toBigEndian(out.data());
    sig.s.toBigEndian(out.data() + 32);
    // r fills bytes 0 to 31 and s bytes 32 to 63, big-endian; v is 27 plus the recovery id, so
    // recovery ids 0 and 1 give 27 and 28.
    out[64] = static_cast<uint8_t>(27 + sig.recoveryId);
    return out;
}

Result<Address> recoverMessageSigner(BytesView message, BytesView signature) {
    // Length and v are checked before any recovery; subtracting 27 turns v back into the recovery
    // id that signatureBytes added 27 to.
    if (signature.size() != 65) return Error("signature must be 65 bytes long");
    if (signature[64] != 27 && signature[64] != 28)
        return Error("invalid Ethereum signature (V is not 27 or 28)");
    crypto::Signature sig;
    sig.r = uint256::fromBigEndian(signature.data());
    sig.s = uint256::fromBigEndian(signature.data() + 32);
    sig.recoveryId = static_cast<uint8_t>(signature[64] - 27);
    // Recovery runs on the prefixed hash, so the message passed in must be the data that was
    // signed, not its hash.
    return crypto::recoverAddress(messageHash(message), sig);
}

}  // namespace ethlib::api
