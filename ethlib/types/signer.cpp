/*
 * Turns fork rules into a Signer and applies it. forRules picks the newest enabled rule set.
 * sender checks a transaction's type, chain id and v, r, s against the signer's flags, and only
 * then reads or fills the address cached in the transaction. sign hashes the fields with
 * signingHash, signs them, and encodes v in the form that sender later expects, so signing and
 * recovery stay symmetric.
 */
#include "ethlib/types/signer.hpp"

namespace ethlib::types {

// The checks run from the newest fork down, so rules with Cancun set yield a type 3 signer even
// though every older flag is set as well.
Signer Signer::forRules(const Rules& rules) {
    if (rules.cancun) return typed(rules.chainId, kBlobTxType);
    if (rules.london) return typed(rules.chainId, kDynamicFeeTxType);
    if (rules.berlin) return typed(rules.chainId, kAccessListTxType);
    if (rules.eip155) return eip155(rules.chainId);
    if (rules.homestead) return homestead();
    return frontier();
}

Result<Address> Signer::sender(const Transaction& tx) const {
    const uint256& v = tx.v();
    uint8_t recoveryId;
    bool isProtected = tx.isProtected();
    if (tx.isTyped()) {
        if (!acceptsType(tx.type())) return Error("transaction type not supported");
        if (tx.chainId() != chainId_) return Error("invalid chain id for signer");
        recoveryId = static_cast<uint8_t>(v.low64());  // 0 or 1, checked by the decoder
    } else if (isProtected) {
        // EIP-155: v = chainId * 2 + 35 + recovery id.
        if (!eip155_ || v < 35 || ((v - 35) >> 1) != chainId_)
            return Error("invalid chain id for signer");
        // Example: for chain 1, v 38 passes the check above because (38 - 35) >> 1 = 1, and it
        // gives recovery id 1; v 37 gives recovery id 0.
        recoveryId = static_cast<uint8_t>((v - 35).low64() & 1);
    } else {
        recoveryId = static_cast<uint8_t>(v.low64() - 27);
    }
    // The values are checked before the cached sender is read, so an address kept by a looser
    // signer cannot carry a high-s signature past a Homestead signer.
    if (!crypto::validSignatureValues(recoveryId, tx.r(), tx.s(), homestead_))
        return Error("invalid transaction v, r, s values");

    if (const Address* a = tx.cachedSender()) return *a;
    std::optional<uint256> chain;
    // Only a protected signature gets the chain tail; a typed signing hash ignores the argument
    // anyway.
    if (isProtected) chain = chainId_;
    auto addr = crypto::recoverAddress(tx.signingHash(chain),
                                       crypto::Signature{tx.r(), tx.s(), recoveryId});
    if (!addr) return Error("invalid signature");
    tx.cacheSender(*addr);
    return *addr;
}

Hash Signer::signingHash(const TxFields& fields) const {
    // Typed fields already carry their chain id among the signed fields, so no EIP-155 tail is
    // passed.
    if (fields.type != kLegacyTxType) return types::signingHash(fields, std::nullopt);
    return types::signingHash(fields, eip155_ ? std::optional<uint256>(chainId_) : std::nullopt);
}

Hash Signer::signingHash(const Transaction& tx) const {
    return tx.signingHash(eip155_ ? std::optional<uint256>(chainId_) : std::nullopt);
}

Result<Transaction> Signer::sign(const TxFields& fields, const crypto::SecretKey& key) const {
    if (fields.type != kLegacyTxType) {
        if (!acceptsType(fields.type)) return Error("transaction type not supported");
        if (fields.chainId != chainId_) return Error("invalid chain id for signer");
        auto sig = crypto::sign(signingHash(fields), key);
        if (!sig) return sig.error();
        return Transaction::make(fields, uint256(sig->recoveryId), sig->r, sig->s);
    }
    auto sig = crypto::sign(signingHash(fields), key);
    if (!sig) return sig.error();
    // Example: chain 1 with recovery id 0 gives v 37; without EIP-155 v is 27 or 28.
    uint256 v = eip155_ ? chainId_ * 2 + 35 + sig->recoveryId : uint256(27 + sig->recoveryId);
    return Transaction::make(fields, v, sig->r, sig->s);
}

}  // namespace ethlib::types
