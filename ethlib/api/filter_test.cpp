// Log filters: the criteria as clients write them, the matching rules, and the search of the
// chain with its bloom checks.

#include "ethlib/api/filter.hpp"

#include <gtest/gtest.h>

#include "ethlib/api/testing/delegating_backend.hpp"
#include "ethlib/api/testing/test_node.hpp"

namespace ethlib::api {
namespace {

using namespace testing;

// A hash with every byte set to `b`, so each argument gives a distinct topic that tests can tell
// apart.
Hash topic(uint8_t b) {
    Hash h;
    h.bytes.fill(b);
    return h;
}
// Likewise, an address with every byte set to `b`.
Address addr(uint8_t b) {
    Address a;
    a.bytes.fill(b);
    return a;
}

TEST(FilterCriteria, Decoding) {
    // Topic positions decode as follows: null becomes an empty list (any topic), a single topic
    // becomes a one-element list, and a list gives alternatives. A list that contains null also
    // becomes empty.
    auto c = decodeFilterCriteria(json{
        {"fromBlock", "0x1"},
        {"toBlock", "pending"},
        {"address", addr(1).hex()},
        {"topics",
         json::array({nullptr, topic(2).hex(), json::array({topic(3).hex(), topic(4).hex()}),
                      json::array({topic(5).hex(), nullptr})})},
    });
    ASSERT_TRUE(c) << c.error().text();
    EXPECT_EQ(c->fromBlock, BlockNumber::at(1));
    EXPECT_EQ(c->toBlock, BlockNumber::pending());
    EXPECT_EQ(c->addresses, std::vector<Address>{addr(1)});
    ASSERT_EQ(c->topics.size(), 4u);
    EXPECT_TRUE(c->topics[0].empty());
    EXPECT_EQ(c->topics[1], std::vector<Hash>{topic(2)});
    EXPECT_EQ(c->topics[2], (std::vector<Hash>{topic(3), topic(4)}));
    EXPECT_TRUE(c->topics[3].empty());  // a null inside a list matches anything

    // With neither bound given, both default to latest, so the search covers only the head.
    auto defaults = decodeFilterCriteria(json::object());
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->fromBlock, BlockNumber::latest());
    EXPECT_EQ(defaults->toBlock, BlockNumber::latest());

    auto list =
        decodeFilterCriteria(json{{"address", json::array({addr(1).hex(), addr(2).hex()})}});
    ASSERT_TRUE(list);
    EXPECT_EQ(list->addresses.size(), 2u);

    struct Bad {
        json in;
        std::string err;
    };
    // Each malformed input is paired with its exact error text: blockHash excludes the range
    // bounds, an address needs 40 hex digits, topics must be a list of topics, lists or nulls, a
    // block number needs the 0x prefix, and the criteria must be an object.
    const Bad bad[] = {
        {json{{"blockHash", topic(1).hex()}, {"fromBlock", "0x1"}},
         "cannot specify both BlockHash and FromBlock/ToBlock, choose one or the other"},
        {json{{"address", "0x12"}}, "address: hex string has length 2, want 40 for an address"},
        {json{{"topics", "0x12"}}, "topics: expected a list"},
        {json{{"topics", json::array({5})}}, "topics: expected a topic, a list of topics or null"},
        {json{{"fromBlock", "first"}}, "fromBlock: hex string without 0x prefix"},
        {json::array(), "expected a filter object"},
    };
    for (const auto& b : bad) {
        auto r = decodeFilterCriteria(b.in);
        ASSERT_FALSE(r) << b.in;
        EXPECT_EQ(r.error().text(), b.err);
    }
}

TEST(FilterCriteria, Matching) {
    // The log has address addr(1) and topics [topic(1), topic(2)]; each case below sets only the
    // criteria.
    types::Log log;
    log.address = addr(1);
    log.topics = {topic(1), topic(2)};

    struct Case {
        const char* name;
        std::vector<Address> addresses;
        std::vector<std::vector<Hash>> topics;
        bool match;
    };
    // An empty address list or an empty topic position accepts anything, but a criteria with more
    // positions than the log has topics fails even when every position is a wildcard.
    const Case cases[] = {
        {"anything", {}, {}, true},
        {"its address", {addr(1)}, {}, true},
        {"one of the addresses", {addr(9), addr(1)}, {}, true},
        {"another address", {addr(9)}, {}, false},
        {"first topic", {}, {{topic(1)}}, true},
        {"wildcard then second topic", {}, {{}, {topic(2)}}, true},
        {"alternatives", {}, {{topic(7), topic(1)}}, true},
        {"wrong position", {}, {{topic(2)}}, false},
        {"more positions than topics", {}, {{}, {}, {}}, false},
        {"address and topics", {addr(1)}, {{topic(1)}, {topic(2)}}, true},
        {"address right, topic wrong", {addr(1)}, {{topic(3)}}, false},
    };
    for (const auto& c : cases) {
        FilterCriteria f;
        f.addresses = c.addresses;
        f.topics = c.topics;
        EXPECT_EQ(logMatches(f, log), c.match) << c.name;
        // The bloom of the log never rules out what matches.
        if (c.match) {
            EXPECT_TRUE(bloomMatches(f, types::logsBloom({&log, 1}))) << c.name;
        }
    }
}

// On top of genesis, three blocks are mined, so the chain holds blocks 0 to 3 and a full search
// reads four headers.
struct FindLogs : ::testing::Test {
    TestNode node;
    std::vector<core::testing::BuiltBlock> blocks;

    Bytes word(uint8_t v) {
        Bytes w(32, 0);
        w[31] = v;
        return w;
    }

    // Block 1: alice logs 1 and 2; block 2: a transfer; block 3: bob logs 3.
    void SetUp() override {
        blocks.push_back(node.mine({node.tx(node.alice, 0, kLogger, 0, word(1)),
                                    node.tx(node.alice, 1, kLogger, 0, word(2))}));
        blocks.push_back(node.mine({node.tx(node.alice, 2, node.bob.address, 5)}));
        blocks.push_back(node.mine({node.tx(node.bob, 0, kLogger, 0, word(3))}));
    }

    // Returns the last data byte of each found log, so the results name the logs by the word they
    // carried, e.g. {1, 2, 3}.
    std::vector<uint8_t> find(const Backend& b, const json& criteria) {
        auto c = decodeFilterCriteria(criteria);
        EXPECT_TRUE(c) << c.error().text();
        auto logs = findLogs(b, *c);
        EXPECT_TRUE(logs) << logs.error().text();
        std::vector<uint8_t> out;
        if (logs)
            for (const auto& l : *logs) out.push_back(l.data.back());
        return out;
    }
    std::vector<uint8_t> find(const json& criteria) { return find(*node.backend, criteria); }
};

TEST_F(FindLogs, RangesAddressesAndTopics) {
    using V = std::vector<uint8_t>;
    // From earliest to the default latest covers all three logging transactions, in chain order.
    EXPECT_EQ(find(json{{"fromBlock", "earliest"}}), (V{1, 2, 3}));
    EXPECT_EQ(find(json::object()), (V{3}));  // latest to latest: the head
    EXPECT_EQ(find(json{{"fromBlock", "0x1"}, {"toBlock", "0x2"}}), (V{1, 2}));
    // A toBlock beyond the head is clamped to the head, not rejected, so only block 3's log comes
    // back.
    EXPECT_EQ(find(json{{"fromBlock", "0x2"}, {"toBlock", "0x64"}}), (V{3}));  // beyond the head
    // A range whose start lies after its end gives no logs rather than an error.
    EXPECT_EQ(find(json{{"fromBlock", "0x3"}, {"toBlock", "0x1"}}), V{});
    EXPECT_EQ(find(json{{"fromBlock", "0x0"}, {"address", kLogger.hex()}}), (V{1, 2, 3}));
    EXPECT_EQ(find(json{{"fromBlock", "0x0"}, {"address", kStorer.hex()}}), V{});
    EXPECT_EQ(find(json{{"fromBlock", "0x0"}, {"topics", {kTopic.hex()}}}), (V{1, 2, 3}));
    EXPECT_EQ(find(json{{"fromBlock", "0x0"}, {"topics", {topic(9).hex()}}}), V{});
    EXPECT_EQ(find(json{{"blockHash", blocks[0].block.hash().hex()}}), (V{1, 2}));
    // Block 2 holds only a transfer, so searching by its hash finds nothing.
    EXPECT_EQ(find(json{{"blockHash", blocks[1].block.hash().hex()}}), V{});
}

// The second transaction of block 1 has both transaction index 1 and log index 1; its log index is
// its position among the block's logs, since the first transaction's log comes before it.
TEST_F(FindLogs, LogsCarryTheirPositions) {
    auto c = decodeFilterCriteria(json{{"fromBlock", "0x1"}, {"toBlock", "0x1"}});
    auto logs = findLogs(*node.backend, *c);
    ASSERT_TRUE(logs);
    ASSERT_EQ(logs->size(), 2u);
    const auto& second = (*logs)[1];
    EXPECT_EQ(second.blockHash, blocks[0].block.hash());
    EXPECT_EQ(second.blockNumber, 1u);
    EXPECT_EQ(second.txHash, blocks[0].block.transactions()[1].hash());
    EXPECT_EQ(second.txIndex, 1u);
    EXPECT_EQ(second.index, 1u);
    EXPECT_EQ(second.address, kLogger);
    EXPECT_EQ(second.topics, std::vector<Hash>{kTopic});
}

// An unknown block hash is an error, unlike an empty range, which gives an empty list.
TEST_F(FindLogs, UnknownBlockHash) {
    FilterCriteria c;
    c.blockHash = topic(7);
    auto logs = findLogs(*node.backend, c);
    ASSERT_FALSE(logs);
    EXPECT_EQ(logs.error().text(), "unknown block");
}

// The pending block is taken as head plus one, number 4, built from node.pendingTxs, so a range
// from 3 to pending finds logs 3 and 4.
TEST_F(FindLogs, PendingBlock) {
    using V = std::vector<uint8_t>;
    node.pendingTxs = {node.tx(node.bob, 1, kLogger, 0, word(4))};
    EXPECT_EQ(find(json{{"fromBlock", "0x3"}, {"toBlock", "pending"}}), (V{3, 4}));
    EXPECT_EQ(find(json{{"fromBlock", "pending"}, {"toBlock", "pending"}}), (V{4}));
    EXPECT_EQ(
        find(json{{"fromBlock", "pending"}, {"toBlock", "pending"}, {"address", kStorer.hex()}}),
        V{});

    auto c = decodeFilterCriteria(json{{"fromBlock", "pending"}, {"toBlock", "pending"}});
    auto logs = findLogs(*node.backend, *c);
    ASSERT_EQ(logs->size(), 1u);
    EXPECT_EQ((*logs)[0].blockNumber, 4u);
    EXPECT_EQ((*logs)[0].txHash, node.pendingTxs[0].hash());
}

TEST_F(FindLogs, BloomsSpareTheReceipts) {
    // DelegatingBackend counts the header and receipt reads made through it; the counts add up
    // across both searches below.
    auto counting = std::make_shared<DelegatingBackend>(node.backend);
    // Nothing matches: the bloom index rules out the whole range without reading a header.
    EXPECT_TRUE(find(*counting, json{{"fromBlock", "0x0"}, {"topics", {topic(9).hex()}}}).empty());
    EXPECT_EQ(counting->headerReads, 0);
    EXPECT_EQ(counting->receiptReads, 0);

    // Blocks 1 and 3 match: every header is looked at, receipts only where the bloom says so.
    EXPECT_EQ(find(*counting, json{{"fromBlock", "0x0"}, {"address", kLogger.hex()}}).size(), 3u);
    // Blocks 0 to 3 are four headers; only the blooms of blocks 1 and 3 contain kLogger, so
    // receipts are read twice. The first search added nothing to either count.
    EXPECT_EQ(counting->headerReads, 4);
    EXPECT_EQ(counting->receiptReads, 2);
}

TEST_F(FindLogs, WithoutABloomIndexEveryHeaderIsChecked) {
    // Reporting no range bloom makes findLogs fall back on each header's own bloom.
    struct NoIndex : DelegatingBackend {
        using DelegatingBackend::DelegatingBackend;
        std::optional<types::Bloom> rangeBloom(uint64_t, uint64_t) const override {
            return std::nullopt;
        }
    };
    auto b = std::make_shared<NoIndex>(node.backend);
    EXPECT_TRUE(find(*b, json{{"fromBlock", "0x0"}, {"topics", {topic(9).hex()}}}).empty());
    // Each of the four headers is read, but none of their blooms passes topic(9), so no receipts
    // are fetched.
    EXPECT_EQ(b->headerReads, 4);
    EXPECT_EQ(b->receiptReads, 0);
    EXPECT_EQ(find(*b, json{{"fromBlock", "0x0"}}).size(), 3u);
}

}  // namespace
}  // namespace ethlib::api
