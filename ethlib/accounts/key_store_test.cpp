// The key store over a real temporary directory: files and their permissions, the account cache,
// unlocking, signing, ambiguous addresses and wallet events.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "ethlib/accounts/key_store.hpp"
#include "ethlib/base/hex.hpp"
#include "ethlib/base/keccak.hpp"

namespace ethlib::accounts {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The scrypt cost of every test store's new key files: n is 1024 here, against the 262144 of the
// default checked at the end of this file, so creating and opening keys does far less work.
constexpr ScryptParams kTestScrypt{1024, 8, 1};

// Options shared by the tests. A zero reloadInterval makes every read rescan the directory, so
// files written or removed by hand are seen without calling refresh(). A 20 ms watchInterval lets
// the background watcher report outside changes soon after someone subscribes.
KeyStore::Options testOptions() {
    KeyStore::Options o;
    o.scrypt = kTestScrypt;
    o.reloadInterval = 0ms;  // every read sees the directory as it is
    o.watchInterval = 20ms;
    return o;
}

// A fresh directory per test, removed with everything in it when the test ends. The error_code
// overload of remove_all keeps the destructor from throwing when removal fails.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "keystore-test-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in the buffer in place, so afterwards pattern holds the
        // created path. A failure only marks the test as failed, and the test goes on with the
        // unchanged pattern.
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    // Joins a name under the directory with a plain slash, so tmp / "a/b/keystore" gives a nested
    // path as a string.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// Masks with 07777 to drop the file-type bits, so the result compares directly with 0700 or 0600.
unsigned mode(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Lists only the top level, sorted, so tests can count what a store left behind whatever order the
// directory yields.
std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Opens a store and fails the test with the error text when that is impossible. It then returns
// null, so callers that ASSERT on the result stop there.
std::shared_ptr<KeyStore> openStore(const std::string& dir,
                                    KeyStore::Options options = testOptions()) {
    auto ks = KeyStore::open(dir, options);
    EXPECT_TRUE(ks.ok()) << ks.error().text();
    return ks.ok() ? *ks : nullptr;
}

// A fixed key and the address it belongs to. Tests use them to check imported accounts, recovered
// signers and transaction senders.
const crypto::SecretKey kSecret =
    *crypto::SecretKey::fromHex("7a25969b6df2f315f2043eb0f401fbfeb10f706daca2550f2252c6a893e915ba");
const Address kAddress = *Address::fromHex("0x008aeeda4d805471df9b2a5b0f38a0c3bcba786b");

TEST(KeyStore, CreatesItsDirectoryPrivate) {
    TempDir tmp;
    // Two missing parents lie under the temporary directory. The test shows that open() creates
    // the whole chain and that the intermediate directory also gets mode 0700.
    const std::string dir = tmp / "a/b/keystore";
    auto ks = openStore(dir);
    ASSERT_TRUE(ks);
    EXPECT_EQ(mode(dir), 0700u);
    EXPECT_EQ(mode(tmp / "a"), 0700u);
    EXPECT_TRUE(ks->accounts().empty());

    // An existing file in the way is an error naming the directory.
    writeFile(tmp / "file", "x");
    // A regular file where the directory should be must make open() fail. The expected error text
    // is the prefix plus the system's reason.
    auto bad = KeyStore::open(tmp / "file", testOptions());
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text(),
              "cannot create key store directory " + (tmp / "file") + ": not a directory");
}

TEST(KeyStore, NewAccountWritesOnePrivateKeyFile) {
    TempDir tmp;
    auto ks = openStore(tmp.path());
    // With umask 0, any permission bit the store left unrestricted would appear in the file's
    // mode. The 0600 check below therefore shows that the store sets the mode itself. The old
    // umask is restored at once.
    const ::mode_t old = ::umask(0);  // the file's mode must not depend on the umask
    auto acc = ks->newAccount("pass");
    ::umask(old);
    ASSERT_TRUE(acc.ok()) << acc.error().text();

    // Exactly one file (no temporary left), named after the time and the address.
    const auto files = names(tmp.path());
    ASSERT_EQ(files.size(), 1u);
    // The name is UTC--, a timestamp whose time uses dashes and has nine fractional digits, a Z,
    // then the account's address in hex.
    EXPECT_TRUE(std::regex_match(
        files[0], std::regex("UTC--\\d{4}-\\d{2}-\\d{2}T\\d{2}-\\d{2}-\\d{2}\\.\\d{9}Z--" +
                             toHex(acc->address.view(), false))))
        << files[0];
    EXPECT_EQ(mode(tmp / files[0]), 0600u);
    // The URL's scheme is "keystore" and its path is the file's full path. text() joins the two
    // with "://".
    EXPECT_EQ(acc->url, (URL{"keystore", tmp / files[0]}));
    EXPECT_EQ(acc->url.text(), "keystore://" + (tmp / files[0]));

    EXPECT_EQ(ks->accounts(), std::vector<Account>{*acc});
    EXPECT_TRUE(ks->hasAddress(acc->address));

    // A second store over the same directory finds it, and its passphrase opens it.
    auto other = openStore(tmp.path());
    EXPECT_EQ(other->accounts(), std::vector<Account>{*acc});
    EXPECT_TRUE(other->unlock(*acc, "pass").ok());
}

TEST(KeyStore, ImportedKeyIsStoredEncrypted) {
    TempDir tmp;
    auto ks = openStore(tmp.path());
    auto acc = ks->importKey(kSecret, "pw");
    ASSERT_TRUE(acc.ok());
    EXPECT_EQ(acc->address, kAddress);
    // Neither the hex secret nor the passphrase may appear in the file text.
    const std::string text = readFile(acc->url.path);
    EXPECT_EQ(text.find(toHex(kSecret.view(), false)), std::string::npos);
    EXPECT_EQ(text.find("pw"), std::string::npos);

    // The duplicate check goes by address, so a second import of the same key fails even under
    // another passphrase.
    auto again = ks->importKey(kSecret, "other");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().text(), "account already exists");
}

TEST(KeyStore, UnlockSignAndLock) {
    TempDir tmp;
    auto ks = openStore(tmp.path());
    auto acc = ks->importKey(kSecret, "pw");
    ASSERT_TRUE(acc.ok());
    const Hash hash = keccak256(toBytes("message"));

    auto locked = ks->signHash(*acc, hash);
    ASSERT_FALSE(locked.ok());
    EXPECT_EQ(locked.code(), KeyErrc::Locked);
    EXPECT_EQ(locked.error().message, "authentication needed: password or unlock");

    // A wrong passphrase is KeyErrc::Decrypt and leaves nothing unlocked.
    auto wrong = ks->unlock(*acc, "wrong");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.code(), KeyErrc::Decrypt);
    EXPECT_EQ(wrong.error().message, "could not decrypt key with given passphrase");
    EXPECT_FALSE(ks->isUnlocked(kAddress));

    // Unlocking by address alone finds the file.
    ASSERT_TRUE(ks->unlock(Account{kAddress, {}}, "pw").ok());
    EXPECT_TRUE(ks->isUnlocked(kAddress));
    auto sig = ks->signHash(Account{kAddress, {}}, hash);
    ASSERT_TRUE(sig.ok());
    // Recovering the signer from the hash and signature proves that the stored key did the
    // signing.
    auto signer = crypto::recoverAddress(hash, *sig);
    ASSERT_TRUE(signer.ok());
    EXPECT_EQ(*signer, kAddress);

    types::TxFields fields;
    fields.nonce = 3;
    fields.gasPrice = 1;
    fields.gas = 21000;
    fields.to = Address();
    fields.value = 7;
    // An EIP-155 signer for chain 1. The sender it recovers must be the key's address.
    const auto eip155 = types::Signer::eip155(1);
    auto tx = ks->signTx(*acc, fields, eip155);
    ASSERT_TRUE(tx.ok());
    auto sender = eip155.sender(*tx);
    ASSERT_TRUE(sender.ok());
    EXPECT_EQ(*sender, kAddress);

    ks->lock(kAddress);
    EXPECT_FALSE(ks->isUnlocked(kAddress));
    EXPECT_EQ(ks->signHash(*acc, hash).code(), KeyErrc::Locked);
    EXPECT_EQ(ks->signTx(*acc, fields, eip155).code(), KeyErrc::Locked);

    // With a passphrase, signing needs no unlock and leaves the account locked.
    EXPECT_EQ(ks->signHashWithPassphrase(*acc, "wrong", hash).code(), KeyErrc::Decrypt);
    auto once = ks->signTxWithPassphrase(*acc, "pw", fields, eip155);
    ASSERT_TRUE(once.ok());
    EXPECT_EQ(*eip155.sender(*once), kAddress);
    EXPECT_FALSE(ks->isUnlocked(kAddress));

    // A default-constructed Address matches no stored file, so the result is NoMatch rather than a
    // decryption error.
    auto unknown = ks->unlock(Account{Address(), {}}, "pw");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.code(), KeyErrc::NoMatch);
    EXPECT_EQ(unknown.error().message, "no key for given address or file");
}

// Polls every 5 ms until the limit, then checks once more, so a condition that becomes true right
// at the deadline still counts.
bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return cond();
}

TEST(KeyStore, TimedUnlockExpires) {
    TempDir tmp;
    auto ks = openStore(tmp.path());
    auto acc = ks->importKey(kSecret, "pw");
    ASSERT_TRUE(acc.ok());
    // The unlock is dropped by the background thread once 50 ms have passed. waitUntil allows for
    // its scheduling instead of sleeping a fixed time.
    ASSERT_TRUE(ks->timedUnlock(*acc, "pw", 50ms).ok());
    EXPECT_TRUE(waitUntil([&] { return !ks->isUnlocked(kAddress); }));
    EXPECT_EQ(ks->signHash(*acc, Hash()).code(), KeyErrc::Locked);

    // A timed unlock does not shorten one without a limit. A second account unlocked for the
    // same time afterwards shows when that time is over.
    auto witness = ks->newAccount("w");
    ASSERT_TRUE(witness.ok());
    // acc is unlocked with no limit, then timed for 20 ms. The witness is timed for 20 ms after
    // that, so once the witness is locked, acc's 20 ms are surely over too. acc still being
    // unlocked then proves that the timed call kept the unlimited unlock.
    ASSERT_TRUE(ks->unlock(*acc, "pw").ok());
    ASSERT_TRUE(ks->timedUnlock(*acc, "pw", 20ms).ok());
    ASSERT_TRUE(ks->timedUnlock(*witness, "w", 20ms).ok());
    ASSERT_TRUE(waitUntil([&] { return !ks->isUnlocked(witness->address); }));
    EXPECT_TRUE(ks->isUnlocked(kAddress));
    EXPECT_TRUE(ks->signHash(*acc, Hash()).ok());
}

TEST(KeyStore, TwoFilesForOneAddressAreAmbiguous) {
    TempDir tmp;
    auto ks = openStore(tmp.path());
    auto first = ks->importKey(kSecret, "one");
    ASSERT_TRUE(first.ok());
    // The same key under another passphrase, copied in by hand under a later name.
    auto other = openStore(tmp / "elsewhere");
    auto copy = other->importKey(kSecret, "two");
    ASSERT_TRUE(copy.ok());
    // This name sorts after the first file's "UTC--<time>" name, so in the ordered list of matches
    // the imported file comes first and the copy second.
    const std::string second = tmp / "UTC--9999-zz";
    fs::copy_file(copy->url.path, second);
    fs::remove_all(tmp / "elsewhere");

    // By address alone the lookup fails as Ambiguous before any decryption, even though "two"
    // opens the second file. The error carries the address and both matches in path order.
    auto r = ks->unlock(Account{kAddress, {}}, "two");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.code(), KeyErrc::Ambiguous);
    EXPECT_EQ(r.error().address, kAddress);
    ASSERT_EQ(r.error().matches.size(), 2u);
    EXPECT_EQ(r.error().matches[0], *first);
    EXPECT_EQ(r.error().matches[1].url.path, second);
    EXPECT_EQ(r.error().message,
              "multiple keys match address (" + first->url.text() + ", keystore://" + second + ")");

    // By URL each file is its own account; a relative path is taken inside the directory.
    EXPECT_EQ(ks->unlock(r.error().matches[0], "two").code(), KeyErrc::Decrypt);
    EXPECT_TRUE(ks->unlock(r.error().matches[1], "two").ok());
    // Because a URL is given, the default Address is not used for the lookup. An empty scheme with
    // a relative path resolves inside the store's directory.
    auto byName = ks->find(Account{Address(), URL{"", "UTC--9999-zz"}});
    ASSERT_TRUE(byName.ok());
    EXPECT_EQ(byName->url.path, second);
}

TEST(KeyStore, SkipsWhatIsNotAKeyFile) {
    TempDir tmp;
    auto ks = openStore(tmp.path());
    auto acc = ks->importKey(kSecret, "pw");
    ASSERT_TRUE(acc.ok());
    const std::string text = readFile(acc->url.path);
    // Copies of a valid key file under a hidden name, a "~" name, the name README and after 2 <<
    // 20 = 2,097,152 leading spaces, plus invalid JSON, JSON without an address and a
    // subdirectory. None of them may add an account.
    writeFile(tmp / ".hidden", text);
    writeFile(tmp / "backup~", text);
    writeFile(tmp / "README", text);
    writeFile(tmp / "garbage", "{not json");
    writeFile(tmp / "noaddress", R"({"version":3})");
    writeFile(tmp / "huge", std::string(2 << 20, ' ') + text);
    fs::create_directory(tmp / "subdir");
    EXPECT_EQ(ks->accounts(), std::vector<Account>{*acc});
}

TEST(KeyStore, FileWhoseAddressLies) {
    TempDir tmp;
    auto ks = openStore(tmp.path());
    auto acc = ks->importKey(kSecret, "pw");
    ASSERT_TRUE(acc.ok());
    std::string text = readFile(acc->url.path);
    const std::string real = toHex(kAddress.view(), false);
    const std::string fake(40, '1');
    // The address field is rewritten to forty '1' digits. The scan then lists the file under that
    // address, but the decrypted key's real address differs, so unlock refuses with KeyErrc::Other
    // and names both.
    text.replace(text.find(real), real.size(), fake);
    writeFile(acc->url.path, text);
    const Account claimed{*Address::fromHex(fake), {}};
    auto r = ks->unlock(claimed, "pw");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.code(), KeyErrc::Other);
    EXPECT_EQ(r.error().message, "key content mismatch: have account " + real + ", want " + fake);
}

TEST(KeyStore, WalletEventsFollowTheDirectory) {
    TempDir tmp;
    auto ks = openStore(tmp.path());
    auto queue = std::make_shared<WalletEventQueue>(16);
    auto sub = ks->subscribe(queue);

    // Added through the store: an arrival at once.
    auto acc = ks->importKey(kSecret, "pw");
    ASSERT_TRUE(acc.ok());
    auto ev = queue->popFor(5000ms);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->kind, WalletEvent::Kind::Arrived);
    EXPECT_EQ(ev->wallet->url(), acc->url);
    EXPECT_EQ(ev->wallet->accounts(), std::vector<Account>{*acc});
    EXPECT_EQ(ev->wallet->status(), "Locked");

    // Added and removed by another program: the watcher notices without being asked.
    auto other = openStore(tmp / "elsewhere");
    auto copy = other->newAccount("x");
    ASSERT_TRUE(copy.ok());
    // The file is written in another directory and copied in, so this store never wrote it. Only
    // the background watcher, running while the subscription exists, can report its arrival and
    // removal.
    const std::string path = tmp / fs::path(copy->url.path).filename().string();
    fs::copy_file(copy->url.path, path);
    ev = queue->popFor(5000ms);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->kind, WalletEvent::Kind::Arrived);
    EXPECT_EQ(ev->wallet->url().path, path);

    fs::remove(path);
    ev = queue->popFor(5000ms);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->kind, WalletEvent::Kind::Dropped);
    EXPECT_EQ(ev->wallet->url().path, path);

    // Rewriting a file with the same address is no event.
    fs::last_write_time(acc->url.path, fs::file_time_type::clock::now() + 10s);
    ks->refresh();
    EXPECT_FALSE(queue->popFor(100ms));

    // Unsubscribing closes the queue, and later additions put nothing into it.
    sub->unsubscribe();
    EXPECT_TRUE(queue->closed());
    auto late = ks->newAccount("y");
    ASSERT_TRUE(late.ok());
    EXPECT_FALSE(queue->tryPop());
}

TEST(KeyStore, WalletSignsOnlyForItsAccount) {
    TempDir tmp;
    auto ks = openStore(tmp.path());
    auto acc = ks->importKey(kSecret, "pw");
    ASSERT_TRUE(acc.ok());
    auto wallets = ks->wallets();
    ASSERT_EQ(wallets.size(), 1u);
    auto& w = wallets[0];
    EXPECT_TRUE(w->open("").ok());
    EXPECT_TRUE(w->contains(Account{kAddress, {}}));
    EXPECT_FALSE(w->contains(Account{Address(), {}}));
    // An account the wallet does not hold is NoMatch before the lock is even checked.
    EXPECT_EQ(w->signHash(Account{Address(), {}}, Hash()).code(), KeyErrc::NoMatch);
    EXPECT_EQ(w->signHash(*acc, Hash()).code(), KeyErrc::Locked);
    ASSERT_TRUE(ks->unlock(*acc, "pw").ok());
    // The wallet's status follows the store's unlocked set.
    EXPECT_EQ(w->status(), "Unlocked");
    EXPECT_TRUE(w->signHash(*acc, Hash()).ok());
    EXPECT_TRUE(w->signHashWithPassphrase(*acc, "pw", Hash()).ok());

    // Once the store is gone, the wallet reports Locked and refuses to sign with "key store
    // closed".
    ks.reset();  // the wallet outlives its store
    EXPECT_EQ(w->status(), "Locked");
    EXPECT_EQ(w->signHash(*acc, Hash()).error().message, "key store closed");
}

TEST(KeyStore, DefaultCostIsTheStandardOne) {
    TempDir tmp;
    KeyStore::Options options;
    auto ks = openStore(tmp.path(), options);
    auto acc = ks->importKey(kSecret, "pw");
    ASSERT_TRUE(acc.ok());
    const std::string text = readFile(acc->url.path);
    // Default options write the standard cost. The test checks n, p and r in the file's JSON text.
    EXPECT_NE(text.find(R"("n":262144)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("p":1)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("r":8)"), std::string::npos) << text;
}

}  // namespace
}  // namespace ethlib::accounts
