/*
 * Tests the chain configuration's JSON form and its compatibility rule. It covers a round trip
 * through encode and decode, the exact encoded text of small configurations, and the decoding of
 * later fork keys, checked through revisionAt. It also covers the rejection of mistyped values,
 * and a table of stored and new configurations with the message checkCompatible must produce for
 * each.
 */
#include "ethlib/core/chain_config_json.hpp"

#include "ethlib/core/revision.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace ethlib::core {
namespace {

using types::ChainConfig;

TEST(ChainConfigJson, RoundTrip) {
    ChainConfig full;
    full.chainId = uint256(1) << 200;  // any width
    full.homesteadBlock = 1150000;
    full.daoForkBlock = 1920000;
    full.daoForkSupport = true;
    full.eip150Block = 2463000;
    full.eip150Hash = Hash::fromHex(std::string(63, '0') + "1").value();
    full.eip155Block = 2675000;
    full.eip158Block = 2675000;
    full.metropolisBlock = 4370000;
    full.constantinopleBlock = 7280000;
    full.petersburgBlock = 7280000;
    full.istanbulBlock = 9069000;
    full.muirGlacierBlock = 9200000;
    full.berlinBlock = 12244000;
    full.londonBlock = 12965000;
    full.arrowGlacierBlock = 13773000;
    full.grayGlacierBlock = 15050000;
    full.mergeNetsplitBlock = 15537394;
    full.mainnetConsensus = true;
    full.shanghaiTime = 1681338455;
    full.cancunTime = 1710338135;
    full.ethash = true;
    full.clique = types::CliqueConfig{15, 30000};
    // Both the fully populated and the default configuration must come back unchanged from encode
    // followed by decode.
    for (const ChainConfig& c : {full, ChainConfig{}}) {
        const std::string json = encodeChainConfigJson(c);
        auto back = decodeChainConfigJson(json);
        ASSERT_TRUE(back) << json << ": " << back.error().text();
        EXPECT_EQ(*back, c) << json;
    }
    // A default configuration encodes to just a null chainId and the zero eip150Hash, because
    // absent forks and false flags are omitted.
    EXPECT_EQ(encodeChainConfigJson(ChainConfig{}),
              R"({"chainId":null,"eip150Hash":"0x)" + std::string(64, '0') + R"("})");
    ChainConfig mainnetLike;
    mainnetLike.chainId = uint256(1);
    mainnetLike.homesteadBlock = 1150000;
    mainnetLike.ethash = true;
    // Keys come out in the encoder's fixed order, not in the order they were assigned.
    EXPECT_EQ(encodeChainConfigJson(mainnetLike),
              R"({"chainId":1,"homesteadBlock":1150000,"eip150Hash":"0x)" + std::string(64, '0') +
                  R"(","ethash":{}})");
}

TEST(ChainConfigJson, LaterForkKeysSelectTheRuleSet) {
    auto c = decodeChainConfigJson(
        R"({"chainId":7,"homesteadBlock":0,"eip150Block":0,"eip155Block":0,"eip158Block":0,
            "metropolisBlock":0,"constantinopleBlock":10,"petersburgBlock":10,
            "istanbulBlock":20,"muirGlacierBlock":20,"berlinBlock":30,"londonBlock":40,
            "arrowGlacierBlock":40,"grayGlacierBlock":40,"shanghaiTime":1000,"cancunTime":2000})");
    ASSERT_TRUE(c) << c.error().text();
    struct Case {
        uint64_t number, time;
        vm::Revision want;
    };
    // Each case expects revisionAt to pick the highest rule set reached. The pair {40, 999} and
    // {40, 1000} pins Shanghai's switch to the exact timestamp, and {39, 5000} shows a passed
    // timestamp is ignored while London is not yet active.
    const Case cases[] = {
        {9, 0, vm::Revision::Byzantium},  {10, 0, vm::Revision::Petersburg},
        {25, 0, vm::Revision::Istanbul},  {30, 0, vm::Revision::Berlin},
        {40, 999, vm::Revision::London},  {40, 1000, vm::Revision::Shanghai},
        {41, 2000, vm::Revision::Cancun}, {39, 5000, vm::Revision::Berlin},  // time needs London
    };
    for (const auto& k : cases)
        EXPECT_EQ(revisionAt(*c, k.number, k.time), k.want) << k.number << " " << k.time;

    // The merge block puts Paris between London and Shanghai.
    auto merged = decodeChainConfigJson(
        R"({"metropolisBlock":0,"londonBlock":5,"mergeNetsplitBlock":8,"shanghaiTime":1000})");
    ASSERT_TRUE(merged) << merged.error().text();
    // Block 7 lies before merge block 8, so the rules stay London; block 8 itself is Paris.
    EXPECT_EQ(revisionAt(*merged, 7, 10), vm::Revision::London);
    EXPECT_EQ(revisionAt(*merged, 8, 10), vm::Revision::Paris);
    EXPECT_EQ(revisionAt(*merged, 9, 1000), vm::Revision::Shanghai);
    // mainnetConsensus stays false when its key is absent.
    EXPECT_FALSE(merged->mainnetConsensus);
    auto mainnetRules = decodeChainConfigJson(R"({"mainnetConsensus":true})");
    ASSERT_TRUE(mainnetRules) << mainnetRules.error().text();
    EXPECT_TRUE(mainnetRules->mainnetConsensus);
    // A string for a bool key is a type error, not a value that is ignored.
    EXPECT_FALSE(decodeChainConfigJson(R"({"mainnetConsensus":"yes"})"));

    // Constantinople without Petersburg keeps EIP-1283; no later key keeps today's rules.
    ChainConfig constantinopleOnly;
    constantinopleOnly.metropolisBlock = 0;
    constantinopleOnly.constantinopleBlock = 5;
    EXPECT_EQ(revisionAt(constantinopleOnly, 5), vm::Revision::Constantinople);
    ChainConfig metropolisOnly;
    metropolisOnly.metropolisBlock = 0;
    // Even a huge block and time give Byzantium, because no fork after Metropolis is configured.
    EXPECT_EQ(revisionAt(metropolisOnly, 1'000'000'000, 4'000'000'000), vm::Revision::Byzantium);

    // Fork blocks must be bare numbers, so a string fails decoding.
    auto bad = decodeChainConfigJson(R"({"londonBlock":"soon"})");
    EXPECT_FALSE(bad);
}

TEST(ChainConfigJson, CompatibilityWithTheChainsHead) {
    // The stored configuration has Homestead 10, DAO 15 with support, EIP-158 20 and chain id 1;
    // each case changes a copy of it.
    ChainConfig stored;
    stored.chainId = uint256(1);
    stored.homesteadBlock = 10;
    stored.eip158Block = 20;
    stored.daoForkBlock = 15;
    stored.daoForkSupport = true;

    struct Case {
        const char* name;
        uint64_t head;
        std::function<void(ChainConfig&)> change;
        std::string error;  // empty: compatible
    };
    // Expected rewind points are one below the earlier of the two blocks, with an absent block
    // counting as later: 10 against 8 gives 7, absent against 50 gives 49, and 20 against absent
    // gives 19. At head 5, Homestead 10 against 8 passes, because neither block is reached.
    const Case cases[] = {
        {"same", 100, [](ChainConfig&) {}, ""},
        {"fork moved while both lie ahead", 5, [](ChainConfig& c) { c.homesteadBlock = 8; }, ""},
        {"fork moved below the head", 100, [](ChainConfig& c) { c.homesteadBlock = 8; },
         "mismatching Homestead fork block in database (have 10, want 8, rewindto 7)"},
        {"later fork added below the head", 100, [](ChainConfig& c) { c.londonBlock = 50; },
         "mismatching London fork block in database (have <nil>, want 50, rewindto 49)"},
        {"fork moved to just past the head", 10, [](ChainConfig& c) { c.homesteadBlock = 11; },
         "mismatching Homestead fork block in database (have 10, want 11, rewindto 9)"},
        {"fork removed", 100, [](ChainConfig& c) { c.eip158Block.reset(); },
         "mismatching EIP158 fork block in database (have 20, want <nil>, rewindto 19)"},
        {"DAO support flipped", 100, [](ChainConfig& c) { c.daoForkSupport = false; },
         "mismatching DAO fork support flag in database (have 15, want 15, rewindto 14)"},
        {"chain id changed after EIP-158", 100, [](ChainConfig& c) { c.chainId = uint256(2); },
         "mismatching EIP158 chain ID in database (have 20, want 20, rewindto 19)"},
        {"chain id changed before EIP-158", 19, [](ChainConfig& c) { c.chainId = uint256(2); }, ""},
        // Two conflicts: the one that rewinds furthest is reported, though found second.
        {"lowest conflict wins", 100,
         [](ChainConfig& c) {
             // At head 100, Homestead 10 against 12 conflicts first, with rewind 9. At 9 the new
             // EIP-158 block 5 has been passed, giving rewind 4, and at 4 nothing conflicts.
             c.homesteadBlock = 12;
             c.eip158Block = 5;
         },
         "mismatching EIP158 fork block in database (have 20, want 5, rewindto 4)"},
        {"new fork below the head", 100, [](ChainConfig& c) { c.metropolisBlock = 50; },
         "mismatching Metropolis fork block in database (have <nil>, want 50, rewindto 49)"},
        {"reward rules changed", 100, [](ChainConfig& c) { c.mainnetConsensus = true; },
         "mismatching reward and difficulty rules in database (have <nil>, want <nil>, rewindto "
         "0)"},
        {"reward rules changed on a new chain", 0,
         [](ChainConfig& c) { c.mainnetConsensus = true; }, ""},
    };
    for (const auto& c : cases) {
        // Each case starts from stored, so the changes do not build on one another.
        ChainConfig next = stored;
        c.change(next);
        auto e = checkCompatible(stored, next, c.head);
        // The streamed e->text() runs only if the expectation fails, that is only when e holds a
        // conflict.
        if (c.error.empty())
            EXPECT_FALSE(e) << c.name << ": " << e->text();
        else if (!e)
            ADD_FAILURE() << c.name << ": no conflict found";
        else
            EXPECT_EQ(e->text(), c.error) << c.name;
    }
}

}  // namespace
}  // namespace ethlib::core
