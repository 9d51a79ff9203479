// The filter system: polled filters collect what the bus brings until polled, expire when
// forgotten, and subscriptions get each event as it comes.

#include "ethlib/api/filter_system.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "ethlib/api/testing/test_node.hpp"

namespace ethlib::api {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Events a sink received, waited for across threads.
class Collector {
  public:
    // Returns a sink that records each event and wakes any waiter, then answers `accept`; with
    // false the FilterSystem ends that subscription after its first event. The lambda captures
    // `this`, so the Collector must outlive every subscription it feeds.
    FilterSystem::Sink sink(bool accept = true) {
        return [this, accept](const json& ev) {
            std::lock_guard lk(mu_);
            events_.push_back(ev);
            cv_.notify_all();
            return accept;
        };
    }
    // Waits at most 5 seconds for `n` events; on timeout it returns whatever arrived, so a missing
    // event shows up as a size mismatch rather than a hung test.
    std::vector<json> waitFor(size_t n) {
        std::unique_lock lk(mu_);
        cv_.wait_for(lk, 5s, [&] { return events_.size() >= n; });
        return events_;
    }
    size_t size() {
        std::lock_guard lk(mu_);
        return events_.size();
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<json> events_;
};

// The clock reads `nowMs`, so time stands still unless a test assigns it; with the 1000 ms
// timeout, expiry is driven exactly by those assignments.
struct FilterSystemFixture : ::testing::Test {
    TestNode node;
    std::atomic<int64_t> nowMs{0};
    std::unique_ptr<FilterSystem> fs;

    void SetUp() override {
        FilterSystem::Options o;
        o.timeout = 1000ms;
        // Turns `nowMs` into a time point counted from the steady_clock epoch; only differences
        // matter to the expiry check.
        o.clock = [this] { return std::chrono::steady_clock::time_point(nowMs.load() * 1ms); };
        fs = std::make_unique<FilterSystem>(node.backend, o);
    }

    // A 32-byte word holding `v` in its last byte; tests log it as data and read that byte back to
    // tell which transaction logged.
    Bytes word(uint8_t v) {
        Bytes w(32, 0);
        w[31] = v;
        return w;
    }
    // A failed poll records a test failure and yields a null json, which then fails the caller's
    // comparison.
    json poll(const std::string& id) {
        auto r = fs->changes(id);
        EXPECT_TRUE(r) << r.error().text();
        return r ? *r : json();
    }
    // Polls until `n` entries arrived in total (the bus delivers on the system's own task).
    json pollUntil(const std::string& id, size_t n) {
        json all = json::array();
        // Up to 500 rounds of 5 ms, about 2.5 s, because the heads task delivers asynchronously
        // and one poll may see only part of it.
        for (int i = 0; i < 500 && all.size() < n; ++i) {
            for (auto& e : poll(id)) all.push_back(e);
            if (all.size() < n) std::this_thread::sleep_for(5ms);
        }
        return all;
    }
};

TEST_F(FilterSystemFixture, BlockFilterCollectsNewBlockHashes) {
    const std::string id = fs->newBlockFilter();
    // "0x" plus 32 hex digits makes 34 characters.
    EXPECT_EQ(id.size(), 34u);
    EXPECT_EQ(poll(id), json::array());
    auto b1 = node.mine({});
    auto b2 = node.mine({});
    auto got = pollUntil(id, 2);
    EXPECT_EQ(got, (json{b1.block.hash().hex(), b2.block.hash().hex()}));
    EXPECT_EQ(poll(id), json::array());  // handed out once
}

TEST_F(FilterSystemFixture, LogFilterKeepsToItsCriteriaAndBounds) {
    auto c = decodeFilterCriteria(
        json{{"address", kLogger.hex()}, {"fromBlock", "0x0"}, {"toBlock", "0x2"}});
    const std::string id = fs->newLogFilter(*c);
    auto other = decodeFilterCriteria(json{{"topics", {Hash{}.hex()}}});
    // A topic that none of the mined logs carry, so this filter must stay empty.
    const std::string none = fs->newLogFilter(*other);

    node.mine({node.tx(node.alice, 0, kLogger, 0, word(1))});
    node.mine({node.tx(node.alice, 1, node.bob.address, 1)});
    node.mine({node.tx(node.alice, 2, kLogger, 0, word(3))});  // block 3: past toBlock
    // Installed after block 3 was mined, so its first hash is b4's; heads are handed out in order,
    // so once b4 arrives, blocks 1 to 3 have reached the log filters.
    auto blockFilter = fs->newBlockFilter();
    auto b4 = node.mine({});
    pollUntil(blockFilter, 1);  // every earlier block has been handed out by now

    // Block 1 logs word(1) from kLogger, block 2 only transfers, and block 3 lies past toBlock 2,
    // so exactly one log is expected.
    auto logs = poll(id);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0]["address"], kLogger.hex());
    EXPECT_EQ(logs[0]["blockNumber"], "0x1");
    EXPECT_EQ(logs[0]["data"], hexData(word(1)));
    EXPECT_EQ(logs[0]["removed"], false);
    EXPECT_EQ(poll(none), json::array());

    // eth_getFilterLogs runs the whole search again.
    auto all = fs->filterLogs(id);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 1u);
    // A block filter is not a log filter, and filterLogs reports it with the same text as an
    // unknown id.
    auto notLogs = fs->filterLogs(blockFilter);
    ASSERT_FALSE(notLogs);
    EXPECT_EQ(notLogs.error().text(), "filter not found");
}

TEST_F(FilterSystemFixture, PendingTransactionFilter) {
    // Nothing follows the pool's announcements before someone asks for pending transactions.
    const size_t before = node.backend->events().newTxs.subscribers();
    const std::string id = fs->newPendingTxFilter();
    EXPECT_EQ(node.backend->events().newTxs.subscribers(), before + 1);
    fs->subscribePendingTxs([](const json&) { return true; });
    EXPECT_EQ(node.backend->events().newTxs.subscribers(), before + 1) << "one task for all";
    auto t0 = node.tx(node.alice, 0, node.bob.address, 1);
    auto t1 = node.tx(node.alice, 1, node.bob.address, 1);
    // t1 is sent first, yet the expected order below is t0 then t1.
    ASSERT_TRUE(node.backend->sendTransaction(t1));  // queued: not executable yet
    ASSERT_TRUE(node.backend->sendTransaction(t0));
    auto got = pollUntil(id, 2);
    EXPECT_EQ(got, (json{t0.hash().hex(), t1.hash().hex()}));
}

TEST_F(FilterSystemFixture, UnpolledFiltersExpire) {
    const std::string kept = fs->newBlockFilter();
    const std::string dropped = fs->newBlockFilter();
    // `kept` is polled at 800 ms; at 1500 ms it has gone 700 ms unpolled, under the 1000 ms
    // timeout, while `dropped` has gone 1500 ms since install.
    nowMs = 800;
    poll(kept);
    nowMs = 1500;  // `dropped` unpolled for 1.5 s, `kept` for 0.7 s
    EXPECT_TRUE(fs->changes(kept));
    auto r = fs->changes(dropped);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "filter not found");
    // The count confirms that the expired filter was removed from the table, not just hidden from
    // changes().
    EXPECT_EQ(fs->filterCount(), 1u);

    EXPECT_TRUE(fs->uninstall(kept));
    // A second uninstall of the same id finds nothing, and polling it fails as well.
    EXPECT_FALSE(fs->uninstall(kept));
    EXPECT_FALSE(fs->changes(kept));
}

TEST_F(FilterSystemFixture, Subscriptions) {
    Collector heads, logs, txs, gone;
    fs->subscribeHeads(heads.sink());
    auto c = decodeFilterCriteria(json{{"topics", {kTopic.hex()}}});
    fs->subscribeLogs(*c, logs.sink());
    fs->subscribePendingTxs(txs.sink());
    // This sink answers false on its first head, so b2's head is never sent to it and the count
    // falls from 4 to 3.
    fs->subscribeHeads(gone.sink(false));  // its receiver goes after the first event
    EXPECT_EQ(fs->subscriptionCount(), 4u);

    auto t = node.tx(node.alice, 0, kLogger, 0, word(7));
    ASSERT_TRUE(node.backend->sendTransaction(t));
    EXPECT_EQ(txs.waitFor(1), std::vector<json>{t.hash().hex()});

    auto b1 = node.mine({t});
    auto b2 = node.mine({});
    auto h = heads.waitFor(2);
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0]["hash"], b1.block.hash().hex());
    EXPECT_EQ(h[0]["number"], "0x1");
    // The second head's parentHash links it to b1, showing the heads arrive in chain order.
    EXPECT_EQ(h[1]["parentHash"], b1.block.hash().hex());
    auto l = logs.waitFor(1);
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0]["transactionHash"], t.hash().hex());
    EXPECT_EQ(l[0]["blockHash"], b1.block.hash().hex());

    EXPECT_EQ(gone.size(), 1u);
    EXPECT_EQ(fs->subscriptionCount(), 3u);
}

TEST_F(FilterSystemFixture, HeadsThatSkipBlocksDeliverTheBlocksBetween) {
    // Once the bus tasks have stopped, only the direct onChainHead calls below deliver anything.
    fs->stop();  // driven by hand from here
    Collector heads;
    fs->subscribeHeads(heads.sink());
    const std::string id = fs->newBlockFilter();
    auto b1 = node.mine({}, false);
    auto b2 = node.mine({}, false);
    auto b3 = node.mine({}, false);
    // The last head seen is the start head, so this one call hands out b1, b2 and b3 in order;
    // repeating b3 adds nothing.
    fs->onChainHead(b3.block);
    fs->onChainHead(b3.block);  // the same head again: nothing new
    EXPECT_EQ(poll(id),
              (json{b1.block.hash().hex(), b2.block.hash().hex(), b3.block.hash().hex()}));
    EXPECT_EQ(heads.size(), 3u);

    // The head the system started on is not news either.
    FilterSystem fresh(node.backend);
    // `fresh` starts with b3 already the head, so delivering b3 again must leave id2 empty.
    fresh.stop();
    const std::string id2 = fresh.newBlockFilter();
    fresh.onChainHead(b3.block);
    EXPECT_EQ(*fresh.changes(id2), json::array());
}

}  // namespace
}  // namespace ethlib::api
