#pragma once
// The signature rules a chain applies to transactions at a given block, and signing under them.
//
//   Frontier:  v is 27 or 28; 1 <= r, s < n.
//   Homestead: as Frontier, and s <= n/2 (EIP-2).
//   EIP-155:   unprotected signatures under the Homestead rules, and protected ones whose v is
//              chainId * 2 + 35 or + 36 for this signer's chain id; signing always protects.
//   Berlin:    as EIP-155, and type 1 transactions; London adds type 2, Cancun type 3. A typed
//              transaction carries its chain id, which must be this signer's, and a y parity
//              of 0 or 1 with the Homestead rules for r and s.
//
// A `Signer` is a small value; `sender` is safe to call from any thread.

#include "ethlib/base/bytes.hpp"
#include "ethlib/base/uint256.hpp"
#include "ethlib/crypto/secp256k1.hpp"
#include "ethlib/types/chain_config.hpp"
#include "ethlib/types/transaction.hpp"

namespace ethlib::types {

class Signer {
  public:
    static Signer frontier() { return Signer(false, false, 0); }
    static Signer homestead() { return Signer(true, false, 0); }
    static Signer eip155(const uint256& chainId) { return Signer(true, true, chainId); }
    // EIP-155 signatures plus typed transactions up to `maxType`.
    static Signer typed(const uint256& chainId, uint8_t maxType) {
        return Signer(true, true, chainId, maxType);
    }
    // The signer of the rules at a block: typed transactions from Berlin (type 1), London
    // (type 2) and Cancun (type 3), EIP-155 from the chain's EIP-155 block (with its chain id),
    // Homestead from its Homestead block, Frontier before.
    static Signer forRules(const Rules& rules);
    static Signer forBlock(const ChainConfig& config, uint64_t number, uint64_t time = 0) {
        return forRules(config.rules(number, time));
    }

    bool lowS() const { return homestead_; }
    // The highest transaction type accepted (0: legacy only).
    uint8_t maxType() const { return maxType_; }
    bool acceptsType(uint8_t type) const { return type <= maxType_; }
    bool isEIP155() const { return eip155_; }
    const uint256& chainId() const { return chainId_; }
    bool operator==(const Signer&) const = default;

    // The sender of `tx` under these rules. Errors: "transaction type not supported" for a
    // type this signer does not take, "invalid chain id for signer" for a
    // protected signature of another chain (or one this signer does not accept), "invalid
    // transaction v, r, s values" when the values break the rules, "invalid signature" when no
    // key fits. The recovered address is kept in the transaction for the next call.
    Result<Address> sender(const Transaction& tx) const;

    // The hash a sender signs under these rules.
    Hash signingHash(const TxFields& fields) const;
    Hash signingHash(const Transaction& tx) const;

    // Signs the fields. Error "invalid private key" for an invalid key.
    Result<Transaction> sign(const TxFields& fields, const crypto::SecretKey& key) const;

  private:
    Signer(bool homestead, bool eip155, const uint256& chainId, uint8_t maxType = 0)
        : homestead_(homestead), eip155_(eip155), maxType_(maxType), chainId_(chainId) {}

    bool homestead_;
    bool eip155_;
    uint8_t maxType_;
    uint256 chainId_;
};

}  // namespace ethlib::types
