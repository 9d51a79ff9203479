#pragma once
// KeyStoreAccounts: the node's account manager behind the AccountBackend interface. Listing and
// signing go through the manager's wallets; new and imported keys go into its first key store,
// and unlocking and locking act on that key store.
//
// Thread-safe, as the manager and key store are.

#include <memory>

#include "ethlib/accounts/key_store.hpp"
#include "ethlib/accounts/manager.hpp"
#include "ethlib/api/account_backend.hpp"

namespace ethlib::api {

class KeyStoreAccounts final : public AccountBackend {
  public:
    explicit KeyStoreAccounts(std::shared_ptr<accounts::Manager> manager);

    std::vector<Address> accounts() const override;
    std::vector<WalletInfo> wallets() const override;
    bool has(const Address& address) const override;
    Result<Address> newAccount(std::string_view passphrase) override;
    Result<Address> importKey(const crypto::SecretKey& key, std::string_view passphrase) override;
    Status unlock(const Address& address, std::string_view passphrase,
                  std::chrono::seconds duration) override;
    bool lock(const Address& address) override;
    Result<crypto::Signature> signHash(const Address& address, const Hash& hash,
                                       const std::optional<std::string>& passphrase) override;
    Result<types::Transaction> signTx(const Address& address, const types::TxFields& tx,
                                      const types::Signer& signer,
                                      const std::optional<std::string>& passphrase) override;

  private:
    Result<std::shared_ptr<accounts::KeyStore>> keyStore() const;

    std::shared_ptr<accounts::Manager> manager_;
};

}  // namespace ethlib::api
