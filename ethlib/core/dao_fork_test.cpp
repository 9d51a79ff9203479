/*
 * Checks the fork data and behaviour: the drain list's size, uniqueness and agreement with a
 * shared JSON file when that file is present, the transfer of listed balances on an in-memory
 * state, and the fork-block predicate across support flags and numbers.
 */
#include "ethlib/core/dao_fork.hpp"

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "ethlib/kv/memory_store.hpp"

namespace ethlib::core {
namespace {

TEST(DaoFork, TableMatchesTheForkData) {
    const auto& list = daoDrainList();
    EXPECT_EQ(list.size(), 116u);
    EXPECT_EQ(std::set<Address>(list.begin(), list.end()).size(), list.size());
    EXPECT_EQ(daoRefundContract().hex(), "0xbf4ed7b27f1d666546e30d74d50d173d20bca754");
    EXPECT_EQ(std::string(daoForkBlockExtra().begin(), daoForkBlockExtra().end()), "dao-hard-fork");

    // Cross-check with the published data when it is at hand.
    std::ifstream in(std::string(BRIVANE_SOURCE_DIR) + "/../shared/data/dao-fork.json");
    // Without the shared file only the built-in checks above run.
    if (!in) GTEST_SKIP() << "shared data not present";
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    // The published addresses are taken from the text between the "drainAccounts" key and the
    // first ']' after it.
    const auto drainStart = s.find("drainAccounts"), drainEnd = s.find(']', drainStart);
    ASSERT_NE(drainStart, std::string::npos);
    std::vector<std::string> published;
    // Every 0x-prefixed 40-hex-digit token in that slice is collected in order, so the comparison
    // below is positional.
    const std::regex hexAddress("0x[0-9a-fA-F]{40}");
    const std::string drain = s.substr(drainStart, drainEnd - drainStart);
    for (std::sregex_iterator it(drain.begin(), drain.end(), hexAddress), end; it != end; ++it)
        published.push_back(it->str());
    ASSERT_EQ(published.size(), list.size());
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(*Address::fromHex(published[i]), list[i]);
}

TEST(DaoFork, DrainsEveryListedAccountIntoTheRefundContract) {
    auto db = std::make_shared<state::StateDatabase>(std::make_shared<db::MemoryStore>());
    auto s = std::move(*state::WorldState::open(db, state::kEmptyRoot));
    const auto& list = daoDrainList();
    // Indices 0, 57 and 115 cover the first, a middle and the last entry of the 116-entry list.
    s->setBalance(list[0], 100);
    s->setBalance(list[57], 20);
    s->setBalance(list[115], 3);
    applyDAOHardFork(*s);
    EXPECT_TRUE(s->exist(daoRefundContract()));
    // 100 + 20 + 3 = 123, and every listed account, including those that held nothing, ends at
    // zero.
    EXPECT_EQ(s->balance(daoRefundContract()), uint256(123));
    for (const Address& a : list) EXPECT_EQ(s->balance(a), uint256(0));
}

TEST(DaoFork, OnlyAtTheForkBlockOfASupportingChain) {
    types::ChainConfig c;
    c.daoForkBlock = 1920000;
    // A default config does not support the fork, so even the matching block number is rejected.
    EXPECT_FALSE(isDAOForkBlock(c, 1920000));  // the chain opposes the fork
    c.daoForkSupport = true;
    EXPECT_TRUE(isDAOForkBlock(c, 1920000));
    EXPECT_FALSE(isDAOForkBlock(c, 1919999));
    EXPECT_FALSE(isDAOForkBlock(c, 1920001));
    // With no fork block set, no number qualifies.
    c.daoForkBlock.reset();
    EXPECT_FALSE(isDAOForkBlock(c, 0));
}

}  // namespace
}  // namespace ethlib::core
