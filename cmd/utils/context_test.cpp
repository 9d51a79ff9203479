/*
 * Tests Context and the value parsers of context.hpp: the defaults before any set, the value each
 * kind makes from its text, the errors bad text gives, how set() records and overwrites a value,
 * and the abort when an option is read with the wrong getter. The fixture fixes HOME and two
 * environment variables before each test, so "~/" and variable expansion in directories and the
 * computed data directory default come out the same on every machine. A test that needs the HOME
 * from SetUp builds its own OptionTable, because OptionTable::program() resolves its defaults only
 * once per process.
 */
#include "cmd/utils/context.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace brivane::utils {
namespace {

class ContextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The last argument 1 replaces any value the environment already had; the "~/" cases and
        // the expected data directory rely on this home.
        setenv("HOME", "/home/tester", 1);
        setenv("BRIVANE_TEST_DIR", "/var/chain", 1);
        // Makes sure the variable is absent, so the "/p/$BRIVANE_TEST_UNSET/q" case expands it to
        // nothing and the result is "/p/q".
        unsetenv("BRIVANE_TEST_UNSET");
    }
};

TEST_F(ContextTest, DefaultsBeforeAnythingIsSet) {
    OptionTable t;  // resolves the data directory from HOME now
    Context ctx(t);
    EXPECT_EQ(ctx.string(DataDirFlag), "/home/tester/.ethereum");
    // The keystore default is the empty text the table holds, while parsing an empty directory
    // text below gives ".".
    EXPECT_EQ(ctx.string(KeyStoreDirFlag), "");
    EXPECT_FALSE(ctx.boolean(NoUSBFlag));
    EXPECT_EQ(ctx.integer(CacheFlag), 128);
    EXPECT_EQ(ctx.integer(TrieCacheGenFlag), 120);
    EXPECT_EQ(ctx.uint64(TargetGasLimitFlag), GenesisGasLimit);
    // 18 times 1e9 wei, as defaultGasPriceText computes it.
    EXPECT_EQ(ctx.bigInt(GasPriceFlag), ethlib::uint256(18000000000ull));
    EXPECT_EQ(ctx.string(OVIXAddrFlag), "tcp://0.0.0.0:46658");
    EXPECT_EQ(ctx.integer(VerbosityFlag), 3);
    // A default gives a value but does not count as set; isSet is true only after set().
    EXPECT_FALSE(ctx.isSet(VerbosityFlag));
}

TEST_F(ContextTest, ValuesByKind) {
    // All 256 bits on is the largest value, and both its decimal and hexadecimal spellings below
    // must reach it.
    const ethlib::uint256 max = ~ethlib::uint256{};
    struct Case {
        const Flag& flag;
        const char* text;
        FlagValue want;
    } cases[] = {
        {NoUSBFlag, "true", true},
        {NoUSBFlag, "0", false},
        {NoUSBFlag, "F", false},
        {CacheFlag, "512", int64_t{512}},
        {CacheFlag, "-1", int64_t{-1}},
        {CacheFlag, "0x10", int64_t{16}},
        {CacheFlag, "-9223372036854775808", int64_t{INT64_MIN}},
        {TargetGasLimitFlag, "18446744073709551615", uint64_t{UINT64_MAX}},
        {TargetGasLimitFlag, "0XfF", uint64_t{255}},
        {GasPriceFlag, "", ethlib::uint256{}},
        {GasPriceFlag, "1", ethlib::uint256{1}},
        {GasPriceFlag, "0x3b9aca00", ethlib::uint256{1000000000}},
        {GasPriceFlag, "0X0", ethlib::uint256{}},
        {GasPriceFlag,
         "115792089237316195423570985008687907853269984665640564039457584007913129639935", max},
        {GasPriceFlag, "0xffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", max},
        {RPCListenAddrFlag, "0.0.0.0", std::string("0.0.0.0")},
        {RPCListenAddrFlag, "", std::string("")},
        {ConfigFileFlag, "~/not-expanded.toml", std::string("~/not-expanded.toml")},
        {DataDirFlag, "~/chain", std::string("/home/tester/chain")},
        {DataDirFlag, "~\\chain", std::string("/home/tester\\chain")},
        {DataDirFlag, "/a//b/./c/../d/", std::string("/a/b/d")},
        {DataDirFlag, "$BRIVANE_TEST_DIR/x", std::string("/var/chain/x")},
        {DataDirFlag, "${BRIVANE_TEST_DIR}/../y", std::string("/var/y")},
        {DataDirFlag, "/p/$BRIVANE_TEST_UNSET/q", std::string("/p/q")},
        {DataDirFlag, "rel/~/x", std::string("rel/~/x")},
        {DataDirFlag, "~user/x", std::string("~user/x")},
        {KeyStoreDirFlag, "", std::string(".")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.flag.name) + " " + c.text);
        auto v = parseFlagValue(c.flag, c.text);
        ASSERT_TRUE(v.ok()) << v.error().text();
        // Comparing variants also compares the alternative, so a Uint option must give uint64_t,
        // not int64_t, even for the same number.
        EXPECT_EQ(*v, c.want);
    }
}

// The integer kinds report their failure as "parse error" and big integers as "invalid integer
// syntax"; either way the message quotes the text and names the option with its dashes.
TEST_F(ContextTest, BadValuesAreCommandLineErrors) {
    struct Case {
        const Flag& flag;
        const char* text;
        const char* want;
    } cases[] = {
        {GasPriceFlag, "abc", "invalid value \"abc\" for flag --gasprice: invalid integer syntax"},
        {GasPriceFlag, "12a", "invalid value \"12a\" for flag --gasprice: invalid integer syntax"},
        {GasPriceFlag, "-5", "invalid value \"-5\" for flag --gasprice: invalid integer syntax"},
        {GasPriceFlag, "0x", "invalid value \"0x\" for flag --gasprice: invalid integer syntax"},
        {GasPriceFlag, "0xg1",
         "invalid value \"0xg1\" for flag --gasprice: invalid integer syntax"},
        {GasPriceFlag, " 1", "invalid value \" 1\" for flag --gasprice: invalid integer syntax"},
        {GasPriceFlag,
         "115792089237316195423570985008687907853269984665640564039457584007913129639936",
         "invalid value "
         "\"115792089237316195423570985008687907853269984665640564039457584007913129639936\" "
         "for flag --gasprice: invalid integer syntax"},
        {GasPriceFlag, "0x10000000000000000000000000000000000000000000000000000000000000000",
         "invalid value \"0x10000000000000000000000000000000000000000000000000000000000000000\" "
         "for flag --gasprice: invalid integer syntax"},
        {CacheFlag, "lots", "invalid value \"lots\" for flag --cache: parse error"},
        {CacheFlag, "", "invalid value \"\" for flag --cache: parse error"},
        {CacheFlag, "9223372036854775808",
         "invalid value \"9223372036854775808\" for flag --cache: parse error"},
        {TargetGasLimitFlag, "-1", "invalid value \"-1\" for flag --targetgaslimit: parse error"},
        {TargetGasLimitFlag, "18446744073709551616",
         "invalid value \"18446744073709551616\" for flag --targetgaslimit: parse error"},
        {NoUSBFlag, "yes", "invalid value \"yes\" for flag --nousb: parse error"},
    };
    for (const auto& c : cases) {
        auto v = parseFlagValue(c.flag, c.text);
        ASSERT_FALSE(v.ok()) << c.text;
        EXPECT_EQ(v.error().text(), c.want);
    }
    // Called on its own, parseBigInt gives only the reason; parseFlagValue adds the quoted value
    // and the option name.
    EXPECT_EQ(parseBigInt("zz").error().text(), "invalid integer syntax");
}

TEST_F(ContextTest, SetMarksTheOptionAndTheLastValueWins) {
    Context ctx;
    // set() takes the option name without its dashes.
    ASSERT_TRUE(ctx.set("verbosity", "5").ok());
    ASSERT_TRUE(ctx.set("verbosity", "1").ok());
    EXPECT_TRUE(ctx.isSet(VerbosityFlag));
    EXPECT_EQ(ctx.integer(VerbosityFlag), 1);
    EXPECT_FALSE(ctx.isSet(CacheFlag));
    // A bad value leaves the option as it was.
    EXPECT_FALSE(ctx.set("verbosity", "loud").ok());
    EXPECT_EQ(ctx.integer(VerbosityFlag), 1);
    // An unknown name is an error, and the message shows the name after two dashes.
    EXPECT_EQ(ctx.set("nosuch", "1").error().text(), "flag provided but not defined: --nosuch");
}

TEST(ContextDeathTest, ReadingWithTheWrongKindAborts) {
    // In the threadsafe style the death test runs in a freshly started child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Context ctx;
    // The abort message names the option and spells its kind as kindName does, here "directory".
    EXPECT_DEATH((void)ctx.integer(DataDirFlag),
                 "Panicked on a Sanity Check: option --datadir is a directory");
}

}  // namespace
}  // namespace brivane::utils
