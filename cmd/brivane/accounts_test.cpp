// Account unlocking and the wallet-event task against a real key store in a temporary directory,
// with a scripted console in place of the terminal.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "cmd/brivane/accounts.hpp"
#include "ethlib/base/hex.hpp"
#include "log/root.hpp"

namespace brivane::cmd {
namespace {

namespace fs = std::filesystem;
namespace accounts = ethlib::accounts;
using namespace std::chrono_literals;

// The fatal stop of the scripted console: the only way to leave a path that never returns
// without ending the test process.
struct FatalStop {
    // The text handed to the console's fatal stop, without the "Fatal: " that the standard console
    // puts before it, so tests compare it with the message as built.
    std::string message;
};

// A console that records what is printed, answers passphrase reads from a script, and turns
// the fatal stop into a FatalStop exception.
struct ScriptedConsole {
    // Gets printed text and also one "Passphrase: \n" per read, so a test can check the exact
    // order of attempt headers and prompts.
    std::string out;
    // Answers are taken from the front, one per read; each may be a value or an error.
    std::deque<Result<std::string>> answers;
    // Counts every read, including those that fail, so tests can prove that a listed password
    // never leads to a prompt.
    int reads = 0;

    // The lambdas capture `this`, so the ScriptedConsole must outlive every AccountConsole made
    // from it; each test keeps it as a local for the whole call.
    AccountConsole console() {
        AccountConsole c;
        c.print = [this](std::string_view s) { out += s; };
        c.readPassphrase = [this]() -> Result<std::string> {
            ++reads;
            out += "Passphrase: \n";
            // A script that has run out fails with "EOF", the same text the standard console gives
            // at end of input, as StandardConsole.ReadsALineFromAPipe expects.
            if (answers.empty()) return Error("EOF");
            auto a = answers.front();
            answers.pop_front();
            return a;
        };
        // Throwing is what keeps the "must not return" rule: the exception unwinds out of the code
        // under test and fatalOf catches it.
        c.fatal = [](const std::string& m) { throw FatalStop{m}; };
        return c;
    }
};

// Runs f and returns the fatal message, or "(no fatal stop)" when f returns normally, so a missing
// stop shows up as a readable mismatch in EXPECT_EQ. Other exceptions pass through.
template <class F>
std::string fatalOf(F&& f) {
    try {
        f();
    } catch (const FatalStop& stop) {
        return stop.message;
    }
    return "(no fatal stop)";
}

// Installed as the root log handler in SetUp. The mutex matters because the wallet-event task logs
// from its own thread while the test thread calls lines().
class Capture final : public log::Handler {
  public:
    void handle(const log::Record& r) override {
        std::lock_guard lock(mu_);
        records_.push_back(r);
    }
    // Records as "LEVEL message key=value ...".
    std::vector<std::string> lines() {
        std::lock_guard lock(mu_);
        std::vector<std::string> out;
        for (const auto& r : records_) {
            std::string line = std::string(log::levelTag(r.level)) + " " + r.message;
            // The context holds keys and values in turn. The bound i + 1 < size pairs them two by
            // two and drops an unpaired last key; for example, a size of 3 yields one pair.
            for (size_t i = 0; i + 1 < r.context.size(); i += 2)
                line += " " + r.context[i].text() + "=" + r.context[i + 1].text();
            out.push_back(line);
        }
        return out;
    }

  private:
    std::mutex mu_;
    std::vector<log::Record> records_;
};

class AccountsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer; on
        // success the string holds the path of the created directory.
        std::string pattern = (fs::temp_directory_path() / "unlock-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        accounts::KeyStore::Options options;
        // These scrypt settings are kept in options_ and reused by AmbiguousAddressRecovery, so
        // the hand-made second key file is encrypted the same way as the store's own files.
        options.scrypt = {1024, 8, 1};
        options.reloadInterval = 0ms;
        // The watch interval sets how soon the store notices key files written later.
        // StartAccountsUnlocksAndFollowsNewKeyFiles depends on this and polls for up to 5 s.
        options.watchInterval = 20ms;
        options_ = options;
        auto ks = accounts::KeyStore::open(dir_ + "/keystore", options);
        ASSERT_TRUE(ks.ok());
        ks_ = *ks;
        // The root handler is process-wide, and TearDown resets it to null. Without that, later
        // tests and the still-running wallet task would log into a freed fixture's capture.
        log::setRootHandler(capture_);
    }
    void TearDown() override {
        log::setRootHandler(nullptr);
        // The store is released before its directory is deleted.
        ks_.reset();
        fs::remove_all(dir_);
    }

    // Creates a new key file in the store under the passphrase and returns its account. EXPECT is
    // used rather than ASSERT because ASSERT cannot be used in a function that returns a value.
    accounts::Account add(const std::string& passphrase) {
        auto a = ks_->newAccount(passphrase);
        EXPECT_TRUE(a.ok());
        return *a;
    }
    // Writes in binary mode so that "\r\n" reaches the file unchanged. A second call with the same
    // name overwrites the file, which PositionsCountEmptyElements does once per case.
    std::string file(const std::string& name, const std::string& text) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // An empty argument leaves its flag unset, so context("") has neither --unlock nor --password.
    utils::Context context(const std::string& unlock, const std::string& password = "") {
        utils::Context ctx;
        if (!unlock.empty()) EXPECT_TRUE(ctx.set("unlock", unlock).ok());
        if (!password.empty()) EXPECT_TRUE(ctx.set("password", password).ok());
        return ctx;
    }

    std::string dir_;
    accounts::KeyStore::Options options_;
    std::shared_ptr<accounts::KeyStore> ks_;
    std::shared_ptr<Capture> capture_ = std::make_shared<Capture>();
};

TEST(SplitPasswords, LinesAndCarriageReturns) {
    // Worked case: "a\r\nb\r\r\n\n" split at line feeds gives "a\r", "b\r\r", "", "". Then only
    // the trailing carriage returns go, which leaves "a", "b", "", "".
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"", {""}},
        {"one", {"one"}},
        {"one\n", {"one", ""}},
        {"a\r\nb\r\r\n\n", {"a", "b", "", ""}},
        {"a\rb\n", {"a\rb", ""}},    // only carriage returns at the end go
        {" x \t\n", {" x \t", ""}},  // no other trimming
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(splitPasswords(text), want) << text;
}

TEST_F(AccountsTest, PasswordFile) {
    ScriptedConsole sc;
    // Without --password no file is read and the list is empty.
    EXPECT_TRUE(makePasswordList(context(""), sc.console()).empty());
    const std::string path = file("pw", "first\r\nsecond\n");
    // The file ends in a line feed, so a third, empty, password follows "second".
    EXPECT_EQ(makePasswordList(context("", path), sc.console()),
              (std::vector<std::string>{"first", "second", ""}));
    const std::string missing = dir_ + "/missing";
    // The message carries the open error, with the path and the system's text.
    EXPECT_EQ(fatalOf([&] { makePasswordList(context("", missing), sc.console()); }),
              "Failed to read password file: open " + missing + ": No such file or directory");
}

TEST_F(AccountsTest, AddressOrIndex) {
    const auto a = add("a");
    const auto b = add("b");
    // Indices refer to the store's own order, which need not be the order of creation. The
    // expected values therefore come from accounts() and not from a and b.
    const auto sorted = ks_->accounts();
    // The bare 40-digit hex without prefix; the cases add "0x" to it themselves where needed.
    const std::string hex = ethlib::toHex(a.address.view(), false);
    struct Case {
        std::string element;
        std::string want;  // the address, or the error text
    };
    // Only a lower-case "0x" prefix is accepted. A non-hex digit, 42 digits without a prefix, a
    // sign, an exponent or an index too large for an integer all give the %q-quoted error, with
    // quotes and line feeds escaped.
    const Case cases[] = {
        {"0x" + hex, a.address.hex()},
        {hex, a.address.hex()},
        {"0", sorted[0].address.hex()},
        {"1", sorted[1].address.hex()},
        {"2", "index 2 higher than number of accounts 2"},
        {"0X" + hex, "invalid account address or index \"0X" + hex + "\""},
        {"0x" + hex.substr(0, 39) + "g",
         "invalid account address or index \"0x" + hex.substr(0, 39) + "g\""},
        {hex + "00", "invalid account address or index \"" + hex + "00\""},
        {"-1", "invalid account address or index \"-1\""},
        {"1e3", "invalid account address or index \"1e3\""},
        {"99999999999999999999", "invalid account address or index \"99999999999999999999\""},
        {"a\"b\n", "invalid account address or index \"a\\\"b\\n\""},
    };
    for (const auto& c : cases) {
        auto r = makeAddress(*ks_, c.element);
        // Comparing either the address or the error text lets one table cover both outcomes.
        EXPECT_EQ(r.ok() ? r->address.hex() : r.error().text(), c.want) << c.element;
    }
    // An index resolves to the stored account with its file.
    auto byIndex = makeAddress(*ks_, "1");
    ASSERT_TRUE(byIndex.ok());
    // Equality with the stored account covers its file URL as well as its address.
    EXPECT_EQ(*byIndex, sorted[1]);
    (void)b;
}

TEST_F(AccountsTest, IndexIntoAnEmptyKeyStore) {
    ScriptedConsole sc;
    // The out-of-range index error from makeAddress comes back behind "Could not list accounts:".
    EXPECT_EQ(fatalOf([&] { unlockAccount(*ks_, "0", 0, {}, sc.console()); }),
              "Could not list accounts: index 0 higher than number of accounts 0");
    // The stop comes before any attempt, so nothing is read.
    EXPECT_EQ(sc.reads, 0);
}

TEST_F(AccountsTest, UnlocksWithATypedPassphrase) {
    const auto a = add("secret");
    ScriptedConsole sc;
    // "wrong" fails to decrypt and "secret" opens the key, so exactly two attempts happen.
    sc.answers = {std::string("wrong"), std::string("secret")};
    auto [account, passphrase] = unlockAccount(*ks_, "0", 0, {}, sc.console());
    EXPECT_EQ(account, a);
    EXPECT_EQ(passphrase, "secret");
    EXPECT_TRUE(ks_->isUnlocked(a.address));
    // Each typed attempt prints a header naming the element as written ("0" here, not the address)
    // and the attempt number out of 3, then the prompt.
    EXPECT_EQ(sc.out,
              "Unlocking account 0 | Attempt 1/3\nPassphrase: \n"
              "Unlocking account 0 | Attempt 2/3\nPassphrase: \n");
    // A successful unlock logs one info record with the address.
    EXPECT_EQ(capture_->lines(),
              std::vector<std::string>{"INFO  Unlocked account address=" + a.address.hex()});
}

TEST_F(AccountsTest, ThreeWrongTypedPassphrasesAreFatal) {
    const auto a = add("secret");
    ScriptedConsole sc;
    sc.answers = {std::string("x"), std::string("y"), std::string("z")};
    const std::string element = a.address.hex();
    // After the third wrong passphrase the stop carries the last decryption error, and the account
    // stays locked.
    EXPECT_EQ(
        fatalOf([&] { unlockAccount(*ks_, element, 0, {}, sc.console()); }),
        "Failed to unlock account " + element + " (could not decrypt key with given passphrase)");
    EXPECT_EQ(sc.reads, 3);
    EXPECT_EQ(sc.out, "Unlocking account " + element + " | Attempt 1/3\nPassphrase: \n" +
                          "Unlocking account " + element + " | Attempt 2/3\nPassphrase: \n" +
                          "Unlocking account " + element + " | Attempt 3/3\nPassphrase: \n");
    EXPECT_FALSE(ks_->isUnlocked(a.address));
}

TEST_F(AccountsTest, WrongListedPassphraseFailsThreeTimesSilently) {
    add("secret");
    ScriptedConsole sc;
    // With a password list, the same listed password is used on every attempt: nothing is printed
    // and nothing is read, and the stop still names the decryption error.
    EXPECT_EQ(fatalOf([&] { unlockAccount(*ks_, "0", 0, {"nope"}, sc.console()); }),
              "Failed to unlock account 0 (could not decrypt key with given passphrase)");
    EXPECT_EQ(sc.reads, 0);
    EXPECT_EQ(sc.out, "");
}

TEST_F(AccountsTest, OtherErrorsStopAtTheFirstAttempt) {
    add("secret");
    ScriptedConsole sc;
    sc.answers = {std::string("a"), std::string("b")};
    // A well-formed address that matches no key in the store, so the error is not a wrong
    // passphrase.
    const std::string absent = "0x" + std::string(40, '7');
    EXPECT_EQ(fatalOf([&] { unlockAccount(*ks_, absent, 0, {}, sc.console()); }),
              "Failed to unlock account " + absent + " (no key for given address or file)");
    // One read out of two scripted answers shows that an error other than a wrong passphrase ends
    // the attempts at once.
    EXPECT_EQ(sc.reads, 1);
}

TEST_F(AccountsTest, TerminalReadFailureIsFatal) {
    add("secret");
    ScriptedConsole sc;  // no answers: the read fails with EOF
    EXPECT_EQ(fatalOf([&] { unlockAccount(*ks_, "0", 0, {}, sc.console()); }),
              "Failed to read passphrase: EOF");
}

TEST_F(AccountsTest, PositionsCountEmptyElements) {
    // Three accounts with the passphrases p0, p1 and p2.
    std::vector<accounts::Account> accs;
    // Each account's passphrase is "p" plus its creation index; hexOf maps a passphrase back to
    // the address created with it, or to an empty string if there is none.
    for (int k = 0; k < 3; ++k) accs.push_back(add("p" + std::to_string(k)));
    const auto ordered = ks_->accounts();
    auto hexOf = [&](const std::string& p) {
        for (size_t k = 0; k < accs.size(); ++k)
            if ("p" + std::to_string(k) == p) return accs[k].address.hex();
        return std::string();
    };

    struct Case {
        std::string unlock;
        std::string passwordFile;
        std::vector<std::string> unlocked;  // passphrases of the accounts that end up unlocked
    };
    const Case cases[] = {
        // The second element is empty; the third still takes the third line.
        {hexOf("p0") + ",," + hexOf("p2"), "p0\np1\np2", {"p0", "p2"}},
        // Blanks around elements and a trailing comma change nothing.
        {" " + hexOf("p0") + " , " + hexOf("p1") + " ,", "p0\np1\n", {"p0", "p1"}},
        // Two accounts, one line: both get it.
        {hexOf("p1") + "," + hexOf("p1"), "p1", {"p1"}},
    };
    for (const auto& c : cases) {
        // Every account is locked again before each case, so unlocks left from the previous case
        // cannot make it pass.
        for (const auto& a : ordered) ks_->lock(a.address);
        ScriptedConsole sc;
        const std::string pw = file("pw", c.passwordFile);
        auto ctx = context(c.unlock, pw);
        unlockAccounts(ctx, *ks_, makePasswordList(ctx, sc.console()), sc.console());
        for (const auto& p : {"p0", "p1", "p2"}) {
            const bool want =
                std::find(c.unlocked.begin(), c.unlocked.end(), p) != c.unlocked.end();
            EXPECT_EQ(ks_->isUnlocked(*ethlib::Address::fromHex(hexOf(p))), want)
                << c.unlock << " " << p;
        }
        // The password file supplies every passphrase, so the terminal is never read.
        EXPECT_EQ(sc.reads, 0);
    }

    // A file ending in a line feed, one account per line: a position past the lines takes the
    // final, empty, password.
    auto empty = ks_->newAccount("");
    ASSERT_TRUE(empty.ok());
    ScriptedConsole sc;
    const std::string pw = file("pw", "p0\np1\n");
    auto ctx = context(hexOf("p0") + "," + hexOf("p1") + ",," + empty->address.hex(), pw);
    unlockAccounts(ctx, *ks_, makePasswordList(ctx, sc.console()), sc.console());
    EXPECT_TRUE(ks_->isUnlocked(empty->address));

    // With the position of the wrong line, the unlock fails.
    auto bad = context(",," + hexOf("p1"), file("pw2", "p0\np1\np2"));
    EXPECT_EQ(fatalOf([&] {
                  unlockAccounts(bad, *ks_, makePasswordList(bad, sc.console()), sc.console());
              }),
              "Failed to unlock account " + hexOf("p1") +
                  " (could not decrypt key with given passphrase)");
}

TEST_F(AccountsTest, AmbiguousAddressRecovery) {
    // The same key in two files, under passphrases "one" (first file) and "two" (second).
    const auto first = add("one");
    // The second file: the first one decrypted and encrypted again under "two".
    std::ifstream in(first.url.path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto key = accounts::decryptKey(text, "one");
    ASSERT_TRUE(key.ok());
    auto reencrypted = accounts::encryptKey(*key, "two", options_.scrypt);
    ASSERT_TRUE(reencrypted.ok());
    // Written into the store's own directory, so the store sees two key files for one address.
    const std::string second = dir_ + "/keystore/UTC--zzzz";
    std::ofstream(second) << *reencrypted;

    const std::string element = first.address.hex();
    ScriptedConsole sc;
    // "two" fails on the first file and opens the second; because the password is listed, no
    // prompt appears.
    auto [account, passphrase] = unlockAccount(*ks_, element, 0, {"two"}, sc.console());
    EXPECT_EQ(account.url.path, second);
    EXPECT_EQ(passphrase, "two");
    EXPECT_TRUE(ks_->isUnlocked(first.address));
    const std::string hex = ethlib::toHex(first.address.view(), false);
    // The address is shown as bare hex and each file is indented by three blanks. The files to
    // remove are all those listed except the one that was unlocked.
    EXPECT_EQ(sc.out, "Multiple key files exist for address " + hex + ":\n" + "   " +
                          first.url.text() + "\n" + "   keystore://" + second + "\n" +
                          "Testing your passphrase against all of them...\n" +
                          "Your passphrase unlocked keystore://" + second + "\n" +
                          "In order to avoid this warning, you need to remove the following "
                          "duplicate key files:\n" +
                          "   " + first.url.text() + "\n");
    EXPECT_EQ(capture_->lines(),
              std::vector<std::string>{"INFO  Unlocked account address=" + first.address.hex()});

    // Locked again so that the next call must unlock afresh; "three" opens neither file, so
    // recovery stops.
    ks_->lock(first.address);
    ScriptedConsole none;
    EXPECT_EQ(fatalOf([&] { unlockAccount(*ks_, element, 0, {"three"}, none.console()); }),
              "None of the listed files could be unlocked.");
}

// A wallet that records what the task does with it.
class RecordingWallet final : public accounts::Wallet {
  public:
    RecordingWallet(std::string url, bool openFails) : url_{"test", url}, openFails_(openFails) {}
    accounts::URL url() const override { return url_; }
    std::string status() const override { return "Ready"; }
    // The recorded call shows the passphrase that the task passes; the expected "open()" means it
    // is empty.
    Status open(std::string_view passphrase) override {
        record("open(" + std::string(passphrase) + ")");
        // "device busy" is the text that appears as err= in the warnings.
        if (openFails_) return Error("device busy");
        return {};
    }
    Status close() override {
        record("close");
        return {};
    }
    std::vector<accounts::Account> accounts() const override { return {}; }
    bool contains(const accounts::Account&) const override { return false; }
    void selfDerive(const accounts::DerivationPath& base,
                    std::shared_ptr<accounts::ChainStateReader> reader) override {
        // Records the base path as text and whether a chain-state reader came with it.
        record("derive " + accounts::derivationPathText(base) + (reader ? " reader" : " none"));
    }
    accounts::KeyResult<ethlib::crypto::Signature> signHash(const accounts::Account&,
                                                            const ethlib::Hash&) override {
        // Every signing call refuses with the locked error; the task under test never signs.
        return accounts::errLocked();
    }
    accounts::KeyResult<ethlib::types::Transaction> signTx(const accounts::Account&,
                                                           const ethlib::types::TxFields&,
                                                           const ethlib::types::Signer&) override {
        return accounts::errLocked();
    }
    accounts::KeyResult<ethlib::crypto::Signature> signHashWithPassphrase(
        const accounts::Account&, std::string_view, const ethlib::Hash&) override {
        return accounts::errLocked();
    }
    accounts::KeyResult<ethlib::types::Transaction> signTxWithPassphrase(
        const accounts::Account&, std::string_view, const ethlib::types::TxFields&,
        const ethlib::types::Signer&) override {
        return accounts::errLocked();
    }
    // Returns a copy under the lock, because the recording may happen on another thread.
    std::vector<std::string> calls() {
        std::lock_guard lock(mu_);
        return calls_;
    }

  private:
    void record(std::string s) {
        std::lock_guard lock(mu_);
        calls_.push_back(std::move(s));
    }
    accounts::URL url_;
    bool openFails_;
    std::mutex mu_;
    std::vector<std::string> calls_;
};

class ListBackend final : public accounts::Backend {
  public:
    // The wallets the manager finds at start; the loop test pushes its events straight into a
    // queue and never sends through feed.
    std::vector<std::shared_ptr<accounts::Wallet>> wallets() override { return list; }
    std::shared_ptr<accounts::Subscription> subscribe(
        std::shared_ptr<accounts::WalletEventQueue> q) override {
        return feed.subscribe(std::move(q));
    }
    std::vector<std::shared_ptr<accounts::Wallet>> list;
    accounts::WalletFeed feed;
};

struct NullReader final : accounts::ChainStateReader {
    // Gives a zero balance and nonce for every address.
    Result<ethlib::uint256> balanceAt(const ethlib::Address&) override { return ethlib::uint256(); }
    Result<uint64_t> nonceAt(const ethlib::Address&) override { return uint64_t{0}; }
};

// An attach that always succeeds, so that selfDerive is recorded with " reader".
AttachSelf attachOk() {
    return []() -> Result<std::shared_ptr<accounts::ChainStateReader>> {
        return std::shared_ptr<accounts::ChainStateReader>(std::make_shared<NullReader>());
    };
}

TEST_F(AccountsTest, WalletEventLoop) {
    auto backend = std::make_shared<ListBackend>();
    auto good = std::make_shared<RecordingWallet>("a", false);
    auto stuck = std::make_shared<RecordingWallet>("b", true);
    backend->list = {good, stuck};
    accounts::Manager manager({backend});
    // A capacity of 16 holds the four events pushed below without any reader running.
    accounts::WalletEventQueue queue(16);
    auto plugged = std::make_shared<RecordingWallet>("c", false);
    auto broken = std::make_shared<RecordingWallet>("d", true);
    ASSERT_TRUE(queue.push({plugged, accounts::WalletEvent::Kind::Arrived}));
    ASSERT_TRUE(queue.push({broken, accounts::WalletEvent::Kind::Arrived}));
    ASSERT_TRUE(queue.push({plugged, accounts::WalletEvent::Kind::Opened}));
    ASSERT_TRUE(queue.push({good, accounts::WalletEvent::Kind::Dropped}));
    // Because the queue is closed, walletEventLoop returns once the four events are handled
    // instead of waiting for more.
    queue.close();  // the loop ends once the queue is drained

    ScriptedConsole sc;
    walletEventLoop(manager, queue, attachOk(), sc.console());

    // "good" is opened and given the derivation base at start, and is closed when its Dropped
    // event comes.
    EXPECT_EQ(good->calls(),
              (std::vector<std::string>{"open()", "derive m/44'/60'/0'/0 reader", "close"}));
    // "stuck" fails to open at start: a warning is logged and it gets no derivation.
    EXPECT_EQ(stuck->calls(), std::vector<std::string>{"open()"});
    // "plugged" is opened and derived on Arrived. Its Opened event adds no call.
    EXPECT_EQ(plugged->calls(),
              (std::vector<std::string>{"open()", "derive m/44'/60'/0'/0 reader"}));
    EXPECT_EQ(broken->calls(), std::vector<std::string>{"open()"});
    EXPECT_EQ(capture_->lines(), (std::vector<std::string>{
                                     "WARN  Failed to open wallet url=test://b err=device busy",
                                     "INFO  New wallet appeared url=test://c status=Ready",
                                     "WARN  New wallet appeared, failed to open url=test://d "
                                     "err=device busy",
                                     "INFO  Old wallet dropped url=test://a",
                                 }));
}

// The queue is neither fed nor closed, so the loop would wait on it forever. The test depends on
// the fatal stop coming first, from the attach.
TEST_F(AccountsTest, WalletTaskFailsWhenItCannotAttach) {
    accounts::Manager manager({ks_});
    accounts::WalletEventQueue queue(16);
    ScriptedConsole sc;
    AttachSelf failing = []() -> Result<std::shared_ptr<accounts::ChainStateReader>> {
        return Error("no in-process endpoint");
    };
    EXPECT_EQ(fatalOf([&] { walletEventLoop(manager, queue, failing, sc.console()); }),
              "Failed to attach to self: no in-process endpoint");
}

TEST_F(AccountsTest, StartAccountsUnlocksAndFollowsNewKeyFiles) {
    const auto a = add("pw");
    auto manager =
        std::make_shared<accounts::Manager>(std::vector<std::shared_ptr<accounts::Backend>>{ks_});
    ScriptedConsole sc;
    // The file "pw\n" gives the passwords "pw" and "", and index 0 at position 0 takes "pw".
    auto ctx = context("0", file("pw", "pw\n"));
    startAccounts(ctx, manager, attachOk(), sc.console());
    EXPECT_TRUE(ks_->isUnlocked(a.address));

    // A key file written later is a wallet arriving at the running task.
    const auto b = add("later");
    auto seen = [&] {
        for (const auto& l : capture_->lines())
            if (l == "INFO  New wallet appeared url=" + b.url.text() + " status=Locked")
                return true;
        return false;
    };
    // Polls every 5 ms for up to 5 s, because the task runs on its own thread.
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!seen() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(seen());
}

TEST_F(AccountsTest, MissingPasswordFileStopsEvenWithoutUnlock) {
    auto manager =
        std::make_shared<accounts::Manager>(std::vector<std::shared_ptr<accounts::Backend>>{ks_});
    ScriptedConsole sc;
    const std::string missing = dir_ + "/nothing";
    // The password file is read even though --unlock is empty.
    EXPECT_EQ(
        fatalOf([&] { startAccounts(context("", missing), manager, attachOk(), sc.console()); }),
        "Failed to read password file: open " + missing + ": No such file or directory");
}

// Standard input replaced by another descriptor for the life of the value.
class StdinFrom {
  public:
    // dup keeps a copy of the original standard input, and dup2 puts fd in its place. The
    // destructor restores the copy and closes it; fd itself stays open for the caller to close.
    explicit StdinFrom(int fd) : saved_(::dup(STDIN_FILENO)) { ::dup2(fd, STDIN_FILENO); }
    ~StdinFrom() {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }

  private:
    int saved_;
};

TEST(StandardConsole, ReadsALineFromAPipe) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const std::string input = "first line\r\nsecond\n";
    // The whole input is written and the write end closed before any read, so the third read sees
    // end of file.
    ASSERT_EQ(::write(p[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(p[1]);
    StdinFrom redirect(p[0]);
    auto read = AccountConsole::standard().readPassphrase;
    auto one = read();
    ASSERT_TRUE(one.ok());
    // Both the carriage return and the line feed are gone from the first line.
    EXPECT_EQ(*one, "first line");
    auto two = read();  // nothing of the second line was taken by the first read
    ASSERT_TRUE(two.ok());
    EXPECT_EQ(*two, "second");
    auto end = read();
    ASSERT_FALSE(end.ok());
    // End of input is reported as the error "EOF".
    EXPECT_EQ(end.error().text(), "EOF");
    ::close(p[0]);
}

TEST(StandardConsole, TerminalInputIsNotEchoed) {
    // A pseudo-terminal: the master is the typist's side, and the slave becomes standard input, so
    // the console reads from a real terminal.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    StdinFrom redirect(slave);

    // Type only once echo is off: setting the terminal discards input typed before.
    std::thread typist([&] {
        // Waits for up to 5000 checks, 1 ms apart, for the console to turn echo off before typing.
        for (int k = 0; k < 5000; ++k) {
            struct termios t;
            if (::tcgetattr(slave, &t) == 0 && !(t.c_lflag & ECHO)) break;
            std::this_thread::sleep_for(1ms);
        }
        ::write(master, "hidden words\n", 13);
    });
    auto got = AccountConsole::standard().readPassphrase();
    typist.join();
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, "hidden words");

    struct termios after;
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_TRUE(after.c_lflag & ECHO);  // restored
    // Nothing came back to the typist's side of the terminal.
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char buf[256];
    // A non-blocking read of whatever the terminal sent back. When nothing is there n is negative,
    // and the checked text is empty.
    const ssize_t n = ::read(master, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0).find("hidden"),
              std::string::npos);
    ::close(slave);
    ::close(master);
}

// The standard console's fatal stop: "Fatal: " and the message on standard output, status 1.
TEST_F(AccountsTest, StandardFatalStop) {
    // The threadsafe style runs the death test in a fresh process, as is needed when threads such
    // as the store's watcher may already be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The store is empty, so index 0 is out of range. The child must exit with status 1 after
    // writing the message behind "Fatal: " and ending with a line feed.
    EXPECT_EXIT(
        {
            ::dup2(STDERR_FILENO, STDOUT_FILENO);  // death tests read standard error
            unlockAccount(*ks_, "0", 0, {}, AccountConsole::standard());
        },
        ::testing::ExitedWithCode(1),
        "Fatal: Could not list accounts: index 0 higher than number of accounts 0\n");
}

}  // namespace
}  // namespace brivane::cmd
