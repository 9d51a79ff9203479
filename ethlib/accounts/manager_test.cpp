// The account manager over a key store and a fake backend, its set-up for a node, and the event
// queue's delivery rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "ethlib/accounts/manager.hpp"
#include "log/root.hpp"

namespace ethlib::accounts {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace log = brivane::log;

// Collects log records under a mutex, because records may be handled on any thread. take() moves
// the collected records out to the caller.
class Capture final : public log::Handler {
  public:
    void handle(const log::Record& r) override {
        std::lock_guard lock(mu);
        records.push_back(r);
    }
    std::vector<log::Record> take() {
        std::lock_guard lock(mu);
        return std::move(records);
    }
    std::mutex mu;
    std::vector<log::Record> records;
};

class CaptureLog {
  public:
    // Installs the capture as the root log handler for this scope and clears it at the end, so
    // later tests do not log into a destroyed capture.
    CaptureLog() : handler(std::make_shared<Capture>()) { log::setRootHandler(handler); }
    ~CaptureLog() { log::setRootHandler(nullptr); }
    std::shared_ptr<Capture> handler;
};

class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "manager-test-XXXXXX").string();
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Cheap scrypt and a rescan on every read. The watch interval is left at its default.
KeyStore::Options fast() {
    KeyStore::Options o;
    o.scrypt = {1024, 8, 1};
    o.reloadInterval = 0ms;
    return o;
}

// A wallet that only has a URL and one account.
class FakeWallet final : public Wallet {
  public:
    FakeWallet(URL url, Account account) : url_(std::move(url)), account_(std::move(account)) {}
    URL url() const override { return url_; }
    std::string status() const override { return "ok"; }
    Status open(std::string_view) override { return {}; }
    Status close() override { return {}; }
    std::vector<Account> accounts() const override { return {account_}; }
    // Only the address is compared, so an account without a URL matches.
    bool contains(const Account& a) const override { return a.address == account_.address; }
    void selfDerive(const DerivationPath&, std::shared_ptr<ChainStateReader>) override {}
    KeyResult<crypto::Signature> signHash(const Account&, const Hash&) override {
        return errLocked();
    }
    KeyResult<types::Transaction> signTx(const Account&, const types::TxFields&,
                                         const types::Signer&) override {
        return errLocked();
    }
    KeyResult<crypto::Signature> signHashWithPassphrase(const Account&, std::string_view,
                                                        const Hash&) override {
        return errLocked();
    }
    KeyResult<types::Transaction> signTxWithPassphrase(const Account&, std::string_view,
                                                       const types::TxFields&,
                                                       const types::Signer&) override {
        return errLocked();
    }

  private:
    URL url_;
    Account account_;
};

// A backend with a fixed wallet list, whose events the test sends by hand through the feed.
class FakeBackend final : public Backend {
  public:
    std::vector<std::shared_ptr<Wallet>> wallets() override { return list; }
    std::shared_ptr<Subscription> subscribe(std::shared_ptr<WalletEventQueue> q) override {
        return feed.subscribe(std::move(q));
    }
    std::vector<std::shared_ptr<Wallet>> list;
    WalletFeed feed;
};

TEST(Manager, GathersWalletsAndEventsOfAllBackends) {
    TempDir tmp;
    auto ks = KeyStore::open(tmp.path(), fast());
    ASSERT_TRUE(ks.ok());
    auto fake = std::make_shared<FakeBackend>();
    const Address device = *Address::fromHex("0x1111111111111111111111111111111111111111");
    auto deviceWallet = std::make_shared<FakeWallet>(URL{"ledger", "0001:0002"},
                                                     Account{device, URL{"ledger", "0001:0002"}});
    fake->list.push_back(deviceWallet);
    // The key store is listed first and the fake second, but wallets() sorts by URL anyway.
    Manager m({*ks, fake});

    auto acc = (*ks)->newAccount("pw");
    ASSERT_TRUE(acc.ok());

    // Ordered by URL: "keystore" before "ledger".
    auto ws = m.wallets();
    ASSERT_EQ(ws.size(), 2u);
    EXPECT_EQ(ws[0]->url(), acc->url);
    EXPECT_EQ(ws[1], deviceWallet);

    auto byUrl = m.wallet("ledger://0001:0002");
    ASSERT_TRUE(byUrl.ok());
    EXPECT_EQ(*byUrl, deviceWallet);
    EXPECT_EQ(m.wallet("ledger://9").error().text(), "unknown wallet");

    // An address-only account is found through the key store wallet's contains().
    auto holder = m.find(Account{acc->address, {}});
    ASSERT_TRUE(holder.ok());
    EXPECT_EQ((*holder)->url(), acc->url);
    EXPECT_EQ(m.find(Account{Address(), {}}).code(), KeyErrc::NoMatch);

    // Filters by dynamic type, so the fake backend is left out.
    auto stores = m.backendsOf<KeyStore>();
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_EQ(stores[0], *ks);

    auto queue = std::make_shared<WalletEventQueue>(16);
    auto sub = m.subscribe(queue);
    // Both events are sent on this thread, one after the other, into a queue with room for 16.
    // They therefore arrive in send order: the fake's Dropped first, then the key store's Arrived.
    fake->feed.send({deviceWallet, WalletEvent::Kind::Dropped});
    auto second = (*ks)->newAccount("pw");
    ASSERT_TRUE(second.ok());
    auto a = queue->popFor(2000ms);
    auto b = queue->popFor(2000ms);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->kind, WalletEvent::Kind::Dropped);
    EXPECT_EQ(a->wallet, deviceWallet);
    EXPECT_EQ(b->kind, WalletEvent::Kind::Arrived);
    EXPECT_EQ(b->wallet->url(), second->url);

    sub->unsubscribe();
    // Unsubscribing the composite removes the queue from the fake's feed and closes the queue.
    EXPECT_EQ(fake->feed.subscribers(), 0u);
    EXPECT_TRUE(queue->closed());
}

TEST(MakeAccountManager, WarnsThatUsbWalletsAreUnavailable) {
    TempDir tmp;
    const std::string dir = tmp.path() + "/keystore";
    {
        CaptureLog capture;
        // With noUSB false, the hub's failure leaves the key store as the only backend and logs
        // exactly one warning. The second block reuses the same existing directory with noUSB true
        // and expects no log at all.
        auto setup = makeAccountManager({dir, false, fast()});
        ASSERT_TRUE(setup.ok()) << setup.error().text();
        EXPECT_EQ(setup->manager->backends().size(), 1u);
        EXPECT_EQ(setup->keyStore->dir(), dir);
        EXPECT_FALSE(setup->ephemeral);
        auto records = capture.handler->take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, log::Level::Warn);
        EXPECT_EQ(records[0].message,
                  "Failed to start Ledger hub, disabling: USB hardware wallets are not supported "
                  "by this build");
    }
    {
        CaptureLog capture;
        auto setup = makeAccountManager({dir, true, fast()});
        ASSERT_TRUE(setup.ok());
        EXPECT_TRUE(capture.handler->take().empty());
    }
}

TEST(MakeAccountManager, WithoutADirectoryUsesATemporaryOne) {
    // An empty directory yields a temporary one, marked ephemeral, with owner-only permissions.
    // The test removes it itself, because removing it is left to the caller.
    auto setup = makeAccountManager({"", true, fast()});
    ASSERT_TRUE(setup.ok());
    EXPECT_TRUE(setup->ephemeral);
    EXPECT_TRUE(fs::is_directory(setup->keyStoreDir));
    EXPECT_EQ(fs::status(setup->keyStoreDir).permissions(), fs::perms::owner_all);
    auto acc = setup->keyStore->newAccount("x");
    EXPECT_TRUE(acc.ok());
    fs::remove_all(setup->keyStoreDir);
}

// Polls `cond` until it holds (true) or 5 s have passed (false).
bool waitUntil(const std::function<bool()>& cond) {
    // The condition is checked before the deadline, so one that already holds returns true at
    // once.
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!cond())
        if (std::chrono::steady_clock::now() > end)
            return false;
        else
            std::this_thread::sleep_for(1ms);
    return true;
}

TEST(WalletEventQueue, FullQueueHoldsTheSenderUntilReadOrCancelled) {
    WalletFeed feed;
    // A capacity of 1 means the first send fills the queue. The second send, on another thread,
    // must block.
    auto queue = std::make_shared<WalletEventQueue>(1);
    auto sub = feed.subscribe(queue);
    feed.send({nullptr, WalletEvent::Kind::Arrived});  // fills the queue

    std::atomic<bool> sent{false};
    std::thread sender([&] {
        feed.send({nullptr, WalletEvent::Kind::Dropped});
        sent = true;
    });
    // waitingPushes() == 1 shows the sender is blocked inside send, and sent still being false
    // shows the event was held back rather than dropped.
    ASSERT_TRUE(waitUntil([&] { return queue->waitingPushes() == 1; }));
    EXPECT_FALSE(sent.load());  // waiting, not dropping the event
    auto first = queue->pop();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, WalletEvent::Kind::Arrived);
    auto second = queue->popFor(2000ms);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->kind, WalletEvent::Kind::Dropped);
    sender.join();

    // A reader that stopped reading does not block the sender forever: cancelling releases it.
    feed.send({nullptr, WalletEvent::Kind::Arrived});
    std::thread blocked([&] { feed.send({nullptr, WalletEvent::Kind::Opened}); });
    ASSERT_TRUE(waitUntil([&] { return queue->waitingPushes() == 1; }));
    sub->unsubscribe();
    blocked.join();
    EXPECT_EQ(feed.subscribers(), 0u);
    // What was queued before the cancellation is still there, then the end.
    ASSERT_TRUE(queue->pop());
    EXPECT_FALSE(queue->pop());
    sub->unsubscribe();  // idempotent
}

TEST(DerivationPath, Text) {
    // The default base derivation path in text form, with a quote marking each hardened step.
    EXPECT_EQ(derivationPathText(kDefaultBaseDerivationPath), "m/44'/60'/0'/0");
}

}  // namespace
}  // namespace ethlib::accounts
