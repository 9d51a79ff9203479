#pragma once
// The console line format: how a record becomes one line of text.
//
//   INFO [12-15|10:53:39] Starting OVIXServer                      module=ovix-server
//   impl=OVIXServer
//
// The level tag, the local time as MM-DD|HH:MM:SS, the message, and the context pairs. A message
// shorter than 40 code points is padded to 40 when pairs follow; every value but the last is
// padded to the widest text ever seen under its key (the process-wide KeyWidths table), so the
// columns of successive lines line up. With colour on, the tag and every key are wrapped in the
// level's ANSI colour.

#include <cstddef>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "log/record.hpp"
#include "log/value.hpp"

namespace brivane::log {

// The key under which the formatter reports problems with a record's context: the notice added
// for an odd number of items, and pairs whose key is not a text.
inline constexpr std::string_view kErrorKey = "LOG_ERROR";
inline constexpr std::string_view kOddNotice = "Normalized odd number of arguments by adding nil";

// Messages shorter than this many code points are padded to it when the record has pairs.
inline constexpr size_t kMessageWidth = 40;

// Completes an odd context: appends nil (the missing value), kErrorKey and kOddNotice.
void normalizeContext(KeyVals& context);

// The number of Unicode code points in `s`; a byte that does not start a valid UTF-8 sequence
// counts as one.
size_t codePoints(std::string_view s);

// Quotes and escapes a text for a context value: quoted when it holds a character at or below
// space, '=' or '"'; backslash, '"', line feed, carriage return and tab escaped. A text that needs
// neither is returned unchanged.
std::string escapeString(std::string_view s);

// The text of a context value (nil, true, 0.500, 42, escaped texts, times as
// 2017-06-01T12:00:00+0200 in the local zone, ...).
std::string formatValue(const Value& v);
// Appends formatValue(v) to out.
void appendValue(std::string& out, const Value& v);

// The widest value text seen so far under each key. Only ever grows. Reads take a shared lock,
// growth an exclusive one.
class KeyWidths {
  public:
    // Records that a value of `width` code points was shown under `key`, and returns the widest
    // seen under it, this one included.
    size_t observe(std::string_view key, size_t width);

    // The process-wide table that the console log uses.
    static KeyWidths& process();

  private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    mutable std::shared_mutex mu_;
    std::unordered_map<std::string, size_t, Hash, std::equal_to<>> widths_;  // guarded by mu_
};

// The ANSI colour code of a level: 35 magenta (crit), 31 red, 33 yellow, 32 green, 36 cyan,
// 34 blue (trace).
int levelColor(Level level);

// Formats records as console lines. Holds no state of its own besides the width table it uses,
// so one formatter can be shared; the width table is thread-safe.
class TerminalFormat {
  public:
    explicit TerminalFormat(bool color, KeyWidths& widths = KeyWidths::process())
        : color_(color), widths_(&widths) {}

    // Appends the record's line, line feed included, to `out`.
    void format(const Record& record, std::string& out) const;
    std::string format(const Record& record) const {
        std::string out;
        format(record, out);
        return out;
    }

    bool color() const { return color_; }

  private:
    void appendPairs(const KeyVals& context, std::string& out, int color) const;

    bool color_;
    KeyWidths* widths_;
};

}  // namespace brivane::log
