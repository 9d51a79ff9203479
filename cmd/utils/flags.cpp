/*
 * Builds the program's option list: the three help groups of flags, the defaults computed at
 * start-up, and the OptionTable that pairs each flag with its resolved default in group order,
 * plus the single table for the whole process.
 */
#include "cmd/utils/flags.hpp"

#include "cmd/utils/paths.hpp"
#include "ethlib/base/uint256.hpp"

namespace brivane::utils {

// Gives a kind's name for messages, such as the "directory" in the abort when a Directory option
// is read with another getter.
std::string_view kindName(FlagKind kind) {
    switch (kind) {
        case FlagKind::Switch:
            return "switch";
        case FlagKind::String:
            return "string";
        case FlagKind::Int:
            return "integer";
        case FlagKind::Uint:
            return "unsigned";
        case FlagKind::BigInt:
            return "big integer";
        case FlagKind::Directory:
            return "directory";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

std::string defaultDataDirText() {
    return DefaultDataDir();
}

std::string defaultTrieCacheGensText() {
    return std::to_string(kDefaultTrieCacheGenerations);
}

std::string defaultGasPriceText() {
    const ethlib::uint256 shannon(1000000000);  // 1e9 wei
    // 18 times 1e9 is 18000000000, written in decimal.
    return (ethlib::uint256(18) * shannon).toString();
}

const std::vector<FlagGroup>& flagGroups() {
    static const std::vector<FlagGroup> groups = {
        {"nodeFlags",
         {&DataDirFlag, &KeyStoreDirFlag, &NoUSBFlag, &CacheFlag, &TrieCacheGenFlag,
          &UnlockedAccountFlag, &PasswordFileFlag, &VMEnableDebugFlag, &NoCompactionFlag,
          &GpoBlocksFlag, &GpoPercentileFlag, &TargetGasLimitFlag, &GasPriceFlag}},
        {"rpcFlags",
         {&RPCEnabledFlag, &RPCListenAddrFlag, &RPCPortFlag, &RPCCORSDomainFlag, &RPCApiFlag,
          &IPCDisabledFlag, &WSEnabledFlag, &WSListenAddrFlag, &WSPortFlag, &WSApiFlag,
          &WSAllowedOriginsFlag}},
        {"brivaneFlags",
         {&OstrelAddrFlag, &OVIXAddrFlag, &OVIXProtocolFlag, &VerbosityFlag, &ConfigFileFlag}},
    };
    return groups;
}

OptionTable::OptionTable() {
    // Each construction calls computeDefault again, so a new table sees the current HOME.
    for (const auto& group : flagGroups())
        for (const Flag* f : group.flags) options_.push_back({f, f->defaultValue()});
}

const Option* OptionTable::find(std::string_view name) const {
    // Scans linearly by the name without dashes; the returned pointer stays valid for as long as
    // the table lives.
    for (const auto& o : options_)
        if (o.flag->name == name) return &o;
    return nullptr;
}

const OptionTable& OptionTable::program() {
    // The defaults are fixed at the first call, and later changes to the environment do not reach
    // this table.
    static const OptionTable* table = new OptionTable;  // never destroyed
    return *table;
}

}  // namespace brivane::utils
