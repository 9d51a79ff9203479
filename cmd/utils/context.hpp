#pragma once
// The values of one command line: every option of the OptionTable with either the value given on
// the command line or its default, plus the positional arguments. Actions read their options
// through it:
//
//   if (ctx.isSet(DataDirFlag)) cfg.dataDir = ctx.string(DataDirFlag);
//   int verbosity = static_cast<int>(ctx.integer(VerbosityFlag));
//
// The parser fills it with set(); each kind checks its text there, so a bad value is an error
// of the command line. Reading an option with the getter of another kind, or one the table does
// not have, is a programming error and aborts.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cmd/utils/flags.hpp"
#include "common/result.hpp"
#include "ethlib/base/uint256.hpp"

namespace brivane::utils {

using FlagValue = std::variant<bool, int64_t, uint64_t, std::string, ethlib::uint256>;

// Parses `text` as a value of `kind` (directories are expanded). The error names the option:
// invalid value "x" for flag --gasprice: invalid integer syntax
Result<FlagValue> parseFlagValue(const Flag& flag, std::string_view text);

// Big integers: decimal, or hexadecimal after 0x / 0X; the empty text is 0. Anything else, or a
// value wider than 256 bits, is "invalid integer syntax".
Result<ethlib::uint256> parseBigInt(std::string_view text);

class Context {
  public:
    explicit Context(const OptionTable& table = OptionTable::program());

    // Sets an option from its text on the command line; a later set of the same option wins.
    Status set(std::string_view name, std::string_view text);
    // Whether the option was given on the command line.
    bool isSet(const Flag& flag) const;

    bool boolean(const Flag& flag) const;                   // Switch
    int64_t integer(const Flag& flag) const;                // Int
    uint64_t uint64(const Flag& flag) const;                // Uint
    const std::string& string(const Flag& flag) const;      // String, Directory
    const ethlib::uint256& bigInt(const Flag& flag) const;  // BigInt

    // Positional arguments left after the options (and the command name, if any).
    std::vector<std::string> args;

    const OptionTable& table() const { return *table_; }

  private:
    struct Slot {
        FlagValue value;
        bool set = false;
    };
    const Slot& slot(const Flag& flag, FlagKind a, FlagKind b) const;

    const OptionTable* table_;
    std::map<std::string, Slot, std::less<>> slots_;
};

}  // namespace brivane::utils
