#include "ethereum/forwarding.hpp"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <variant>

#include <gtest/gtest.h>

#include "codec/bytes.hpp"
#include "ethlib/core/testing/chain_maker.hpp"
#include "ethlib/txpool/testing/fake_chain.hpp"
#include "ethlib/txpool/tx_pool.hpp"
#include "log/root.hpp"
#include "rpcclient/testing/http_test_server.hpp"
#include "rpcclient/uri_client.hpp"

namespace brivane::ethereum {
namespace {

using ethlib::uint256;
using ethlib::core::testing::TestAccount;
using rpcclient::testing::envelope;
using rpcclient::testing::HttpTestServer;
using rpcclient::testing::RecordedRequest;
using rpcclient::testing::Reply;
using namespace std::chrono_literals;

constexpr auto kPatience = 10s;  // how long a test waits for something that must happen

// Keeps every log record and lets a test wait for one.
class LogCapture : public log::Handler {
  public:
    void handle(const log::Record& r) override {
        {
            std::lock_guard lk(mu_);
            records_.push_back(r);
        }
        cv_.notify_all();
    }
    // The "err" values of the records with `message`, in order.
    std::vector<std::string> errs(std::string_view message) const {
        std::lock_guard lk(mu_);
        std::vector<std::string> out;
        for (const auto& r : records_) {
            if (r.message != message) continue;
            for (size_t i = 0; i + 1 < r.context.size(); i += 2)
                if (r.context[i].text() == "err") out.push_back(r.context[i + 1].text());
        }
        return out;
    }
    size_t count(std::string_view message) const { return errs(message).size(); }
    log::Level levelOf(std::string_view message) const {
        std::lock_guard lk(mu_);
        for (const auto& r : records_)
            if (r.message == message) return r.level;
        return log::Level::Trace;
    }
    bool waitFor(std::string_view message, size_t n) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, kPatience, [&] {
            return std::count_if(records_.begin(), records_.end(), [&](const auto& r) {
                       return r.message == message;
                   }) >= static_cast<long>(n);
        });
    }

  private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<log::Record> records_;
};

constexpr std::string_view kWaiting = "Waiting for ostrel endpoint to start";
constexpr std::string_view kBroadcastError = "Broadcast error";

// A pool on an in-memory chain with funded accounts, a fake engine endpoint on a Unix socket,
// and the forwarder between them.
struct ForwardingFixture : ::testing::Test {
    ethlib::core::EventBus bus;
    std::shared_ptr<ethlib::txpool::testing::FakeChain> chain =
        std::make_shared<ethlib::txpool::testing::FakeChain>();
    const ethlib::types::Signer signer = ethlib::types::Signer::eip155(uint256(1));
    std::vector<TestAccount> accounts;
    std::unique_ptr<ethlib::txpool::TxPool> pool;
    std::shared_ptr<LogCapture> logs = std::make_shared<LogCapture>();
    std::string path = "/tmp/brivane-fwd-" + std::to_string(::getpid()) + ".sock";
    std::shared_ptr<rpcclient::URIClient> client;
    std::unique_ptr<TxForwarder> forwarder;
    std::unique_ptr<HttpTestServer> engine;
    std::mutex refusedMu;
    std::vector<std::pair<ethlib::Hash, std::string>> refused;  // guarded by refusedMu
    // What the engine answers "broadcast_tx_sync" with; "status" always succeeds.
    std::function<Reply(const RecordedRequest&)> onBroadcast = [](const RecordedRequest&) {
        return Reply{.body = envelope(R"({"code":0,"data":"","log":""})")};
    };

    void SetUp() override {
        log::setRootHandler(logs);
        ::unlink(path.c_str());
        for (uint64_t i = 1; i <= 2; ++i) accounts.push_back(TestAccount::fromSeed(i));
        chain->advance([&](ethlib::state::WorldState& s) {
            for (auto& a : accounts) s.setBalance(a.address, uint256(1'000'000'000'000'000'000ull));
        });
        pool = std::make_unique<ethlib::txpool::TxPool>(ethlib::txpool::TxPoolConfig{}, chain, bus);
        client = *rpcclient::NewURIClient("unix://" + path);
        forwarder = std::make_unique<TxForwarder>(
            client, TxForwarder::Options{.statusInterval = 20ms,
                                         .refused = [this](const ethlib::types::Transaction& t,
                                                           const std::string& log) {
                                             std::lock_guard lk(refusedMu);
                                             refused.emplace_back(t.hash(), log);
                                         }});
    }
    void TearDown() override {
        forwarder->stop();
        if (engine) engine->stop();
        pool->stop();
        log::setRootHandler(nullptr);
    }

    void startEngine() {
        engine = HttpTestServer::unix(path, [this](const RecordedRequest& r) {
            if (r.target == "/broadcast_tx_sync") return onBroadcast(r);
            return Reply{.body = envelope(R"({"latest_block_height":1})")};
        });
    }
    void startForwarding() { forwarder->start(bus.newTxs.subscribe()); }

    ethlib::types::Transaction tx(size_t from, uint64_t nonce) const {
        return accounts[from].transfer(signer, nonce, accounts[1 - from].address, uint256(1));
    }
    static std::string formOf(const ethlib::types::Transaction& t) {
        return "tx=0x" + codec::encodeHexUpper(t.encoded());
    }
    // The bodies of the engine's "broadcast_tx_sync" requests, in order.
    std::vector<std::string> broadcasts() const {
        std::vector<std::string> out;
        for (const auto& r : engine->requests())
            if (r.target == "/broadcast_tx_sync") out.push_back(r.body);
        return out;
    }
    // Waits until the engine has had `n` requests in all.
    void awaitRequests(size_t n) { ASSERT_TRUE(engine->waitForRequests(n, kPatience)); }
};

TEST_F(ForwardingFixture, WaitsForTheEngineThenForwardsWhatArrivedMeanwhile) {
    startForwarding();
    ASSERT_TRUE(logs->waitFor(kWaiting, 2));
    auto early = tx(0, 0);
    ASSERT_TRUE(pool->addLocal(early));

    startEngine();
    awaitRequests(2);  // the status call that answered, then the transaction
    auto reqs = engine->requests();
    EXPECT_EQ(reqs[0].target, "/status");
    EXPECT_EQ(reqs[0].body, "");
    EXPECT_EQ(reqs[1].target, "/broadcast_tx_sync");
    EXPECT_EQ(reqs[1].body, formOf(early));  // the same bytes CheckTx will see

    // Each waiting line names why the status call failed.
    auto waits = logs->errs(kWaiting);
    ASSERT_GE(waits.size(), 2u);
    EXPECT_NE(waits[0].find("dial unix " + path), std::string::npos) << waits[0];
    EXPECT_EQ(logs->levelOf(kWaiting), log::Level::Info);

    // Forwarding goes on with the next announcement; no more waiting.
    const size_t waited = logs->count(kWaiting);
    auto later = tx(1, 0);
    ASSERT_TRUE(pool->addLocal(later));
    awaitRequests(3);
    EXPECT_EQ(broadcasts(), (std::vector<std::string>{formOf(early), formOf(later)}));
    EXPECT_EQ(logs->count(kWaiting), waited);
    EXPECT_EQ(logs->count(kBroadcastError), 0u);
}

TEST_F(ForwardingFixture, ANonceGapHoldsTheLaterTransactionBack) {
    startEngine();
    startForwarding();
    awaitRequests(1);  // status
    auto second = tx(0, 1), first = tx(0, 0);
    ASSERT_TRUE(pool->addLocal(second));  // queued in the pool: not announced
    ASSERT_TRUE(pool->addLocal(first));   // fills the gap: both announced, in nonce order
    awaitRequests(3);
    EXPECT_EQ(broadcasts(), (std::vector<std::string>{formOf(first), formOf(second)}));
}

TEST_F(ForwardingFixture, ARefusalByTheEngineIsReportedAndIsNotABroadcastError) {
    const std::string refuse = formOf(tx(1, 0));
    onBroadcast = [refuse](const RecordedRequest& r) {
        return Reply{.body =
                         envelope(r.body == refuse ? R"({"code":3,"data":"","log":"Nonce too low"})"
                                                   : R"({"code":0,"data":"","log":""})")};
    };
    startEngine();
    startForwarding();
    awaitRequests(1);
    ASSERT_TRUE(pool->addLocal(tx(0, 0)));
    ASSERT_TRUE(pool->addLocal(tx(1, 0)));
    awaitRequests(3);
    // The answer reaches the callback after the engine has seen the request.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        {
            std::lock_guard lk(refusedMu);
            if (!refused.empty() || std::chrono::steady_clock::now() > deadline) break;
        }
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(50ms);  // time for a wrong second report to show
    forwarder->stop();
    EXPECT_EQ(broadcasts().size(), 2u);
    EXPECT_EQ(logs->count(kBroadcastError), 0u);
    std::lock_guard lk(refusedMu);
    EXPECT_EQ(
        refused,
        (std::vector<std::pair<ethlib::Hash, std::string>>{{tx(1, 0).hash(), "Nonce too low"}}));
}

// Posts overlap across senders, and each sender's transactions still reach the engine in nonce
// order, also those sent again.
TEST_F(ForwardingFixture, PostsOverlapAndKeepEachSendersOrder) {
    // The engine holds each post until two were in flight at once (or a while has passed).
    std::mutex mu;
    std::condition_variable cv;
    size_t inFlight = 0, most = 0;
    onBroadcast = [&](const RecordedRequest&) {
        std::unique_lock lk(mu);
        most = std::max(most, ++inFlight);
        cv.notify_all();
        cv.wait_for(lk, 200ms, [&] { return most >= 2; });
        --inFlight;
        return Reply{.body = envelope(R"({"code":0})")};
    };
    for (uint64_t i = 3; i <= 8; ++i) accounts.push_back(TestAccount::fromSeed(i));
    chain->advance([&](ethlib::state::WorldState& s) {
        for (auto& a : accounts) s.setBalance(a.address, uint256(1'000'000'000'000'000'000ull));
    });
    pool->reset(chain->currentBlock());
    startEngine();
    startForwarding();
    awaitRequests(1);
    constexpr uint64_t kNonces = 10;
    for (uint64_t n = 0; n < kNonces; ++n)
        for (size_t a = 0; a < accounts.size(); ++a)
            ASSERT_TRUE(
                pool->addLocal(accounts[a].transfer(signer, n, accounts[0].address, uint256(1))));
    awaitRequests(1 + kNonces * accounts.size());
    std::vector<ethlib::types::Transaction> again;
    for (uint64_t n = 0; n < 3; ++n)
        again.push_back(accounts[2].transfer(signer, n, accounts[0].address, uint256(1)));
    forwarder->resend(again);
    awaitRequests(1 + kNonces * accounts.size() + again.size());
    {
        std::lock_guard lk(mu);
        EXPECT_GE(most, 2u) << "posts went one at a time";
    }
    // Each sender's posts, in the order the engine received them.
    std::map<std::string, std::vector<std::string>> bySender;
    std::map<std::string, std::string> senderOf;
    for (size_t a = 0; a < accounts.size(); ++a)
        for (uint64_t n = 0; n < kNonces; ++n)
            senderOf[formOf(accounts[a].transfer(signer, n, accounts[0].address, uint256(1)))] =
                accounts[a].address.hex();
    for (const auto& body : broadcasts()) bySender[senderOf.at(body)].push_back(body);
    for (size_t a = 0; a < accounts.size(); ++a) {
        std::vector<std::string> want;
        for (uint64_t n = 0; n < kNonces; ++n)
            want.push_back(
                formOf(accounts[a].transfer(signer, n, accounts[0].address, uint256(1))));
        if (a == 2)
            for (const auto& t : again) want.push_back(formOf(t));
        EXPECT_EQ(bySender[accounts[a].address.hex()], want) << a;
    }
    EXPECT_EQ(logs->count(kBroadcastError), 0u);
}

// An engine client that records how the forwarder hands it the posts: the first group is held
// until release() (or Close), so that what arrives meanwhile waits in the lane.
class GroupingClient final : public rpcclient::HTTPClient {
  public:
    Result<nlohmann::json> Call(std::string_view method, const rpcclient::Params& params) override {
        if (method == "status") return nlohmann::json::object();
        return std::move(CallMany(method, {params}).front());
    }
    std::vector<Result<nlohmann::json>> CallMany(
        std::string_view, const std::vector<rpcclient::Params>& calls) override {
        std::unique_lock lk(mu);
        groups.push_back(calls.size());
        for (const auto& p : calls) txs.push_back(std::get<rpcclient::ByteString>(p.at("tx")));
        cv.notify_all();
        if (groups.size() == 1) cv.wait(lk, [&] { return released; });
        return std::vector<Result<nlohmann::json>>(calls.size(), nlohmann::json{{"code", 0}});
    }
    void Close() override { release(); }
    void release() {
        std::lock_guard lk(mu);
        released = true;
        cv.notify_all();
    }
    bool waitForPosts(size_t n) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, kPatience, [&] { return txs.size() >= n; });
    }

    std::mutex mu;
    std::condition_variable cv;
    std::vector<size_t> groups;              // guarded by mu
    std::vector<rpcclient::ByteString> txs;  // guarded by mu
    bool released = false;                   // guarded by mu
};

TEST_F(ForwardingFixture, ALaneHandsWhatWaitsToTheClientTogetherInOrder) {
    auto grouping = std::make_shared<GroupingClient>();
    TxForwarder fwd(grouping, TxForwarder::Options{.lanes = 1, .inFlight = 4});
    fwd.start(bus.newTxs.subscribe());
    ASSERT_TRUE(pool->addLocal(tx(0, 0)));
    ASSERT_TRUE(grouping->waitForPosts(1));  // held by the client
    // Six more join the lane at once (resend puts them there before it returns).
    std::vector<ethlib::types::Transaction> more;
    for (uint64_t n = 1; n < 7; ++n) more.push_back(tx(0, n));
    fwd.resend(more);
    grouping->release();
    ASSERT_TRUE(grouping->waitForPosts(7));
    fwd.stop();
    std::lock_guard lk(grouping->mu);
    EXPECT_EQ(grouping->groups, (std::vector<size_t>{1, 4, 2}));
    for (uint64_t n = 0; n < 7; ++n) EXPECT_EQ(grouping->txs[n], tx(0, n).encoded()) << n;
}

// Sending overdue transactions again waits until no post is waiting: those come first.
TEST_F(ForwardingFixture, NoResubmissionWhilePostsAreWaiting) {
    std::promise<void> release;
    auto released = release.get_future().share();
    // By value: the engine may still answer a post after the test body has returned.
    onBroadcast = [released](const RecordedRequest&) {
        released.wait();
        return Reply{.body = envelope(R"({"code":0})")};
    };
    startEngine();
    startForwarding();
    awaitRequests(1);
    ASSERT_TRUE(pool->addLocal(tx(0, 0)));
    awaitRequests(2);  // nonce 0 hangs in the engine; 1 and 2 wait in their lane
    for (uint64_t n = 1; n < 3; ++n) ASSERT_TRUE(pool->addLocal(tx(0, n)));
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (forwarder->waitingPosts() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(forwarder->waitingPosts(), 2u);
    forwarder->resend({tx(0, 0)});
    release.set_value();
    awaitRequests(4);
    std::this_thread::sleep_for(100ms);  // time for a resubmission, were there one, to show
    EXPECT_EQ(broadcasts(),
              (std::vector<std::string>{formOf(tx(0, 0)), formOf(tx(0, 1)), formOf(tx(0, 2))}));
    // Once nothing waits, a resubmission goes out.
    forwarder->resend({tx(0, 0)});
    awaitRequests(5);
    EXPECT_EQ(broadcasts().back(), formOf(tx(0, 0)));
}

TEST_F(ForwardingFixture, AFailedBroadcastIsLoggedOnceAndNotRetried) {
    auto refused = tx(0, 0), taken = tx(1, 0);
    const std::string refusedForm = formOf(refused);
    onBroadcast = [refusedForm](const RecordedRequest& r) {
        return r.body == refusedForm ? Reply{.body = envelope("null", "mempool is full")}
                                     : Reply{.body = envelope("{}")};
    };
    startEngine();
    startForwarding();
    awaitRequests(1);
    ASSERT_TRUE(pool->addLocal(refused));
    ASSERT_TRUE(pool->addLocal(taken));
    awaitRequests(3);
    ASSERT_TRUE(logs->waitFor(kBroadcastError, 1));
    std::this_thread::sleep_for(50ms);  // time for a retry, were there one, to show
    // Two senders: their posts may overlap, in either order.
    auto posted = broadcasts();
    std::sort(posted.begin(), posted.end());
    std::vector<std::string> want = {formOf(refused), formOf(taken)};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(posted, want);
    EXPECT_EQ(logs->errs(kBroadcastError),
              std::vector<std::string>{"Response error: mempool is full"});
    EXPECT_EQ(logs->levelOf(kBroadcastError), log::Level::Error);
    // The failed transaction stays in the local pool.
    EXPECT_TRUE(pool->get(refused.hash()).has_value());
}

TEST_F(ForwardingFixture, AnEngineThatWentAwayGivesOneErrorPerTransaction) {
    startEngine();
    startForwarding();
    awaitRequests(1);
    ASSERT_TRUE(pool->addLocal(tx(0, 0)));
    awaitRequests(2);
    engine->stop();
    const size_t waited = logs->count(kWaiting);

    for (uint64_t nonce = 1; nonce <= 3; ++nonce) ASSERT_TRUE(pool->addLocal(tx(0, nonce)));
    // Each later post finds no engine. The first one's answer may have been cut off by the stop
    // (the engine records a request before it answers): that post fails in another way.
    std::string host = path;
    std::replace(host.begin(), host.end(), '/', '.');
    const std::string noEngine = "Post http://" + host + "/broadcast_tx_sync: dial unix " + path;
    auto dialErrors = [&] {
        auto errs = logs->errs(kBroadcastError);
        return std::count_if(errs.begin(), errs.end(),
                             [&](const std::string& e) { return e.rfind(noEngine, 0) == 0; });
    };
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (dialErrors() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    // Give a retry, were there one, the time to show.
    std::this_thread::sleep_for(100ms);
    auto errs = logs->errs(kBroadcastError);
    EXPECT_EQ(dialErrors(), 3) << ::testing::PrintToString(errs);
    EXPECT_LE(errs.size(), 4u) << ::testing::PrintToString(errs);
    EXPECT_EQ(logs->count(kWaiting), waited);  // it does not go back to waiting
}

TEST_F(ForwardingFixture, StopEndsTheWaitForTheEngine) {
    startForwarding();
    ASSERT_TRUE(logs->waitFor(kWaiting, 1));
    auto stopping = std::async(std::launch::async, [&] { forwarder->stop(); });
    ASSERT_EQ(stopping.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(bus.newTxs.subscribers(), 0u);
    // An engine that comes up later hears nothing.
    startEngine();
    ASSERT_TRUE(pool->addLocal(tx(0, 0)));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(engine->requests().size(), 0u);
}

TEST_F(ForwardingFixture, StopEndsACallInProgress) {
    std::promise<void> release;
    auto released = release.get_future().share();
    onBroadcast = [released](const RecordedRequest&) {
        released.wait();
        return Reply{.body = envelope("{}")};
    };
    startEngine();
    startForwarding();
    awaitRequests(1);
    ASSERT_TRUE(pool->addLocal(tx(0, 0)));
    ASSERT_TRUE(pool->addLocal(tx(0, 1)));
    awaitRequests(2);  // the first transaction's post hangs in the engine
    auto stopping = std::async(std::launch::async, [&] { forwarder->stop(); });
    const bool stopped = stopping.wait_for(kPatience) == std::future_status::ready;
    release.set_value();
    ASSERT_TRUE(stopped);
    // The second transaction was never posted.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(broadcasts().size(), 1u);
}

}  // namespace
}  // namespace brivane::ethereum
