#pragma once
// The account manager: the node's wallet backends gathered in one place. It lists every wallet
// of every backend, finds the wallet that holds an account, and subscribes event queues to all
// backends at once.
//
// The backends are fixed when the manager is made. Thread-safe.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ethlib/accounts/key_store.hpp"
#include "ethlib/accounts/wallet.hpp"
#include "ethlib/accounts/wallet_event.hpp"

namespace ethlib::accounts {

class Manager {
  public:
    explicit Manager(std::vector<std::shared_ptr<Backend>> backends);

    const std::vector<std::shared_ptr<Backend>>& backends() const { return backends_; }
    // The backends of one kind, in order (for example the key stores).
    template <class B>
    std::vector<std::shared_ptr<B>> backendsOf() const {
        std::vector<std::shared_ptr<B>> out;
        for (const auto& b : backends_)
            if (auto p = std::dynamic_pointer_cast<B>(b)) out.push_back(std::move(p));
        return out;
    }

    // Every wallet, ordered by URL.
    std::vector<std::shared_ptr<Wallet>> wallets() const;
    // The wallet with this URL text. Error "unknown wallet".
    Result<std::shared_ptr<Wallet>> wallet(std::string_view url) const;
    // The wallet that holds the account. KeyErrc::NoMatch when none does.
    KeyResult<std::shared_ptr<Wallet>> find(const Account& account) const;

    // Delivers the events of every backend into `queue`. Cancelling the subscription closes the
    // queue.
    std::shared_ptr<Subscription> subscribe(const std::shared_ptr<WalletEventQueue>& queue);

  private:
    const std::vector<std::shared_ptr<Backend>> backends_;
};

// What the node needs to set up its accounts.
struct AccountManagerConfig {
    // The key store directory; empty: a fresh temporary directory, for a node without a data
    // directory.
    std::string keyStoreDir;
    // No monitoring of USB hardware wallets.
    bool noUSB = false;
    KeyStore::Options keyStore;
};

struct AccountManagerSetup {
    std::shared_ptr<Manager> manager;
    std::shared_ptr<KeyStore> keyStore;
    std::string keyStoreDir;
    bool ephemeral = false;  // the directory is temporary and the node should remove it
};

// The account manager of a node: the key store over the configured directory (created 0700),
// and the USB hardware wallet hubs unless `noUSB`. A hub that cannot start is left out with the
// warning "Failed to start Ledger hub, disabling: <reason>"; this build has no USB support, so
// that is what happens. Errors: the key store's.
Result<AccountManagerSetup> makeAccountManager(const AccountManagerConfig& config);

}  // namespace ethlib::accounts
