#include "ethlib/core/chain_config_json.hpp"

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
    full.ethash = true;
    full.clique = types::CliqueConfig{15, 30000};
    for (const ChainConfig& c : {full, ChainConfig{}}) {
        const std::string json = encodeChainConfigJson(c);
        auto back = decodeChainConfigJson(json);
        ASSERT_TRUE(back) << json << ": " << back.error().text();
        EXPECT_EQ(*back, c) << json;
    }
    EXPECT_EQ(encodeChainConfigJson(ChainConfig{}),
              R"({"chainId":null,"eip150Hash":"0x)" + std::string(64, '0') + R"("})");
    ChainConfig mainnetLike;
    mainnetLike.chainId = uint256(1);
    mainnetLike.homesteadBlock = 1150000;
    mainnetLike.ethash = true;
    EXPECT_EQ(encodeChainConfigJson(mainnetLike),
              R"({"chainId":1,"homesteadBlock":1150000,"eip150Hash":"0x)" + std::string(64, '0') +
                  R"(","ethash":{}})");
}

TEST(ChainConfigJson, CompatibilityWithTheChainsHead) {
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
    const Case cases[] = {
        {"same", 100, [](ChainConfig&) {}, ""},
        {"fork moved while both lie ahead", 5, [](ChainConfig& c) { c.homesteadBlock = 8; }, ""},
        {"fork moved below the head", 100, [](ChainConfig& c) { c.homesteadBlock = 8; },
         "mismatching Homestead fork block in database (have 10, want 8, rewindto 7)"},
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
             c.homesteadBlock = 12;
             c.eip158Block = 5;
         },
         "mismatching EIP158 fork block in database (have 20, want 5, rewindto 4)"},
        {"new fork below the head", 100, [](ChainConfig& c) { c.metropolisBlock = 50; },
         "mismatching Metropolis fork block in database (have <nil>, want 50, rewindto 49)"},
    };
    for (const auto& c : cases) {
        ChainConfig next = stored;
        c.change(next);
        auto e = checkCompatible(stored, next, c.head);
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
