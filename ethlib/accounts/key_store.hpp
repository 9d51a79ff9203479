#pragma once
// The key store: a directory of key files (key_file.hpp), one account each, and the keys that
// are unlocked in memory for signing without a passphrase.
//
//   auto ks = KeyStore::open(dir);                  // creates the directory 0700 when missing
//   auto acc = (*ks)->newAccount(passphrase);       // writes UTC--<time>--<address>, 0600
//   (*ks)->unlock(*acc, passphrase);                // the key stays in memory until lock()
//   auto sig = (*ks)->signHash(*acc, hash);
//
// The account list is a cache of the directory. Reads rescan it when the last scan is older
// than `reloadInterval`, and while anyone subscribes to the store's wallet events a background
// thread rescans every `watchInterval`, so key files that other programs add or remove show up
// as wallets arriving and dropping. Accounts are ordered by their file's path; files whose name
// starts with "." or ends with "~", and files that are not key files, are skipped.
//
// Passphrases are never kept, and keys never leave memory unencrypted: decrypted keys live
// only while a call needs them or, once unlocked, in the unlocked set, and are wiped when they
// leave it. New key files are written to a temporary file with mode 0600 that is renamed into
// place, so a key file is never seen half-written.
//
// Every member is safe to call from any thread. Lock order: refreshMu_, then cacheMu_; keysMu_
// is never held together with either. No lock is held while events are delivered except
// refreshMu_ (events of one store keep their order).

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ethlib/accounts/account.hpp"
#include "ethlib/accounts/key_file.hpp"
#include "ethlib/accounts/wallet.hpp"
#include "ethlib/accounts/wallet_event.hpp"

namespace ethlib::accounts {

class KeyStore final : public Backend, public std::enable_shared_from_this<KeyStore> {
  public:
    struct Options {
        ScryptParams scrypt = kStandardScrypt;  // the cost of new key files
        std::chrono::milliseconds reloadInterval{2000};
        std::chrono::milliseconds watchInterval{2000};
    };

    // Opens the store over `dir`, creating it and any missing parent with mode 0700. Errors
    // name the directory: "cannot create key store directory <dir>: <reason>".
    static Result<std::shared_ptr<KeyStore>> open(const std::string& dir, Options options);
    static Result<std::shared_ptr<KeyStore>> open(const std::string& dir) {
        return open(dir, Options{});
    }

    ~KeyStore() override;
    KeyStore(const KeyStore&) = delete;
    KeyStore& operator=(const KeyStore&) = delete;

    const std::string& dir() const { return dir_; }

    std::vector<Account> accounts();
    bool hasAddress(const Address& address);
    // The stored account an account refers to: by URL when it has one (a relative path is taken
    // inside the directory), else by address. KeyErrc::NoMatch, or KeyErrc::Ambiguous when
    // several files hold the address.
    KeyResult<Account> find(const Account& account);

    // A new random key, stored under `passphrase`.
    Result<Account> newAccount(std::string_view passphrase);
    // Stores a given key under `passphrase`. Error "account already exists" when a key file
    // holds its address.
    Result<Account> importKey(const crypto::SecretKey& secret, std::string_view passphrase);

    // Decrypts the account's key and keeps it unlocked until lock().
    KeyStatus unlock(const Account& account, std::string_view passphrase);
    // As unlock(), locking again after `timeout` (zero: until lock()). An account already
    // unlocked without a time limit stays so; one unlocked with a limit gets the new one.
    KeyStatus timedUnlock(const Account& account, std::string_view passphrase,
                          std::chrono::milliseconds timeout);
    // Drops the unlocked key of the address, if any.
    void lock(const Address& address);
    bool isUnlocked(const Address& address);

    // Signing with an unlocked key (KeyErrc::Locked otherwise).
    KeyResult<crypto::Signature> signHash(const Account& account, const Hash& hash);
    KeyResult<types::Transaction> signTx(const Account& account, const types::TxFields& tx,
                                         const types::Signer& signer);
    // Signing with the key that `passphrase` opens, for this one signature.
    KeyResult<crypto::Signature> signHashWithPassphrase(const Account& account,
                                                        std::string_view passphrase,
                                                        const Hash& hash);
    KeyResult<types::Transaction> signTxWithPassphrase(const Account& account,
                                                       std::string_view passphrase,
                                                       const types::TxFields& tx,
                                                       const types::Signer& signer);

    // Rescans the directory now, sending the events of what changed.
    void refresh();

    // Backend: one wallet per key file.
    std::vector<std::shared_ptr<Wallet>> wallets() override;
    std::shared_ptr<Subscription> subscribe(std::shared_ptr<WalletEventQueue> queue) override;

  private:
    struct Entry {
        Account account;
        std::timespec mtime{};
        off_t size = 0;
        ino_t inode = 0;
        std::shared_ptr<Wallet> wallet;
    };
    struct Unlocked {
        Key key;
        std::optional<std::chrono::steady_clock::time_point> deadline;  // none: until lock()
    };
    struct Decrypted {
        Account account;
        Key key;
    };

    KeyStore(std::string dir, Options options);

    void maybeRefresh();
    KeyResult<Account> findCached(const Account& account) const;
    KeyResult<Decrypted> decrypt(const Account& account, std::string_view passphrase);
    Result<Account> store(const Key& key, std::string_view passphrase);
    std::shared_ptr<Wallet> makeWallet(const Account& account);
    void startBackground();  // with keysMu_ held
    void backgroundLoop();

    const std::string dir_;
    const Options options_;

    std::mutex refreshMu_;        // serialises rescans and additions with their events
    mutable std::mutex cacheMu_;  // guards entries_ and lastScan_
    std::vector<Entry> entries_;  // ordered by URL
    std::optional<std::chrono::steady_clock::time_point> lastScan_;

    std::mutex keysMu_;  // guards unlocked_, stop_ and background_
    std::condition_variable keysCv_;
    std::map<Address, Unlocked> unlocked_;
    bool stop_ = false;
    std::thread background_;  // expires timed unlocks and watches the directory

    WalletFeed feed_;
};

}  // namespace ethlib::accounts
