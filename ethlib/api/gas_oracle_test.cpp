// The gas-price oracle: a percentile of the cheapest prices of recent blocks, the node's price
// while nothing was paid, and a ceiling.

#include "ethlib/api/gas_oracle.hpp"

#include <gtest/gtest.h>

#include "ethlib/api/testing/test_node.hpp"

namespace ethlib::api {
namespace {

using namespace testing;

const uint64_t kGwei = 1'000'000'000;

struct Oracle : ::testing::Test {
    // Blocks 1-3 whose cheapest prices are 3, 10 and 7 gwei.
    void mineBlocks(TestNode& node) {
        const Address to = node.carol.address;
        node.mine({node.tx(node.alice, 0, to, 1, {}, 21000, 5 * kGwei),
                   node.tx(node.bob, 0, to, 1, {}, 21000, 3 * kGwei)});
        node.mine({node.tx(node.alice, 1, to, 1, {}, 21000, 10 * kGwei)});
        node.mine({node.tx(node.alice, 2, to, 1, {}, 21000, 7 * kGwei)});
    }
};

TEST_F(Oracle, PercentilesOfRecentBlocks) {
    struct Case {
        uint64_t blocks, percentile, want;
    };
    for (const Case& c : {Case{10, 50, 7}, Case{10, 0, 3}, Case{10, 100, 10}, Case{10, 60, 7},
                          Case{1, 50, 7}, Case{2, 0, 7}, Case{2, 100, 10}}) {
        ApiConfig cfg;
        cfg.gpoBlocks = c.blocks;
        cfg.gpoPercentile = c.percentile;
        TestNode node(cfg);
        mineBlocks(node);
        GasPriceOracle oracle(*node.backend);
        EXPECT_EQ(oracle.suggest(), uint256(c.want * kGwei))
            << c.blocks << " blocks, percentile " << c.percentile;
    }
}

TEST_F(Oracle, TheNodesPriceUntilTransactionsArePaid) {
    ApiConfig cfg;
    cfg.gasPrice = uint256(4 * kGwei);
    cfg.gpoBlocks = 1;
    TestNode node(cfg);
    GasPriceOracle oracle(*node.backend);
    EXPECT_EQ(oracle.suggest(), uint256(4 * kGwei));  // only the genesis
    node.mine({node.tx(node.alice, 0, node.bob.address, 1, {}, 21000, 9 * kGwei)});
    EXPECT_EQ(oracle.suggest(), uint256(9 * kGwei));
    node.mine({});  // an empty head keeps the last suggestion
    EXPECT_EQ(oracle.suggest(), uint256(9 * kGwei));
}

TEST_F(Oracle, Ceiling) {
    TestNode node;
    node.mine({node.tx(node.alice, 0, node.bob.address, 1, {}, 21000, 600 * kGwei)});
    GasPriceOracle oracle(*node.backend);
    EXPECT_EQ(oracle.suggest(), kMaxSuggestedGasPrice);
}

}  // namespace
}  // namespace ethlib::api
