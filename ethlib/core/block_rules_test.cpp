// The block rules at their edges: gas limit, difficulty, rewards, derived header fields, and the
// header checks against a parent.

#include "ethlib/core/block_rules.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "ethlib/core/dao_fork.hpp"
#include "ethlib/core/header_verifier.hpp"
#include "ethlib/kv/memory_store.hpp"

namespace ethlib::core {
namespace {

types::Header parentWith(uint64_t gasLimit, uint64_t gasUsed) {
    types::Header p;
    p.gasLimit = gasLimit;
    p.gasUsed = gasUsed;
    return p;
}

// Each case is a parent (limit, used) and a target. The expected limits follow a
// decay-and-contribution step, the 5000 floor, and a rise toward a target that lies above the
// result. Worked: 4000000 with nothing used gives 4000000 - 3905 = 3996095. That is below the
// target 100000000, so the limit instead rises to 4000000 + 3905, and the next case caps that rise
// at 4001000.
TEST(GasLimitRule, Table) {
    struct Case {
        const char* name;
        uint64_t limit, used, target, want;
    };
    // With limit 1000 the decay is 1000/1024 - 1 = -1, so the step gives 1001. With target 0 that
    // is lifted to the 5000 floor. Toward target 10000 the expected 999 is 1000 + (-1), so the
    // rise from the parent's limit replaces the floored value. At target 100000000 the step gives
    // 99902345, and its rise of 97655 is capped back to exactly 100000000.
    const Case cases[] = {
        // decay = limit/1024 - 1, contribution = used*3/2/1024
        {"empty parent above the target decays", 10240000, 0, 5000, 10240000 - 9999},
        {"full parent above the target grows", 10240000, 10240000, 5000, 10240000 - 9999 + 15000},
        {"below the target rises by the decay", 4000000, 0, 100000000, 4000000 + 3905},
        {"rises no further than the target", 4000000, 0, 4001000, 4001000},
        {"at the target stays near it", 100000000, 0, 100000000, 100000000},
        {"never below 5000", 5000, 0, 0, 5000},
        // A limit below 1024 has a negative decay: the sum still works out.
        {"tiny parent", 1000, 0, 0, 5000},
        {"tiny parent toward a target", 1000, 0, 10000, 999},
        {"clamped at 2^64-1", UINT64_MAX, UINT64_MAX, 0, UINT64_MAX},
    };
    // The case name goes with each failure, so a broken row is named while the remaining rows
    // still run.
    for (const auto& c : cases)
        EXPECT_EQ(calcGasLimit(parentWith(c.limit, c.used), c.target), c.want) << c.name;
}

// Only the target differs between these three calls. The default target gives the same 4003905 as
// 8000000, so it lies above that value. A target equal to the parent's limit caps the rise at
// 4000000, though the step alone would give 3996095.
TEST(GasLimitRule, TheTargetIsAParameter) {
    EXPECT_EQ(calcGasLimit(parentWith(4000000, 0), 8000000), 4000000u + 3905);
    EXPECT_EQ(calcGasLimit(parentWith(4000000, 0), kDefaultTargetGasLimit), 4000000u + 3905);
    EXPECT_EQ(calcGasLimit(parentWith(4000000, 0), 4000000), 4000000u);  // not past the target
}

// A step is parentDifficulty/2048, so 2048000 moves by 1000 and 131072 by 64. Frontier counts
// under 13 s as fast. Homestead uses x = 1 - elapsed/10 floored at -99: 4000 s gives -399, held at
// -99, and -10 s gives 1 - (-1) = 2. The bomb 2^(childNumber/100000 - 2) is added after the 131072
// minimum. Child 200000 adds 2^0 = 1; child 1000000 adds 2^8 = 256, cancelling the slow step of
// 524288/2048 = 256.
TEST(DifficultyRule, Edges) {
    // All 256 bits set, used to check that both a fast step and a huge exponential term saturate
    // here rather than wrap.
    const uint256 max = ~uint256(0);
    struct Case {
        const char* name;
        bool homestead;
        uint64_t time, parentTime, parentNumber;
        uint256 parentDifficulty, want;
    };
    const Case cases[] = {
        {"frontier fast block", false, 1012, 1000, 0, 2048000, 2048000 + 1000},
        {"frontier slow block", false, 1013, 1000, 0, 2048000, 2048000 - 1000},
        {"homestead 9 s", true, 1009, 1000, 0, 2048000, 2048000 + 1000},
        {"homestead 25 s", true, 1025, 1000, 0, 2048000, 2048000 - 1000},
        {"homestead floor at -99", true, 5000, 1000, 0, 2048000, 2048000 - 99 * 1000},
        // A time before the parent's counts as a very fast block (floor division).
        {"homestead earlier than parent", true, 990, 1000, 0, 2048000, 2048000 + 2 * 1000},
        {"minimum", true, 2000, 1000, 0, 131072, 131072},
        {"exponential term from block 200000", false, 2000, 1000, 199999, 131072, 131072 + 1},
        {"exponential term grows", false, 2000, 1000, 999999, 131072 * 4, 131072 * 4 - 256 + 256},
        {"saturates at 256 bits", false, 1001, 1000, 0, max, max},
        {"exponential term beyond 256 bits", true, 2000, 1000, UINT64_MAX - 1, 131072, max},
    };
    for (const auto& c : cases) {
        // A default configuration gives the Frontier results in this table; homesteadBlock 0
        // switches the case to the Homestead rule.
        types::ChainConfig config;
        if (c.homestead) config.homesteadBlock = 0;
        types::Header parent;
        parent.time = c.parentTime;
        parent.number = c.parentNumber;
        parent.difficulty = c.parentDifficulty;
        // Only the child's time is passed; the bomb cases show that the child's number is taken as
        // parent.number + 1.
        EXPECT_EQ(calcDifficulty(config, c.time, parent), c.want) << c.name;
    }
    // The rule follows the child's number: Homestead from its block on.
    types::ChainConfig config;
    // Both calls below put the child 30 s after the parent, so only the parent's number, 3 or 4,
    // decides which side of block 5 the child falls on.
    config.homesteadBlock = 5;
    types::Header parent;
    parent.time = 1000;
    parent.difficulty = uint256(2048000);
    parent.number = 3;  // child 4: Frontier, 30 s is slow
    EXPECT_EQ(calcDifficulty(config, 1030, parent), uint256(2048000 - 1000));
    parent.number = 4;  // child 5: Homestead, 30 s is x = -2
    EXPECT_EQ(calcDifficulty(config, 1030, parent), uint256(2048000 - 2000));
}

// Rewards go into a fresh state over an in-memory store. An uncle at number u earns (u + 8 - 10)/8
// of the 5 ether reward here, so 9 gives 7/8 and 3 gives 1/8. The block's coinbase adds 1/32 of
// the reward per uncle to its own 5 ether.
TEST(BlockReward, BlockAndUncles) {
    auto db = std::make_shared<state::StateDatabase>(std::make_shared<db::MemoryStore>());
    auto s = state::WorldState::open(db, state::kEmptyRoot).value();
    types::Header h;
    h.number = 10;
    // Distinct last bytes give the block and both uncles different coinbase addresses, so each
    // balance is checked on its own.
    h.coinbase.bytes[19] = 1;
    types::Header u1, u2;
    u1.number = 9;  // 7/8 of the reward
    u1.coinbase.bytes[19] = 2;
    u2.number = 3;  // 1/8
    u2.coinbase.bytes[19] = 3;
    accumulateRewards(*s, h, std::vector<types::Header>{u1, u2});
    // 10^18 wei, the unit the 5-ether reward is written in.
    const uint256 ether = uint256(1000000000000000000ull);
    EXPECT_EQ(s->balance(h.coinbase),
              uint256(5) * ether + uint256(2) * (uint256(5) * ether / uint256(32)));
    EXPECT_EQ(s->balance(u1.coinbase), uint256(5) * ether * uint256(7) / uint256(8));
    EXPECT_EQ(s->balance(u2.coinbase), uint256(5) * ether / uint256(8));

    // Without uncles: 5 ether, nothing more.
    auto t = state::WorldState::open(db, state::kEmptyRoot).value();
    // The second state opens the same empty root, so the first call's credits do not carry over
    // here.
    accumulateRewards(*t, h, {});
    EXPECT_EQ(t->balance(h.coinbase), uint256(5) * ether);
}

// makeBlock fills the transaction, receipt and uncle hashes and the bloom from the lists it gets,
// whatever the header held. Empty lists give the empty-trie root, the empty-uncle hash and an
// all-zero bloom.
TEST(MakeBlock, DerivedFields) {
    types::Header h;
    h.number = 1;
    h.txHash = Hash{};  // overwritten
    types::Block empty = makeBlock(h, {}, {}, {});
    EXPECT_EQ(empty.header().txHash, types::kEmptyRootHash);
    EXPECT_EQ(empty.header().receiptHash, types::kEmptyRootHash);
    EXPECT_EQ(empty.header().uncleHash, types::kEmptyUncleHash);
    EXPECT_TRUE(empty.header().bloom.isZero());

    types::Receipt r;
    r.status = true;
    r.cumulativeGasUsed = 21000;
    types::Log l;
    l.address.bytes[0] = 0xaa;
    l.topics = {keccak256(toBytes("topic"))};
    r.logs = {l};
    // The receipt's bloom is built from its logs first. With a single receipt the header's bloom
    // is expected to equal it exactly and to match the log's address.
    r.bloom = types::logsBloom(r.logs);
    types::Header uncle;
    uncle.number = 0;
    // One uncle and one receipt: the receipt root and the uncle hash must now leave their empty
    // values.
    types::Block full = makeBlock(h, {}, {uncle}, std::vector<types::Receipt>{r});
    EXPECT_EQ(full.header().bloom, r.bloom);
    EXPECT_TRUE(full.header().bloom.mayContain(l.address.view()));
    EXPECT_NE(full.header().receiptHash, types::kEmptyRootHash);
    EXPECT_EQ(full.header().uncleHash, calcUncleHash(full.uncles()));
    EXPECT_NE(full.header().uncleHash, types::kEmptyUncleHash);
    // The header passed in is copied, not changed.
    EXPECT_EQ(h.txHash, Hash{});
}

// The DAO fork at block 10 lies past the child at 5, so the DAO rule plays no part in the table.
// The parent's limit 3141592 allows a change of less than 3141592/1024 = 3067: +3066 and -3066
// pass, while +3067 gives 3144659 and fails. For 10 s the difficulty is 131072 + 64 * (1 - 1) =
// 131072, so adding 1 is refused.
TEST(HeaderRules, Table) {
    types::ChainConfig config;
    config.homesteadBlock = 0;
    config.daoForkBlock = 10;
    config.daoForkSupport = true;
    types::Header parent;
    parent.number = 4;
    parent.time = 1000;
    parent.gasLimit = 3141592;
    parent.difficulty = uint256(131072);

    // Builds a fresh child that passes every check: consecutive number, 10 s later, the parent's
    // gas limit and the computed difficulty. Each case changes one field of it.
    auto child = [&] {
        types::Header h;
        h.parentHash = parent.hash();
        h.number = 5;
        h.time = 1010;
        h.gasLimit = parent.gasLimit;
        h.difficulty = calcDifficulty(config, h.time, parent);
        return h;
    };
    struct Case {
        const char* name;
        std::function<void(types::Header&)> change;
        std::string error;  // empty: valid
    };
    const Case cases[] = {
        {"valid", [](types::Header&) {}, ""},
        {"32 bytes of extra data", [](types::Header& h) { h.extra.assign(32, 1); }, ""},
        {"33 bytes of extra data", [](types::Header& h) { h.extra.assign(33, 1); },
         "extra-data too long: 33 > 32"},
        {"same time as the parent", [](types::Header& h) { h.time = 1000; },
         "timestamp equals parent's"},
        {"older than the parent", [](types::Header& h) { h.time = 999; },
         "timestamp older than parent's"},
        {"wrong difficulty", [](types::Header& h) { h.difficulty += uint256(1); },
         "invalid difficulty: have 131073, want 131072"},
        {"gas used above the limit", [](types::Header& h) { h.gasUsed = h.gasLimit + 1; },
         "invalid gasUsed: have 3141593, gasLimit 3141592"},
        {"gas limit up by 1/1024", [](types::Header& h) { h.gasLimit += 3141592 / 1024; },
         "invalid gas limit: have 3144659, want 3141592 += 3067"},
        {"gas limit up by less", [](types::Header& h) { h.gasLimit += 3141592 / 1024 - 1; }, ""},
        {"gas limit down by less", [](types::Header& h) { h.gasLimit -= 3141592 / 1024 - 1; }, ""},
        {"gas limit above 2^63-1", [](types::Header& h) { h.gasLimit = 1ull << 63; },
         "invalid gasLimit: have 9223372036854775808, max 9223372036854775807"},
        {"number skips", [](types::Header& h) { h.number = 6; }, "invalid block number"},
    };
    for (const auto& c : cases) {
        types::Header h = child();
        c.change(h);
        // Each case starts from a new child, so changes never leak between cases. Passing cases
        // print any error they got; failing cases compare the whole text, with "valid" compared
        // when the header passed.
        Status st = verifyHeader(config, h, parent);
        if (c.error.empty())
            EXPECT_TRUE(st) << c.name << ": " << st.error().text();
        else
            EXPECT_EQ(st ? std::string("valid") : st.error().text(), c.error) << c.name;
    }

    // The DAO fork range: blocks 10 to 19 carry the fork's extra data on a chain that takes it.
    types::Header dao;
    // Block 10 opens the range on a chain that supports the fork, so empty extra data is refused
    // as pro-fork, and daoForkBlockExtra() then makes it pass. Block 20 is outside the range and
    // passes with empty extra data. Without support, block 19 carrying the fork's extra data is
    // refused as anti-fork.
    dao.number = 10;
    EXPECT_EQ(verifyDAOHeaderExtraData(config, dao).error().text(), "bad DAO pro-fork extra-data");
    dao.extra = daoForkBlockExtra();
    EXPECT_TRUE(verifyDAOHeaderExtraData(config, dao));
    dao.number = 20;
    dao.extra.clear();
    EXPECT_TRUE(verifyDAOHeaderExtraData(config, dao));
    config.daoForkSupport = false;
    dao.number = 19;
    dao.extra = daoForkBlockExtra();
    EXPECT_EQ(verifyDAOHeaderExtraData(config, dao).error().text(), "bad DAO anti-fork extra-data");
}

// London starts at block 10, so parent 9 has no base fee and its child gets kInitialBaseFee. After
// that the target is gasLimit/2 = 15000000 and the change is fee * (used - target) / target / 8. A
// full block gives +125000000 and 7500000 used gives -62500000. Fee 8 with one gas over gives 0,
// raised to the minimum of +1; fee 7 on an empty block gives 7/8 = 0.
TEST(BaseFeeRule, Table) {
    types::ChainConfig config;
    config.londonBlock = 10;
    struct Case {
        const char* name;
        uint64_t parentNumber, gasLimit, gasUsed;
        std::optional<uint64_t> parentBaseFee;
        uint64_t want;
    };
    const Case cases[] = {
        {"first London block", 9, 30000000, 30000000, std::nullopt, kInitialBaseFee},
        {"at the target", 10, 30000000, 15000000, 1000000000, 1000000000},
        {"full block: +1/8", 10, 30000000, 30000000, 1000000000, 1125000000},
        {"empty block: -1/8", 10, 30000000, 0, 1000000000, 875000000},
        {"a little above: at least +1", 10, 30000000, 15000001, 8, 9},
        {"half way below", 10, 30000000, 7500000, 1000000000, 937500000},
        {"a tiny fee: the change rounds to 0", 10, 30000000, 0, 7, 7},
    };
    for (const auto& c : cases) {
        types::Header parent = parentWith(c.gasLimit, c.gasUsed);
        parent.number = c.parentNumber;
        // Only parents from London on carry a base fee; the first case leaves it unset.
        if (c.parentBaseFee) parent.baseFee = uint256(*c.parentBaseFee);
        EXPECT_EQ(calcBaseFee(config, parent), uint256(c.want)) << c.name;
    }
}

// Forks by block (London at 5) and by time (Shanghai at 2000, Cancun at 3000) on one chain. make
// builds each child from its parent with parentGasLimitFor, calcDifficulty and setForkFields, so
// every header it builds is expected to verify against that parent.
TEST(HeaderRules, LaterForkFields) {
    types::ChainConfig config;
    config.homesteadBlock = 0;
    config.londonBlock = 5;
    config.shanghaiTime = 2000;
    config.cancunTime = 3000;
    auto make = [&](uint64_t number, uint64_t time, const types::Header& parent) {
        types::Header h;
        h.parentHash = parent.hash();
        h.number = number;
        h.time = time;
        // At the London block this gives twice the parent's limit: 8000000 becomes 16000000, as
        // asserted below.
        h.gasLimit = parentGasLimitFor(config, parent);
        h.difficulty = calcDifficulty(config, h.time, parent);
        // Runs after the number and time are set, since these decide which forks' fields the
        // header gets.
        setForkFields(config, h, parent);
        return h;
    };
    types::Header early;
    early.number = 3;
    early.time = 990;
    early.gasLimit = 8000000;
    early.difficulty = uint256(131072);
    // The numbers and times make each child cross one fork: 4 is before London, 5 is London, time
    // 2000 is Shanghai and time 3000 is Cancun.
    types::Header before = make(4, 1000, early);  // the last block before London

    // The London block: the initial base fee and a doubled gas limit.
    const types::Header london = make(5, 1010, before);
    ASSERT_TRUE(london.baseFee);
    EXPECT_EQ(*london.baseFee, uint256(kInitialBaseFee));
    EXPECT_EQ(london.gasLimit, 16000000u);
    EXPECT_FALSE(london.withdrawalsRoot);
    EXPECT_TRUE(verifyHeader(config, london, before));

    const types::Header shanghai = make(6, 2000, london);
    EXPECT_EQ(shanghai.withdrawalsRoot, types::kEmptyRootHash);
    // The Shanghai child's mixDigest is expected to be its parent's hash.
    EXPECT_EQ(shanghai.mixDigest, london.hash());
    EXPECT_FALSE(shanghai.parentBeaconRoot);
    EXPECT_TRUE(verifyHeader(config, shanghai, london));

    const types::Header cancun = make(7, 3000, shanghai);
    EXPECT_EQ(cancun.blobGasUsed, 0u);
    EXPECT_EQ(cancun.excessBlobGas, 0u);
    EXPECT_EQ(cancun.parentBeaconRoot, Hash());
    EXPECT_TRUE(verifyHeader(config, cancun, shanghai));

    // Each case keeps a reference to its parent; the headers referred to are locals above that
    // outlive the loop.
    struct Case {
        const char* name;
        const types::Header& parent;
        types::Header child;
        std::function<void(types::Header&)> change;
        std::string error;
    };
    // At London the gas-limit bound is 16000000/1024 = 15625 around the doubled limit, so staying
    // at 8000000 fails. The first London block's expected base fee is 1000000000, taken with no
    // parent base fee.
    const Case cases[] = {
        {"base fee before London", early, make(4, 1000, early),
         [](types::Header& h) { h.baseFee = uint256(1000000000); },
         "invalid baseFee before fork: have 1000000000, expected 'nil'"},
        {"missing base fee", before, london, [](types::Header& h) { h.baseFee.reset(); },
         "header is missing baseFee"},
        {"wrong base fee", before, london, [](types::Header& h) { h.baseFee = uint256(1); },
         "invalid baseFee: have 1, want 1000000000, parentBaseFee nil, parentGasUsed 0"},
        {"London gas limit not doubled", before, london,
         [](types::Header& h) { h.gasLimit = 8000000; },
         "invalid gas limit: have 8000000, want 16000000 += 15625"},
        {"no withdrawals root", london, shanghai,
         [](types::Header& h) { h.withdrawalsRoot.reset(); }, "missing withdrawalsRoot"},
        {"withdrawals", london, shanghai, [](types::Header& h) { h.withdrawalsRoot = Hash(); },
         "invalid withdrawalsRoot: this chain makes no withdrawals"},
        {"blob gas used", shanghai, cancun, [](types::Header& h) { h.blobGasUsed = 131072; },
         "invalid blob gas: this chain carries no blobs"},
        {"no beacon root", shanghai, cancun, [](types::Header& h) { h.parentBeaconRoot.reset(); },
         "missing blob gas fields or parent beacon root"},
    };
    // Copies the prepared child so the const headers above stay unchanged for later cases.
    for (const auto& c : cases) {
        types::Header h = c.child;
        c.change(h);
        Status st = verifyHeader(config, h, c.parent);
        EXPECT_EQ(st ? std::string("valid") : st.error().text(), c.error) << c.name;
    }
}

// The main network's rules, which only a configuration with mainnetConsensus uses: every fork up
// to `last` from block 0 (Byzantium, Constantinople, MuirGlacier, London, ArrowGlacier,
// GrayGlacier, Paris).
types::ChainConfig mainnetUpTo(std::string_view last) {
    // Each stage sets its forks to block 0 and returns when `last` names it. A name that matches
    // none of the checks falls through to the full set, merge netsplit included, which is how
    // "Paris" is reached.
    types::ChainConfig c;
    c.mainnetConsensus = true;
    c.homesteadBlock = c.eip150Block = c.eip155Block = c.eip158Block = c.metropolisBlock = 0;
    if (last == "Byzantium") return c;
    c.constantinopleBlock = c.petersburgBlock = c.istanbulBlock = 0;
    if (last == "Constantinople") return c;
    c.muirGlacierBlock = 0;
    if (last == "MuirGlacier") return c;
    c.berlinBlock = c.londonBlock = 0;
    if (last == "London") return c;
    c.arrowGlacierBlock = 0;
    if (last == "ArrowGlacier") return c;
    c.grayGlacierBlock = 0;
    if (last == "GrayGlacier") return c;
    c.mergeNetsplitBlock = 0;
    return c;
}

// A parent difficulty of 2048000 steps by 1000. Byzantium's x is (2 with uncles, else 1) -
// elapsed/9, floored at -99: 30 s gives 1 - 3 = -2, or 2 - 3 = -1 with uncles. For Gray Glacier,
// 11800000 - 11400000 = 400000 gives a bomb of 2^(4 - 2) = 4. For Byzantium at 3199999, n' =
// 199999 gives 2^(1 - 2), which adds nothing.
TEST(DifficultyRule, MainNetwork) {
    struct Case {
        const char* name;
        const char* fork;
        uint64_t elapsed, childNumber;
        bool parentHasUncles;
        uint256 want;  // the parent's difficulty is 2048000: steps of 1000
    };
    const Case cases[] = {
        {"9 s: unchanged", "Byzantium", 9, 10, false, 2048000},
        {"8 s: one step up", "Byzantium", 8, 10, false, 2049000},
        {"9 s with uncles: one step up", "Byzantium", 9, 10, true, 2049000},
        {"30 s: two down", "Byzantium", 30, 10, false, 2046000},
        {"30 s with uncles: one down", "Byzantium", 30, 10, true, 2047000},
        {"floor at -99", "Byzantium", 10000, 10, false, 2048000 - 99000},
        // The bomb counts from the block number less the fork's delay: 2^(n'/100000 - 2).
        {"Byzantium bomb: fake 199999", "Byzantium", 9, 3199999, false, 2048000},
        {"Byzantium bomb: fake 200000", "Byzantium", 9, 3200000, false, 2048001},
        {"Constantinople delays to 5M", "Constantinople", 9, 3200000, false, 2048000},
        {"Constantinople bomb", "Constantinople", 9, 5300000, false, 2048002},
        {"Muir Glacier delays to 9M", "MuirGlacier", 9, 9300000, false, 2048002},
        {"London delays to 9.7M", "London", 9, 9900000, false, 2048001},
        {"Arrow Glacier delays to 10.7M", "ArrowGlacier", 9, 10900000, false, 2048001},
        {"Gray Glacier delays to 11.4M", "GrayGlacier", 9, 11800000, false, 2048004},
        {"Paris: no difficulty", "Paris", 12, 10, false, 0},
    };
    for (const auto& c : cases) {
        types::Header parent;
        parent.number = c.childNumber - 1;
        parent.time = 1000;
        parent.difficulty = uint256(2048000);
        // An uncle hash other than the default one marks the parent as having uncles under the
        // Byzantium rule.
        if (c.parentHasUncles) parent.uncleHash = keccak256(toBytes("some uncles"));
        types::ChainConfig config = mainnetUpTo(c.fork);
        EXPECT_EQ(calcDifficulty(config, 1000 + c.elapsed, parent), c.want) << c.name;
        // This chain's own rule, whatever the forks: Homestead's, without a bomb delay.
        config.mainnetConsensus = false;
        // calcDifficultyHomestead takes the parent's time, number and difficulty separately; the
        // same result is expected in every fork, Paris included.
        EXPECT_EQ(calcDifficulty(config, 1000 + c.elapsed, parent),
                  calcDifficultyHomestead(1000 + c.elapsed, 1000, parent.number, parent.difficulty))
            << c.name;
    }
}

// The uncle two blocks back earns (8 + 8 - 10)/8 = 6/8, and the block adds reward/32 for its one
// uncle. The main network's reward is 3 ether at Byzantium, 2 from Constantinople and 0 at Paris.
// This chain's own rule keeps 5 ether with every fork set.
TEST(BlockReward, MainNetwork) {
    const uint256 ether = uint256(1000000000000000000ull);
    struct Case {
        const char* name;
        types::ChainConfig config;
        uint256 reward;
    };
    types::ChainConfig own = mainnetUpTo("Paris");
    own.mainnetConsensus = false;
    const Case cases[] = {
        {"this chain in every fork", own, uint256(5) * ether},
        {"Byzantium", mainnetUpTo("Byzantium"), uint256(3) * ether},
        {"Constantinople", mainnetUpTo("Constantinople"), uint256(2) * ether},
        {"London", mainnetUpTo("London"), uint256(2) * ether},
        {"Paris", mainnetUpTo("Paris"), uint256(0)},
    };
    // One store serves every case; each case opens a fresh state at the empty root, so balances
    // start at zero.
    auto db = std::make_shared<state::StateDatabase>(std::make_shared<db::MemoryStore>());
    for (const auto& c : cases) {
        auto s = state::WorldState::open(db, state::kEmptyRoot).value();
        types::Header h;
        h.number = 10;
        h.coinbase.bytes[19] = 1;
        types::Header uncle;
        uncle.number = 8;  // 6/8 of the reward
        uncle.coinbase.bytes[19] = 2;
        accumulateRewards(c.config, *s, h, std::vector<types::Header>{uncle});
        EXPECT_EQ(s->balance(h.coinbase), c.reward + c.reward / uint256(32)) << c.name;
        EXPECT_EQ(s->balance(uncle.coinbase), c.reward * uint256(6) / uint256(8)) << c.name;
        // Nothing paid touches nothing: an empty coinbase is not created after the merge.
        EXPECT_EQ(s->exist(h.coinbase), c.reward != uint256(0)) << c.name;
    }
}

// After Paris the child must have zero difficulty, a zero nonce and no uncles. The default header
// passes all three, so the base child sets only number, time, gas limit and the base fee from
// calcBaseFee.
TEST(HeaderRules, AfterTheMerge) {
    const types::ChainConfig config = mainnetUpTo("Paris");
    types::Header parent;
    parent.number = 4;
    parent.time = 1000;
    parent.gasLimit = 30000000;
    parent.baseFee = uint256(kInitialBaseFee);
    types::Header child;
    child.parentHash = parent.hash();
    child.number = 5;
    child.time = 1012;
    child.gasLimit = parent.gasLimit;
    child.baseFee = calcBaseFee(config, parent);
    ASSERT_TRUE(verifyHeader(config, child, parent));

    struct Case {
        const char* name;
        std::function<void(types::Header&)> change;
        std::string error;
    };
    const Case cases[] = {
        {"a difficulty", [](types::Header& h) { h.difficulty = uint256(131072); },
         "invalid difficulty: have 131072, want 0"},
        {"a nonce", [](types::Header& h) { h.nonce = types::BlockNonce::fromUint64(1); },
         "invalid nonce: must be 0 after the merge"},
        {"uncles", [](types::Header& h) { h.uncleHash = keccak256(toBytes("uncles")); },
         "invalid uncle hash: no uncles after the merge"},
    };
    for (const auto& c : cases) {
        types::Header h = child;
        c.change(h);
        Status st = verifyHeader(config, h, parent);
        EXPECT_EQ(st ? std::string("valid") : st.error().text(), c.error) << c.name;
        // This chain's own rules ask for none of that (the difficulty aside).
        types::ChainConfig own = config;
        own.mainnetConsensus = false;
        // Under this chain's rule the difficulty is recomputed; with it set, the nonce and uncle
        // hash the main network refuses are accepted.
        h.difficulty = calcDifficulty(own, h.time, parent);
        EXPECT_TRUE(verifyHeader(own, h, parent)) << c.name;
    }
}

}  // namespace
}  // namespace ethlib::core
