/*
 * Adapts an accounts::Manager to AccountBackend. Listing, lookup and signing walk the manager's
 * wallets. Account creation, import, unlock and lock go to the first KeyStore backend the manager
 * holds, which keyStore() looks up again on every call. Errors from the manager or key store come
 * back in the caller's Result or Status; has() and lock() answer with a bool instead. The signing
 * methods sign with a given passphrase, or without one rely on an earlier unlock.
 */
#include "ethlib/api/keystore_accounts.hpp"

namespace ethlib::api {

KeyStoreAccounts::KeyStoreAccounts(std::shared_ptr<accounts::Manager> manager)
    : manager_(std::move(manager)) {}

// The backends are searched on each call rather than kept. With no key store, every key store
// operation returns "no key store"; with several, the first listed is used.
Result<std::shared_ptr<accounts::KeyStore>> KeyStoreAccounts::keyStore() const {
    auto stores = manager_->backendsOf<accounts::KeyStore>();
    if (stores.empty()) return Error("no key store");
    return stores.front();
}

// Flattens the accounts of every wallet in the manager's order, so an address held by two wallets
// appears twice.
std::vector<Address> KeyStoreAccounts::accounts() const {
    std::vector<Address> out;
    for (const auto& w : manager_->wallets())
        for (const auto& a : w->accounts()) out.push_back(a.address);
    return out;
}

std::vector<AccountBackend::WalletInfo> KeyStoreAccounts::wallets() const {
    std::vector<WalletInfo> out;
    for (const auto& w : manager_->wallets()) {
        // Each wallet entry starts with an empty account list, which the loop below fills with
        // address and URL text.
        WalletInfo info{w->url().text(), w->status(), {}};
        for (const auto& a : w->accounts()) info.accounts.push_back({a.address, a.url.text()});
        out.push_back(std::move(info));
    }
    return out;
}

bool KeyStoreAccounts::has(const Address& address) const {
    // Matches by address alone, with an empty URL; the manager's error is dropped, so any failure
    // reads as not held.
    return manager_->find(accounts::Account{address, {}}).ok();
}

Result<Address> KeyStoreAccounts::newAccount(std::string_view passphrase) {
    auto ks = keyStore();
    if (!ks) return ks.error();
    auto acc = (*ks)->newAccount(passphrase);
    if (!acc) return acc.error();
    return acc->address;
}

Result<Address> KeyStoreAccounts::importKey(const crypto::SecretKey& key,
                                            std::string_view passphrase) {
    auto ks = keyStore();
    if (!ks) return ks.error();
    auto acc = (*ks)->importKey(key, passphrase);
    if (!acc) return acc.error();
    return acc->address;
}

Status KeyStoreAccounts::unlock(const Address& address, std::string_view passphrase,
                                std::chrono::seconds duration) {
    auto ks = keyStore();
    if (!ks) return ks.error();
    // The seconds are converted to milliseconds for timedUnlock. The test unlocks for zero seconds
    // and then still signs without a passphrase.
    auto st = (*ks)->timedUnlock(accounts::Account{address, {}}, passphrase,
                                 std::chrono::duration_cast<std::chrono::milliseconds>(duration));
    // The key store's error wraps an inner error, and only the inner one is returned.
    if (!st) return st.error().error();
    return {};
}

bool KeyStoreAccounts::lock(const Address& address) {
    auto ks = keyStore();
    if (!ks) return false;
    (*ks)->lock(address);
    return (*ks)->hasAddress(address);
}

Result<crypto::Signature> KeyStoreAccounts::signHash(const Address& address, const Hash& hash,
                                                     const std::optional<std::string>& passphrase) {
    const accounts::Account account{address, {}};
    // Finds the wallet by address. An unknown address yields the manager's error, which the test
    // shows as "no key for given address or file".
    auto wallet = manager_->find(account);
    if (!wallet) return wallet.error().error();
    // With a passphrase the key is decrypted for this signature. Without one the account must
    // already be unlocked, else the wallet reports that authentication is needed.
    auto sig = passphrase ? (*wallet)->signHashWithPassphrase(account, *passphrase, hash)
                          : (*wallet)->signHash(account, hash);
    if (!sig) return sig.error().error();
    return *sig;
}

Result<types::Transaction> KeyStoreAccounts::signTx(const Address& address,
                                                    const types::TxFields& tx,
                                                    const types::Signer& signer,
                                                    const std::optional<std::string>& passphrase) {
    const accounts::Account account{address, {}};
    auto wallet = manager_->find(account);
    if (!wallet) return wallet.error().error();
    auto signed_ = passphrase ? (*wallet)->signTxWithPassphrase(account, *passphrase, tx, signer)
                              : (*wallet)->signTx(account, tx, signer);
    if (!signed_) return signed_.error().error();
    return std::move(*signed_);
}

}  // namespace ethlib::api
