#pragma once
// Wallets and the backends that hold them.
//
// A wallet holds one or more accounts and signs with their keys. The key store (key_store.hpp)
// is a backend whose wallets are its key files, one account each; hardware wallets would be
// other backends. A backend announces wallets that appear and go away as `WalletEvent`s to its
// subscribers (wallet_event.hpp); the account manager (manager.hpp) gathers the backends.
//
// Implementations are safe to call from any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ethlib/accounts/account.hpp"
#include "ethlib/base/uint256.hpp"
#include "ethlib/crypto/secp256k1.hpp"
#include "ethlib/types/signer.hpp"
#include "ethlib/types/transaction.hpp"

namespace ethlib::accounts {

class Subscription;
class WalletEventQueue;

// A hierarchical deterministic derivation path (BIP-32): each element an index, hardened ones
// with the top bit set.
using DerivationPath = std::vector<uint32_t>;

inline constexpr uint32_t kHardened = 0x80000000u;
// m/44'/60'/0'/0: the base path under which Ethereum accounts are derived (BIP-44, coin 60).
inline const DerivationPath kDefaultBaseDerivationPath = {kHardened + 44, kHardened + 60,
                                                          kHardened + 0, 0};

// "m/44'/60'/0'/0".
std::string derivationPathText(const DerivationPath& path);

// What a wallet that derives accounts needs to know about the chain to find the used ones.
class ChainStateReader {
  public:
    virtual ~ChainStateReader() = default;
    virtual Result<uint256> balanceAt(const Address& address) = 0;
    virtual Result<uint64_t> nonceAt(const Address& address) = 0;
};

class Wallet {
  public:
    virtual ~Wallet() = default;

    virtual URL url() const = 0;
    // A short human-readable state ("Unlocked", "Locked", ...).
    virtual std::string status() const = 0;
    // Opens the wallet for use; `passphrase` only for wallets that need one.
    virtual Status open(std::string_view passphrase) = 0;
    virtual Status close() = 0;

    virtual std::vector<Account> accounts() const = 0;
    virtual bool contains(const Account& account) const = 0;

    // Starts discovering used accounts under `base`, checking them against the chain through
    // `reader`. A no-op for wallets that do not derive keys.
    virtual void selfDerive(const DerivationPath& base,
                            std::shared_ptr<ChainStateReader> reader) = 0;

    // Signing with a key the wallet already holds open (KeyErrc::Locked when it does not).
    virtual KeyResult<crypto::Signature> signHash(const Account& account, const Hash& hash) = 0;
    virtual KeyResult<types::Transaction> signTx(const Account& account, const types::TxFields& tx,
                                                 const types::Signer& signer) = 0;
    // Signing with a key opened by `passphrase` for this one signature.
    virtual KeyResult<crypto::Signature> signHashWithPassphrase(const Account& account,
                                                                std::string_view passphrase,
                                                                const Hash& hash) = 0;
    virtual KeyResult<types::Transaction> signTxWithPassphrase(const Account& account,
                                                               std::string_view passphrase,
                                                               const types::TxFields& tx,
                                                               const types::Signer& signer) = 0;
};

class Backend {
  public:
    virtual ~Backend() = default;
    // The backend's wallets, ordered by URL.
    virtual std::vector<std::shared_ptr<Wallet>> wallets() = 0;
    // Delivers the backend's wallet events into `queue` until the subscription is cancelled.
    virtual std::shared_ptr<Subscription> subscribe(std::shared_ptr<WalletEventQueue> queue) = 0;
};

}  // namespace ethlib::accounts
