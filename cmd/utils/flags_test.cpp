/*
 * Checks the option table against a hand-written list: each option's name, kind, resolved default
 * and usage text in help order, the group sizes and boundaries, and how the data directory default
 * follows HOME. Each test sets HOME itself before it builds a table, because the data directory
 * default is read from HOME when the table is constructed.
 */
#include "cmd/utils/flags.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace brivane::utils {
namespace {

// One expected option; an empty default is what a flag with neither defaultText nor computeDefault
// resolves to.
struct Row {
    const char* name;
    FlagKind kind;
    const char* defaultValue;  // "$DATADIR" for the computed data directory
    const char* usage;
};

using K = FlagKind;
// Row i must describe options()[i], so the rows follow the order of the groups.
const Row kWant[] = {
    // nodeFlags
    {"datadir", K::Directory, "$DATADIR", "Data directory for the databases and keystore"},
    {"keystore", K::Directory, "", "Directory for the keystore (default = inside the datadir)"},
    {"nousb", K::Switch, "", "Disables monitoring for and managine USB hardware wallets"},
    {"cache", K::Int, "128",
     "Megabytes of memory allocated to internal caching (min 16MB / database forced)"},
    {"trie-cache-gens", K::Int, "120", "Number of trie node generations to keep in memory"},
    {"unlock", K::String, "", "Comma separated list of accounts to unlock"},
    {"password", K::String, "", "Password file to use for non-inteactive password input"},
    {"vmdebug", K::Switch, "", "Record information useful for VM and contract debugging"},
    {"nocompaction", K::Switch, "", "Disables db compaction after import"},
    {"gpoblocks", K::Int, "10", "Number of recent blocks to check for gas prices"},
    {"gpopercentile", K::Int, "50",
     "Suggested gas price is the given percentile of a set of recent transaction gas prices"},
    {"targetgaslimit", K::Uint, "100000000",
     "Target gas limit sets the artificial target gas floor for the blocks to mine"},
    {"gasprice", K::BigInt, "18000000000", "Minimal gas price to accept for mining a transactions"},
    // rpcFlags
    {"rpc", K::Switch, "", "Enable the HTTP-RPC server"},
    {"rpcaddr", K::String, "localhost", "HTTP-RPC server listening interface"},
    {"rpcport", K::Int, "8545", "HTTP-RPC server listening port"},
    {"rpccorsdomain", K::String, "",
     "Comma separated list of domains from which to accept cross origin requests (browser "
     "enforced)"},
    {"rpcapi", K::String, "", "API's offered over the HTTP-RPC interface"},
    {"ipcdisable", K::Switch, "", "Disable the IPC-RPC server"},
    {"ws", K::Switch, "", "Enable the WS-RPC server"},
    {"wsaddr", K::String, "localhost", "WS-RPC server listening interface"},
    {"wsport", K::Int, "8546", "WS-RPC server listening port"},
    {"wsapi", K::String, "", "API's offered over the WS-RPC interface"},
    {"wsorigins", K::String, "", "Origins from which to accept websockets requests"},
    // brivaneFlags
    {"ostrel_addr", K::String, "tcp://localhost:46657",
     "This is the address that brivane will use to connect to the ostrel core node. Please provide "
     "a port."},
    {"ovix_laddr", K::String, "tcp://0.0.0.0:46658",
     "This is the address that the OVIX server will use to listen to incoming connection from "
     "ostrel core."},
    {"ovix_protocol", K::String, "socket", "socket | grpc"},
    {"verbosity", K::Int, "3",
     "Logging verbosity: 0=silent, 1=error, 2=warn, 3=info, 4=core, 5=debug, 6=detail"},
    {"config", K::String, "", "TOML configuration file"},
};

TEST(OptionTable, NamesKindsDefaultsAndUsageInHelpOrder) {
    setenv("HOME", "/home/tester", 1);
    OptionTable table;
    const auto& opts = table.options();
    // 29 rows: 13 node, 11 RPC and 5 brivane options.
    ASSERT_EQ(opts.size(), std::size(kWant));
    for (size_t i = 0; i < opts.size(); ++i) {
        const Row& w = kWant[i];
        SCOPED_TRACE(w.name);
        EXPECT_EQ(opts[i].flag->name, w.name);
        EXPECT_EQ(opts[i].flag->kind, w.kind);
        std::string want = w.defaultValue;
        // The computed default is the home set above plus "/.ethereum".
        if (want == "$DATADIR") want = "/home/tester/.ethereum";
        EXPECT_EQ(opts[i].defaultValue, want);
        EXPECT_EQ(opts[i].flag->usage, w.usage);
        // find must return the very element held in options(), not a copy of it.
        EXPECT_EQ(table.find(w.name), &opts[i]);
    }
    // An unknown name gives nullptr.
    EXPECT_EQ(table.find("nosuch"), nullptr);
}

TEST(OptionTable, ThreeGroups) {
    const auto& groups = flagGroups();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].name, "nodeFlags");
    // The group sizes and the first and last members fix where each group starts and ends.
    EXPECT_EQ(groups[0].flags.size(), 13u);
    EXPECT_EQ(groups[1].name, "rpcFlags");
    EXPECT_EQ(groups[1].flags.size(), 11u);
    EXPECT_EQ(groups[2].name, "brivaneFlags");
    EXPECT_EQ(groups[2].flags.size(), 5u);
    EXPECT_EQ(groups[0].flags.front(), &DataDirFlag);
    EXPECT_EQ(groups[1].flags.front(), &RPCEnabledFlag);
    EXPECT_EQ(groups[2].flags.back(), &ConfigFileFlag);
}

TEST(OptionTable, DataDirectoryDefaultFollowsHome) {
    setenv("HOME", "/srv/node//", 1);
    // The trailing slashes of HOME do not survive: "/srv/node//" gives "/srv/node/.ethereum".
    EXPECT_EQ(OptionTable().find("datadir")->defaultValue, "/srv/node/.ethereum");
    // With HOME empty the account's home directory from the password database is used.
    setenv("HOME", "", 1);
    std::string fallback = OptionTable().find("datadir")->defaultValue;
    // The fallback lookup may find no home directory, so the test accepts an empty default as well
    // as one ending in "/.ethereum".
    EXPECT_TRUE(fallback.empty() || fallback.ends_with("/.ethereum")) << fallback;
}

}  // namespace
}  // namespace brivane::utils
