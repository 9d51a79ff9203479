#pragma once
// AccountBackend: the node's accounts as the eth and personal namespaces use them. The node puts
// its account manager and key store behind it (keystore_accounts.hpp); tests use an in-memory
// fake.
//
// Keys never pass through this interface: callers name an account by address and either rely on
// it being unlocked or hand over the passphrase for one signature. Errors carry the texts
// wallets know ("authentication needed: password or unlock", "could not decrypt key with given
// passphrase", "no key for given address or file").
//
// Implementations are safe to call from any thread.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ethlib/base/bytes.hpp"
#include "ethlib/crypto/secp256k1.hpp"
#include "ethlib/types/signer.hpp"
#include "ethlib/types/transaction.hpp"

namespace ethlib::api {

class AccountBackend {
  public:
    struct AccountInfo {
        Address address;
        std::string url;
    };
    struct WalletInfo {
        std::string url;
        std::string status;
        std::vector<AccountInfo> accounts;
    };

    virtual ~AccountBackend() = default;

    // Every account of every wallet, in wallet order.
    virtual std::vector<Address> accounts() const = 0;
    virtual std::vector<WalletInfo> wallets() const = 0;
    virtual bool has(const Address& address) const = 0;

    // A new key stored under `passphrase`.
    virtual Result<Address> newAccount(std::string_view passphrase) = 0;
    // Stores a given key under `passphrase`.
    virtual Result<Address> importKey(const crypto::SecretKey& key,
                                      std::string_view passphrase) = 0;

    // Keeps the key unlocked for `duration` (zero: until locked).
    virtual Status unlock(const Address& address, std::string_view passphrase,
                          std::chrono::seconds duration) = 0;
    // Locks the account again; false when no wallet holds it.
    virtual bool lock(const Address& address) = 0;

    // Signing: with the unlocked key when `passphrase` is absent, else with the key the
    // passphrase opens for this one signature.
    virtual Result<crypto::Signature> signHash(const Address& address, const Hash& hash,
                                               const std::optional<std::string>& passphrase) = 0;
    virtual Result<types::Transaction> signTx(const Address& address, const types::TxFields& tx,
                                              const types::Signer& signer,
                                              const std::optional<std::string>& passphrase) = 0;
};

}  // namespace ethlib::api
