/*
 * Keeps a directory of key files as a cache of accounts, each with its own wallet, and holds the
 * decrypted keys of unlocked accounts. refresh scans the directory, reuses entries whose file stat
 * is unchanged, reads only the address of new or changed files, and reports Arrived and Dropped
 * events to subscribers by comparing wallet pointers between the old and new lists. Readers go
 * through maybeRefresh, which rescans at most once per reloadInterval; store writes a file
 * atomically and inserts its entry directly. refreshMu_ serialises scans and writes, cacheMu_
 * guards entries_ and lastScan_, and keysMu_ guards unlocked_, stop_ and the background thread
 * that expires timed unlocks and rescans while there are subscribers.
 */
#include "ethlib/accounts/key_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ethlib/base/hex.hpp"
#include "ethlib/crypto/random.hpp"
#include "log/root.hpp"

namespace ethlib::accounts {
namespace {

namespace log = brivane::log;
using Clock = std::chrono::steady_clock;

// Key files are a few hundred bytes; anything far larger is not one.
constexpr off_t kMaxKeyFileSize = 1 << 20;

std::string errnoText(int err) {
    return std::strerror(err);
}

std::string joinPath(const std::string& dir, std::string_view name) {
    // An empty dir gives the bare name, and a trailing slash is not doubled: ("keys/", "a") gives
    // "keys/a".
    if (dir.empty() || dir.back() == '/') return dir + std::string(name);
    return dir + "/" + std::string(name);
}

// mkdir -p with mode 0700 for every directory it creates.
Status makeDirectories(const std::string& dir) {
    if (dir.empty()) return Error("empty path");
    // Calls mkdir on each prefix that ends just before a '/', and then on the whole path. For
    // "/a/b" the prefixes are "/a" and "/a/b"; position 0 is never a cut point, so "/" itself is
    // never created.
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/') continue;
        const std::string prefix = dir.substr(0, pos);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return Error(errnoText(errno));
    }
    // EEXIST is accepted for every prefix, even one that is a file, so this final stat is what
    // confirms that the full path is a directory.
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return Error(errnoText(errno));
    if (!S_ISDIR(st.st_mode)) return Error("not a directory");
    return {};
}

Result<std::string> readSmallFile(const std::string& path) {
    // O_CLOEXEC keeps the descriptor from being inherited by programs started through exec.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error("open " + path + ": " + errnoText(errno));
    struct stat st;
    // A failed fstat and an oversized file both get the same "not a key file" error, before
    // anything is read.
    if (::fstat(fd, &st) != 0 || st.st_size > kMaxKeyFileSize) {
        ::close(fd);
        return Error("read " + path + ": not a key file");
    }
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal is retried rather than reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return Error("read " + path + ": " + errnoText(err));
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
        // Checked again while reading, because the file can grow after fstat; reading stops once
        // the text passes 1 MiB.
        if (text.size() > static_cast<size_t>(kMaxKeyFileSize)) {
            ::close(fd);
            return Error("read " + path + ": not a key file");
        }
    }
    ::close(fd);
    return text;
}

// Writes `text` to `path` through a temporary file in the same directory, created with mode
// 0600, flushed to disk and renamed into place.
Status writeFileAtomic(const std::string& dir, const std::string& path, std::string_view text) {
    // Eight random bytes give a 16-hex-digit suffix, so writers of the same name use different
    // temporaries. The leading dot makes refresh skip the temporary through skippedName.
    std::array<uint8_t, 8> r;
    if (Status st = crypto::randomBytes(r); !st) return st;
    const std::string tmp =
        joinPath(dir, "." + path.substr(path.rfind('/') + 1) + ".tmp-" + toHex(r, false));
    // O_EXCL refuses an existing file instead of reusing it, and mode 0600 makes the file private
    // from the moment it is created.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return Error("create " + tmp + ": " + errnoText(errno));
    // Saves errno before close and unlink can change it, and removes the partial temporary so that
    // no stray file is left behind.
    auto fail = [&](std::string what) {
        int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return Error(what + " " + tmp + ": " + errnoText(err));
    };
    size_t done = 0;
    // write may accept fewer bytes than asked, so the loop continues from `done` until the whole
    // text is written.
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("write");
        done += static_cast<size_t>(n);
    }
    // The data is flushed before the rename, so the final name never points at contents that have
    // not yet reached the disk.
    if (::fsync(fd) != 0) return fail("sync");
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return Error("close " + tmp + ": " + errnoText(err));
    }
    // rename replaces the target in one step only within one filesystem, which is why the
    // temporary is created in the same directory.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return Error("rename " + tmp + ": " + errnoText(err));
    }
    // Make the new name itself durable.
    if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

bool skippedName(std::string_view name) {
    // Hidden files (the writer's temporaries among them), names ending in '~' and README are never
    // read as keys.
    return name.empty() || name.front() == '.' || name.back() == '~' || name == "README";
}

// An entry is reused only when the nanosecond mtime, the size and the inode all match. A file
// replaced by rename has a different inode, so it is reread even when its size and mtime match.
bool sameStat(const struct stat& st, const std::timespec& mtime, off_t size, ino_t inode) {
    return st.st_mtim.tv_sec == mtime.tv_sec && st.st_mtim.tv_nsec == mtime.tv_nsec &&
           st.st_size == size && st.st_ino == inode;
}

// A key file's wallet: the one account of the file. Holds its store weakly; once the store is
// gone every operation fails.
class KeyStoreWallet final : public Wallet {
  public:
    KeyStoreWallet(Account account, std::weak_ptr<KeyStore> store)
        : account_(std::move(account)), store_(std::move(store)) {}

    URL url() const override { return account_.url; }
    std::string status() const override {
        auto ks = store_.lock();
        return ks && ks->isUnlocked(account_.address) ? "Unlocked" : "Locked";
    }
    // Key files need no opening or closing.
    Status open(std::string_view) override { return {}; }
    Status close() override { return {}; }
    std::vector<Account> accounts() const override { return {account_}; }
    bool contains(const Account& a) const override {
        // A query with an empty url matches on address alone; a query with a url must also match
        // this file's url.
        return a.address == account_.address && (a.url.empty() || a.url == account_.url);
    }
    // Key files have no derivation paths, so this call does nothing.
    void selfDerive(const DerivationPath&, std::shared_ptr<ChainStateReader>) override {}

    KeyResult<crypto::Signature> signHash(const Account& a, const Hash& hash) override {
        auto ks = checked(a);
        if (!ks) return ks.error();
        // Passes account_ rather than the caller's account, so the store always acts on this
        // wallet's own file.
        return (*ks)->signHash(account_, hash);
    }
    KeyResult<types::Transaction> signTx(const Account& a, const types::TxFields& tx,
                                         const types::Signer& signer) override {
        auto ks = checked(a);
        if (!ks) return ks.error();
        return (*ks)->signTx(account_, tx, signer);
    }
    KeyResult<crypto::Signature> signHashWithPassphrase(const Account& a,
                                                        std::string_view passphrase,
                                                        const Hash& hash) override {
        auto ks = checked(a);
        if (!ks) return ks.error();
        // account_ carries the full url, so decrypt finds this exact file even when the caller
        // gave only an address that several files share.
        return (*ks)->signHashWithPassphrase(account_, passphrase, hash);
    }
    KeyResult<types::Transaction> signTxWithPassphrase(const Account& a,
                                                       std::string_view passphrase,
                                                       const types::TxFields& tx,
                                                       const types::Signer& signer) override {
        auto ks = checked(a);
        if (!ks) return ks.error();
        return (*ks)->signTxWithPassphrase(account_, passphrase, tx, signer);
    }

  private:
    // Reports NoMatch for another wallet's account before touching the store. The locked
    // shared_ptr keeps the store alive for the rest of the call, and once the last owner has
    // released the store the result is "key store closed".
    KeyResult<std::shared_ptr<KeyStore>> checked(const Account& a) const {
        if (!contains(a)) return errNoMatch();
        auto ks = store_.lock();
        if (!ks) return errOther("key store closed");
        return ks;
    }

    const Account account_;
    const std::weak_ptr<KeyStore> store_;
};

}  // namespace

KeyStore::KeyStore(std::string dir, Options options) : dir_(std::move(dir)), options_(options) {}

Result<std::shared_ptr<KeyStore>> KeyStore::open(const std::string& dir, Options options) {
    // Trailing slashes are removed but a lone "/" is kept, so that paths built by joinPath have
    // the same form as the ones findCached compares.
    std::string clean = dir;
    while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
    if (Status st = makeDirectories(clean); !st)
        return Error("cannot create key store directory " + dir + ": " + st.error().text());
    // The store is owned by a shared pointer from the start: its wallets refer back to it.
    std::shared_ptr<KeyStore> ks(new KeyStore(std::move(clean), options));
    // The first scan fills the cache and sets lastScan_, so readers do not rescan until
    // reloadInterval has passed.
    ks->refresh();
    return ks;
}

KeyStore::~KeyStore() {
    {
        std::lock_guard lock(keysMu_);
        // stop_ is set under keysMu_ so that backgroundLoop, which checks it while holding that
        // lock, cannot miss it between its check and its wait.
        stop_ = true;
    }
    keysCv_.notify_all();
    // Releases a background rescan waiting on a subscriber's full queue.
    feed_.closeAll();
    // The thread captures `this`, so it must be joined before any member is destroyed.
    if (background_.joinable()) background_.join();
}

std::shared_ptr<Wallet> KeyStore::makeWallet(const Account& account) {
    // weak_from_this works because open makes a shared_ptr own the store. Wallets therefore do not
    // keep the store alive.
    return std::make_shared<KeyStoreWallet>(account, weak_from_this());
}

void KeyStore::refresh() {
    // refreshMu_ is held for the whole scan, while cacheMu_ is taken only to copy entries_ in and
    // out, so readers are not blocked by disk I/O.
    std::lock_guard refreshing(refreshMu_);

    std::vector<Entry> old;
    {
        std::lock_guard lock(cacheMu_);
        // A copy is taken so the old list can be compared after the cache is replaced. oldByPath
        // points into this copy and stays valid while `old` lives.
        old = entries_;
    }
    std::map<std::string, const Entry*> oldByPath;
    for (const auto& e : old) oldByPath.emplace(e.account.url.path, &e);

    std::vector<Entry> fresh;
    if (DIR* d = ::opendir(dir_.c_str())) {
        while (struct dirent* de = ::readdir(d)) {
            const std::string_view name = de->d_name;
            if (skippedName(name)) continue;
            const std::string path = joinPath(dir_, name);
            struct stat st;
            // Paths that have gone, fail stat or are not regular files are left out, so their old
            // wallets are reported as Dropped. stat follows symlinks, so a link to a regular file
            // is kept.
            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            auto prev = oldByPath.find(path);
            if (prev != oldByPath.end() &&
                sameStat(st, prev->second->mtime, prev->second->size, prev->second->inode)) {
                fresh.push_back(*prev->second);
                continue;
            }
            // Only the address is read here; the key is decrypted only when decrypt is called. A
            // file that fails is skipped, which also drops any earlier entry for that path.
            auto text = readSmallFile(path);
            Result<Address> address = text ? keyFileAddress(*text) : Result<Address>(text.error());
            if (!address) {
                log::debug("Failed to decode keystore key", "path", path, "err", address.error());
                continue;
            }
            Entry e;
            e.account = Account{*address, URL{std::string(kKeyStoreScheme), path}};
            e.mtime = st.st_mtim;
            e.size = st.st_size;
            e.inode = st.st_ino;
            // A rewritten file that still holds the same address is the same wallet.
            if (prev != oldByPath.end() && prev->second->account == e.account)
                e.wallet = prev->second->wallet;
            else
                e.wallet = makeWallet(e.account);
            fresh.push_back(std::move(e));
        }
        ::closedir(d);
    } else {
        log::debug("Failed to read keystore directory", "path", dir_, "err",
                   brivane::Error(errnoText(errno)));
    }
    // Sorted by url so that store can insert with lower_bound and wallets() returns a stable order
    // whatever order readdir gives.
    std::sort(fresh.begin(), fresh.end(),
              [](const Entry& a, const Entry& b) { return a.account.url < b.account.url; });

    std::vector<WalletEvent> events;
    // Compares wallet pointers: a file rewritten with the same address keeps its wallet and raises
    // no event, while a changed address yields one Dropped and one Arrived.
    auto present = [](const std::vector<Entry>& list, const Entry& e) {
        return std::any_of(list.begin(), list.end(),
                           [&](const Entry& x) { return x.wallet == e.wallet; });
    };
    for (const auto& e : old)
        if (!present(fresh, e)) events.push_back({e.wallet, WalletEvent::Kind::Dropped});
    for (const auto& e : fresh)
        if (!present(old, e)) events.push_back({e.wallet, WalletEvent::Kind::Arrived});

    {
        std::lock_guard lock(cacheMu_);
        entries_ = std::move(fresh);
        lastScan_ = Clock::now();
    }
    // Sent after cacheMu_ is released, so a subscriber that calls accounts() sees the new list.
    // refreshMu_ is still held, so the events of two scans never interleave.
    for (const auto& ev : events) feed_.send(ev);
}

void KeyStore::maybeRefresh() {
    {
        std::lock_guard lock(cacheMu_);
        // lastScan_ is empty only before the first scan. Two callers can both pass this check;
        // refreshMu_ makes their scans run one after the other.
        if (lastScan_ && Clock::now() - *lastScan_ < options_.reloadInterval) return;
    }
    refresh();
}

std::vector<Account> KeyStore::accounts() {
    maybeRefresh();
    std::lock_guard lock(cacheMu_);
    std::vector<Account> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.account);
    return out;
}

std::vector<std::shared_ptr<Wallet>> KeyStore::wallets() {
    maybeRefresh();
    std::lock_guard lock(cacheMu_);
    std::vector<std::shared_ptr<Wallet>> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.wallet);
    return out;
}

bool KeyStore::hasAddress(const Address& address) {
    maybeRefresh();
    std::lock_guard lock(cacheMu_);
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const Entry& e) { return e.account.address == address; });
}

KeyResult<Account> KeyStore::findCached(const Account& account) const {
    std::lock_guard lock(cacheMu_);
    // With a url path the lookup is by file: a relative path is taken inside dir_, and a zero
    // address in the query matches any address. Without a path the lookup is by address, and
    // several files with that address give Ambiguous, listing them all.
    if (!account.url.path.empty()) {
        if (!account.url.scheme.empty() && account.url.scheme != kKeyStoreScheme)
            return errNoMatch();
        const std::string path =
            account.url.path.front() == '/' ? account.url.path : joinPath(dir_, account.url.path);
        for (const auto& e : entries_)
            if (e.account.url.path == path &&
                (account.address.isZero() || account.address == e.account.address))
                return e.account;
        return errNoMatch();
    }
    std::vector<Account> matches;
    for (const auto& e : entries_)
        if (e.account.address == account.address) matches.push_back(e.account);
    if (matches.empty()) return errNoMatch();
    if (matches.size() == 1) return matches.front();
    return errAmbiguous(account.address, std::move(matches));
}

KeyResult<Account> KeyStore::find(const Account& account) {
    maybeRefresh();
    auto found = findCached(account);
    // Only NoMatch forces a rescan; a match or Ambiguous is returned as it is.
    if (found.ok() || found.code() != KeyErrc::NoMatch) return found;
    // The file may have arrived since the last scan.
    refresh();
    return findCached(account);
}

KeyResult<KeyStore::Decrypted> KeyStore::decrypt(const Account& account,
                                                 std::string_view passphrase) {
    auto found = find(account);
    if (!found) return found.error();
    auto text = readSmallFile(found->url.path);
    if (!text) return errOther(text.error().text());
    auto key = decryptKey(*text, passphrase);
    if (!key) return key.error();
    // The cache can be stale, or the file may have been rewritten with another key, so the address
    // decrypted from the file must equal the cached one.
    if (key->address != found->address)
        return errOther("key content mismatch: have account " + toHex(key->address.view(), false) +
                        ", want " + toHex(found->address.view(), false));
    return Decrypted{*found, *key};
}

Result<Account> KeyStore::store(const Key& key, std::string_view passphrase) {
    // Encrypts before refreshMu_ is taken, so the slow scrypt derivation does not hold up scans.
    auto text = encryptKey(key, passphrase, options_.scrypt);
    if (!text) return text.error();
    const std::string path =
        joinPath(dir_, keyFileName(std::chrono::system_clock::now(), key.address));
    // Held across the write: a background rescan must not find the new file before it is in the
    // cache, or the arrival would be reported twice (once by the scan, once here).
    std::lock_guard refreshing(refreshMu_);
    if (Status st = writeFileAtomic(dir_, path, *text); !st) return st.error();

    Entry e;
    e.account = Account{key.address, URL{std::string(kKeyStoreScheme), path}};
    struct stat st;
    // If stat fails, the entry keeps empty stat fields. The next scan then rereads the file but
    // keeps this wallet, because the account is the same.
    if (::stat(path.c_str(), &st) == 0) {
        e.mtime = st.st_mtim;
        e.size = st.st_size;
        e.inode = st.st_ino;
    }
    e.wallet = makeWallet(e.account);
    {
        std::lock_guard lock(cacheMu_);
        // lower_bound on the url keeps entries_ in the same order that refresh sorts it.
        auto at = std::lower_bound(
            entries_.begin(), entries_.end(), e,
            [](const Entry& a, const Entry& b) { return a.account.url < b.account.url; });
        entries_.insert(at, e);
    }
    feed_.send({e.wallet, WalletEvent::Kind::Arrived});
    return e.account;
}

Result<Account> KeyStore::newAccount(std::string_view passphrase) {
    auto key = generateKey();
    if (!key) return key.error();
    return store(*key, passphrase);
}

Result<Account> KeyStore::importKey(const crypto::SecretKey& secret, std::string_view passphrase) {
    auto key = keyFromSecret(secret);
    if (!key) return key.error();
    // Rejects an address already in the cache; newAccount makes no such check because its secret
    // is freshly generated.
    if (hasAddress(key->address)) return Error("account already exists");
    return store(*key, passphrase);
}

KeyStatus KeyStore::unlock(const Account& account, std::string_view passphrase) {
    return timedUnlock(account, passphrase, std::chrono::milliseconds(0));
}

KeyStatus KeyStore::timedUnlock(const Account& account, std::string_view passphrase,
                                std::chrono::milliseconds timeout) {
    // Decrypting before keysMu_ is taken keeps the slow key derivation outside that lock.
    auto decrypted = decrypt(account, passphrase);
    if (!decrypted) return decrypted.error();
    const Address address = decrypted->account.address;
    std::lock_guard lock(keysMu_);
    auto it = unlocked_.find(address);
    // An unlock without a deadline is kept as it is, so a later timed unlock cannot shorten it. An
    // existing timed unlock is replaced, so the new timeout counts from now.
    if (it != unlocked_.end() && !it->second.deadline) return {};
    Unlocked u{decrypted->key, std::nullopt};
    // A timeout of zero or less means no deadline. unlock passes 0, so its key stays until lock()
    // is called or the store is destroyed.
    if (timeout.count() > 0) u.deadline = Clock::now() + timeout;
    const bool timed = u.deadline.has_value();
    unlocked_.insert_or_assign(address, std::move(u));
    // Only timed unlocks need the background thread. The notify makes a waiting loop recompute its
    // wake time with the new deadline.
    if (timed) {
        startBackground();
        keysCv_.notify_all();
    }
    return {};
}

void KeyStore::lock(const Address& address) {
    std::lock_guard lock(keysMu_);
    // Erasing destroys the stored Key, and Key wipes its secret when it is destroyed.
    unlocked_.erase(address);
}

bool KeyStore::isUnlocked(const Address& address) {
    std::lock_guard lock(keysMu_);
    auto it = unlocked_.find(address);
    // An entry past its deadline that has not yet been swept counts as locked.
    return it != unlocked_.end() && (!it->second.deadline || Clock::now() < *it->second.deadline);
}

KeyResult<crypto::Signature> KeyStore::signHash(const Account& account, const Hash& hash) {
    std::lock_guard lock(keysMu_);
    auto it = unlocked_.find(account.address);
    if (it == unlocked_.end()) return errLocked();
    // An expired entry found here is removed at once instead of waiting for the background sweep.
    if (it->second.deadline && Clock::now() >= *it->second.deadline) {
        unlocked_.erase(it);
        return errLocked();
    }
    // Signing runs under keysMu_, so lock() or the sweep cannot wipe the key while it is in use.
    auto sig = crypto::sign(hash, it->second.key.secret);
    if (!sig) return errOther(sig.error().text());
    return *sig;
}

KeyResult<types::Transaction> KeyStore::signTx(const Account& account, const types::TxFields& tx,
                                               const types::Signer& signer) {
    std::lock_guard lock(keysMu_);
    auto it = unlocked_.find(account.address);
    if (it == unlocked_.end()) return errLocked();
    if (it->second.deadline && Clock::now() >= *it->second.deadline) {
        unlocked_.erase(it);
        return errLocked();
    }
    auto signedTx = signer.sign(tx, it->second.key.secret);
    if (!signedTx) return errOther(signedTx.error().text());
    return std::move(*signedTx);
}

KeyResult<crypto::Signature> KeyStore::signHashWithPassphrase(const Account& account,
                                                              std::string_view passphrase,
                                                              const Hash& hash) {
    // unlocked_ is left untouched; the decrypted key lives only until this call returns.
    auto decrypted = decrypt(account, passphrase);
    if (!decrypted) return decrypted.error();
    auto sig = crypto::sign(hash, decrypted->key.secret);
    if (!sig) return errOther(sig.error().text());
    return *sig;
}

KeyResult<types::Transaction> KeyStore::signTxWithPassphrase(const Account& account,
                                                             std::string_view passphrase,
                                                             const types::TxFields& tx,
                                                             const types::Signer& signer) {
    auto decrypted = decrypt(account, passphrase);
    if (!decrypted) return decrypted.error();
    auto signedTx = signer.sign(tx, decrypted->key.secret);
    if (!signedTx) return errOther(signedTx.error().text());
    return std::move(*signedTx);
}

std::shared_ptr<Subscription> KeyStore::subscribe(std::shared_ptr<WalletEventQueue> queue) {
    // Subscribing starts the background thread, so the directory is polled every watchInterval
    // while there are subscribers. The notify wakes a loop that is waiting with no deadline, so it
    // sees the new subscriber.
    auto sub = feed_.subscribe(std::move(queue));
    {
        std::lock_guard lock(keysMu_);
        startBackground();
    }
    keysCv_.notify_all();
    return sub;
}

void KeyStore::startBackground() {
    // Both callers hold keysMu_. The thread is started at most once, never after destruction has
    // begun, and it then runs until the destructor stops it.
    if (!background_.joinable() && !stop_) background_ = std::thread([this] { backgroundLoop(); });
}

void KeyStore::backgroundLoop() {
    // keysMu_ is held throughout the loop, except while waiting and during refresh.
    std::unique_lock lock(keysMu_);
    Clock::time_point nextScan = Clock::now() + options_.watchInterval;
    while (!stop_) {
        const Clock::time_point now = Clock::now();
        std::optional<Clock::time_point> wake;
        // Expired entries are erased, and wake becomes the earliest remaining deadline.
        for (auto it = unlocked_.begin(); it != unlocked_.end();) {
            const auto& deadline = it->second.deadline;
            if (deadline && *deadline <= now) {
                it = unlocked_.erase(it);  // wipes the key
                continue;
            }
            if (deadline && (!wake || *deadline < *wake)) wake = *deadline;
            ++it;
        }
        // Once the last subscriber leaves, scanning stops, and only deadlines wake the loop.
        if (feed_.subscribers() > 0) {
            if (now >= nextScan) {
                // refresh takes refreshMu_ and cacheMu_ and sends events. keysMu_ is released
                // first so that signing, and wallets' status() through isUnlocked, are not blocked
                // for the length of a scan.
                lock.unlock();
                refresh();
                lock.lock();
                nextScan = Clock::now() + options_.watchInterval;
                // Loops back to sweep again, because time passed during the scan.
                continue;
            }
            // The loop sleeps until the earlier of the next scan and the nearest deadline. For
            // example, with a scan due at t+2s and an unlock ending at t+5s it wakes at t+2s,
            // scans, and then picks the earlier of the two again.
            if (!wake || nextScan < *wake) wake = nextScan;
        }
        // With no deadline and no subscribers, the loop waits until timedUnlock, subscribe or the
        // destructor notifies it.
        if (wake)
            keysCv_.wait_until(lock, *wake);
        else
            keysCv_.wait(lock);
    }
}

}  // namespace ethlib::accounts
