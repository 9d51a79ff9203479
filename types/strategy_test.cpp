/*
 * Checks that Strategy forwards each of the four operations to its parts when reached through
 * either base interface. Also checks that a Strategy with both parts null gives the zero address
 * and no validator changes.
 */
#include "types/strategy.hpp"

#include <gtest/gtest.h>

namespace brivane::types {
namespace {

struct Reward final : MinerRewardStrategy {
    ethlib::Address to;
    ethlib::Address Receiver() override { return to; }
};

// Counts CollectTx calls and hands back the set it was given, so a round trip through Strategy
// shows the forwarding.
struct Validators final : ValidatorsStrategy {
    int collected = 0;
    std::vector<::types::Validator> set;
    void CollectTx(const ethlib::types::Transaction&) override { ++collected; }
    std::vector<::types::Validator> GetUpdatedValidators() override { return set; }
    void SetValidators(const std::vector<::types::Validator>& v) override { set = v; }
};

TEST(Strategy, ForwardsToItsPartsAndFallsBackForAnEmptyOne) {
    auto reward = std::make_shared<Reward>();
    // Makes the address differ from the zero Address that the empty Strategy returns.
    reward->to[19] = 7;
    auto validators = std::make_shared<Validators>();
    ::types::Validator v;
    v.set_pubkey("key");
    v.set_power(3);
    auto tx = ethlib::types::Transaction::make({}, 27, 1, 1);

    Strategy both(reward, validators);
    MinerRewardStrategy& asReward = both;
    ValidatorsStrategy& asValidators = both;
    EXPECT_EQ(asReward.Receiver(), reward->to);
    asValidators.SetValidators({v});
    asValidators.CollectTx(tx);
    EXPECT_EQ(validators->collected, 1);
    ASSERT_EQ(both.GetUpdatedValidators().size(), 1u);
    EXPECT_EQ(both.GetUpdatedValidators()[0].power(), 3u);

    Strategy none(nullptr, nullptr);
    EXPECT_EQ(none.Receiver(), ethlib::Address());
    // Only the empty result afterwards is checked; these calls must simply work with null parts.
    none.SetValidators({v});
    none.CollectTx(tx);
    EXPECT_TRUE(none.GetUpdatedValidators().empty());
}

}  // namespace
}  // namespace brivane::types
