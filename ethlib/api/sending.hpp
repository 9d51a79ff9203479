#pragma once
// Making and sending transactions for the node's accounts (eth_sendTransaction,
// eth_signTransaction, eth_resend, personal_sendTransaction) and signing messages (eth_sign,
// personal_sign, personal_ecRecover).
//
// A transaction sent from an account gets what its arguments leave out:
//   - nonce: the next one of the account, counting its transactions in the pool and in the
//     pending block;
//   - gas price: the gas-price oracle's suggestion; once London is active, unless a gas price
//     or a legacy type is asked for, a type 2 transaction instead with the suggested tip and a
//     fee cap of that tip plus twice the next block's base fee (type 1 when only an access list
//     is given before London);
//   - gas: the estimate for the message on the pending block;
//   - value: zero.
// It is signed under the signature rules of the chain's head (EIP-155 with the chain id once
// that fork is active) and placed in the pool as a local transaction; the answer is its hash.

#include <optional>
#include <string>

#include "ethlib/api/api_context.hpp"
#include "ethlib/api/args.hpp"
#include "ethlib/types/transaction.hpp"

namespace ethlib::api {

// The nonce a new transaction of `account` should carry.
uint64_t nextNonce(Backend& backend, const Address& account);

// `args` with every field filled in (the sender must be set). Errors: "contract creation
// without any data provided", and the estimate's failures.
Result<TransactionArgs> fillDefaults(ApiContext& ctx, TransactionArgs args);

// Fills the fee fields of `args` as above and, for a typed transaction, the chain id. Errors
// for fee caps before London, an access list before Berlin, an unknown type, a tip above the
// fee cap and a chain id other than the chain's.
Status fillFees(ApiContext& ctx, TransactionArgs& args);

// The fields to sign: type 2 with fee caps, type 1 with an access list alone, else legacy.
types::TxFields toFields(const TransactionArgs& filled);

// The signer for new transactions.
types::Signer signerForNewTransactions(const Backend& backend);

// Fills in, signs (with the unlocked key, or with `passphrase`) and places in the pool,
// holding the account's nonce lock throughout. Error "unknown account" when no wallet holds the
// sender.
Result<Hash> sendTransaction(ApiContext& ctx, TransactionArgs args,
                             const std::optional<std::string>& passphrase);

// Places a signed transaction in the pool and logs it.
Result<Hash> submitTransaction(Backend& backend, const types::Transaction& tx);

// The hash an account signs for a message: Keccak-256 of
// "\x19Ethereum Signed Message:\n" + decimal length + message.
Hash messageHash(BytesView message);

// The 65-byte signature [r, s, v] with v = 27 + recovery id.
Bytes signatureBytes(const crypto::Signature& sig);

// The signer of `message` from a 65-byte signature with v 27 or 28. Errors: "signature must be
// 65 bytes long", "invalid Ethereum signature (V is not 27 or 28)".
Result<Address> recoverMessageSigner(BytesView message, BytesView signature);

}  // namespace ethlib::api
