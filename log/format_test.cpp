/*
 * Tests the console line format, a header followed by a padded message and then the key=value
 * pairs. The header is a five-character level tag, then the month-day and local time in brackets.
 * A global environment fixes the time zone before any test runs, so that the rendered times do not
 * depend on the machine. The TerminalFormat cases share one KeyWidths table per test, which shows
 * how value widths carry over from one record to the next. Separate cases check escapeString, the
 * rendering of each Value kind by formatValue, and the counting done by codePoints.
 */
#include "log/format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

namespace brivane::log {
namespace {

using namespace std::string_literals;

// Central European time: +0100 in winter, +0200 in summer. A POSIX rule, so no zone files needed.
class FixedZone : public ::testing::Environment {
  public:
    // Runs once, before the first test. Passing 1 to setenv replaces any inherited TZ, and tzset
    // makes the C library read the variable again so that local-time conversions use this rule.
    void SetUp() override {
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }
};
// Registering the environment at namespace scope gives gtest ownership of it and makes SetUp run
// before any test; the returned pointer is not used.
const auto* const zoneEnv = ::testing::AddGlobalTestEnvironment(new FixedZone);

// timegm reads the fields as UTC, whereas mktime would apply the fixed zone. The tm is
// zero-initialized so that every field not set here is 0. For example, utc(2017, 12, 15, 9, 53,
// 39) is 10:53:39 in the +0100 winter zone.
Value::Clock::time_point utc(int year, int month, int day, int hour, int min, int sec) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    return Value::Clock::from_time_t(timegm(&tm));
}

// 15 December, 10:53:39 local time (winter, +0100).
const Value::Clock::time_point kWhen = utc(2017, 12, 15, 9, 53, 39);
// The header of every Info record built by rec(): the tag, then month-day|time in local time, then
// one space.
const std::string kHeader = "INFO [12-15|10:53:39] ";

// Every record gets kWhen as its time, so every header in these tests is predictable.
Record rec(std::string message, KeyVals context, Level level = Level::Info) {
    return Record{kWhen, level, std::move(message), std::move(context)};
}

// The smallest type with a logValue member, used to exercise the Value constructors for such
// types, their pointers and shared_ptrs.
struct Hash32 {
    std::string short_;
    Value logValue() const { return Value::terminal(short_); }
};

// The message column is 40 code points wide, and one separator space always follows it. "Starting
// OVIXServer" is 19 code points, so it gets 21 pad spaces. m39 gets one pad space plus the
// separator, while m40 and longer messages get only the separator. With no context the separator
// remains and no padding is added.
TEST(TerminalFormat, HeaderAndMessagePadding) {
    KeyWidths widths;
    TerminalFormat f(false, widths);
    const std::string m39(39, 'm'), m40(40, 'm');
    // 39 code points, 45 bytes: padding counts code points, not bytes.
    const std::string wide =
        "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9" + std::string(33, 'w');
    struct Case {
        std::string message;
        KeyVals context;
        std::string want;
    } cases[] = {
        {"no context", {}, kHeader + "no context \n"},
        {"", {}, kHeader + " \n"},
        {"Starting OVIXServer",
         {"module", "ovix-server", "impl", "OVIXServer"},
         kHeader + "Starting OVIXServer " + std::string(21, ' ') +
             "module=ovix-server impl=OVIXServer\n"},
        {m39, {"k", 1}, kHeader + m39 + "  k=1\n"},
        {m40, {"k", 1}, kHeader + m40 + " k=1\n"},
        {m40 + "x", {"k", 1}, kHeader + m40 + "x k=1\n"},
        {wide, {"k", 1}, kHeader + wide + "  k=1\n"},
    };
    // Streaming the message after a failure identifies which case failed.
    for (const auto& c : cases) EXPECT_EQ(f.format(rec(c.message, c.context)), c.want) << c.message;
}

// The four-letter names carry a trailing space, so the bracket always starts at the sixth column.
TEST(TerminalFormat, LevelTags) {
    KeyWidths widths;
    TerminalFormat f(false, widths);
    struct Case {
        Level level;
        const char* tag;
    } cases[] = {{Level::Crit, "CRIT "}, {Level::Error, "ERROR"}, {Level::Warn, "WARN "},
                 {Level::Info, "INFO "}, {Level::Debug, "DEBUG"}, {Level::Trace, "TRACE"}};
    for (const auto& c : cases)
        EXPECT_EQ(f.format(rec("m", {}, c.level)), std::string(c.tag) + "[12-15|10:53:39] m \n");
}

// Only the tag and the keys are wrapped in escape sequences, and the values and padding stay
// plain. The 38 spaces are 40 minus the two code points of "hi". "x y" is quoted because it
// contains a space.
TEST(TerminalFormat, ColourWrapsTagAndKeysOnly) {
    KeyWidths widths;
    TerminalFormat f(true, widths);
    EXPECT_EQ(f.format(rec("hi", {"a", 1, "b", "x y"}, Level::Warn)),
              "\x1b[33mWARN \x1b[0m[12-15|10:53:39] hi " + std::string(38, ' ') +
                  "\x1b[33ma\x1b[0m=1 \x1b[33mb\x1b[0m=\"x y\"\n");
    EXPECT_EQ(f.format(rec("plain", {}, Level::Crit)),
              "\x1b[35mCRIT \x1b[0m[12-15|10:53:39] plain \n");
    EXPECT_EQ(f.format(rec("t", {}, Level::Trace)).substr(0, 5), "\x1b[34m");
}

// The first record stores the widths height=1 and hash=2. The second raises height to 2 and hash
// to 4, but hash is last in that record, so it is not padded. In the third record, "9" is padded
// to 2, giving two spaces after it. In the fourth, "ab" is padded to 4 and then followed by the
// separator, which makes three spaces.
TEST(TerminalFormat, WidthTableGrowsAcrossRecordsAndPadsAllButTheLastPair) {
    KeyWidths widths;
    TerminalFormat f(false, widths);
    const std::string pad(39, ' ');  // message "m" is 1 code point: 40 - 1
    EXPECT_EQ(f.format(rec("m", {"height", 9, "hash", "ab"})),
              kHeader + "m " + pad + "height=9 hash=ab\n");
    EXPECT_EQ(f.format(rec("m", {"height", 10, "hash", "abcd"})),
              kHeader + "m " + pad + "height=10 hash=abcd\n");
    EXPECT_EQ(f.format(rec("m", {"height", 9, "hash", "ab"})),
              kHeader + "m " + pad + "height=9  hash=ab\n");
    // The last pair is never padded, but its width was recorded: hash is now 4 wide.
    EXPECT_EQ(f.format(rec("m", {"hash", "ab", "height", 9})),
              kHeader + "m " + pad + "hash=ab   height=9\n");
    // Widths are kept per table: a fresh table starts again from nothing.
    KeyWidths other;
    // In a new table height is only 1 wide, so "height=9" gets just the separator.
    EXPECT_EQ(TerminalFormat(false, other).format(rec("m", {"height", 9, "x", 1})),
              kHeader + "m " + pad + "height=9 x=1\n");
}

// observe stores the larger of the recorded width and the new one, and returns it. A key's first
// observation records its value even when that value is 0, and each key keeps its own width.
TEST(KeyWidths, OnlyGrows) {
    KeyWidths w;
    EXPECT_EQ(w.observe("k", 3), 3u);
    EXPECT_EQ(w.observe("k", 1), 3u);
    EXPECT_EQ(w.observe("k", 7), 7u);
    EXPECT_EQ(w.observe("other", 0), 0u);
    EXPECT_EQ(w.observe("k", 0), 7u);
}

// The missing value becomes nil, and then the error key with the notice is appended. So one key
// grows to four entries, while an even list is left untouched.
TEST(TerminalFormat, OddContextIsCompletedWithNilAndANotice) {
    KeyWidths widths;
    TerminalFormat f(false, widths);
    EXPECT_EQ(
        f.format(rec("m", {"alpha", 1, "beta"})),
        kHeader + "m " + std::string(39, ' ') +
            "alpha=1 beta=nil LOG_ERROR=\"Normalized odd number of arguments by adding nil\"\n");
    // normalizeContext changes the list in place.
    KeyVals single{"lonely"};
    normalizeContext(single);
    ASSERT_EQ(single.size(), 4u);
    EXPECT_EQ(single[1].kind(), Value::Kind::Nil);
    EXPECT_EQ(single[2].text(), kErrorKey);
    EXPECT_EQ(single[3].text(), kOddNotice);
    KeyVals even{"a", 1};
    normalizeContext(even);
    EXPECT_EQ(even.size(), 2u);
}

// A non-text key is shown as the value of LOG_ERROR and the value paired with it ("v") is not
// printed. The next pair is then formatted normally.
TEST(TerminalFormat, KeyThatIsNotATextIsReportedUnderTheErrorKey) {
    KeyWidths widths;
    TerminalFormat f(false, widths);
    EXPECT_EQ(f.format(rec("m", {42, "v", "ok", true})),
              kHeader + "m " + std::string(39, ' ') + "LOG_ERROR=42 ok=true\n");
}

// Spaces, '=', quotes, CR, LF, tab and other control characters cause quoting. Only quotes, CR, LF
// and tab are backslash-escaped inside the quotes; other control bytes stay raw. A backslash on
// its own is doubled without quoting. The empty string and multi-byte or 0x7f bytes are returned
// unchanged.
TEST(EscapeString, QuotesAndEscapes) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"hello world", "\"hello world\""},
        {"a=b", "\"a=b\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"\"", "\"\\\"\""},
        {"C:\\dir", "C:\\\\dir"},  // backslash only: doubled, no quotes
        {"line\nbreak", "\"line\\nbreak\""},
        {"cr\r", "\"cr\\r\""},
        {"tab\there", "\"tab\\there\""},
        {"bell\x07", "\"bell\x07\""},  // control character: quoted, kept as it is
        {"h\xc3\xa9llo", "h\xc3\xa9llo"},
        {"\x7f", "\x7f"},
        {"0x1f\xe2\x80\xa6"
         "ab12",
         "0x1f\xe2\x80\xa6"
         "ab12"},
    };
    for (const auto& c : cases) EXPECT_EQ(escapeString(c.in), c.want) << c.in;
}

// Floats use three fixed decimals and are rounded (-1.2346 becomes -1.235), with no exponent even
// for 1e20. Integers keep their full range, and uint8_t prints as a number. Times are shown in
// local time with the offset: 10:00 UTC in June is 12:00+0200, and 23:59:59 UTC on 31 January
// falls on 1 February at +0100. Null pointers and empty shared_ptrs print nil. An exception's
// message is quoted only when it needs to be.
TEST(FormatValue, EachKind) {
    struct Loud {
        // A Generic value containing spaces, so it comes out quoted.
        Value logValue() const { return Value::generic("{Name:x Size:2}"); }
    };
    const Hash32 hash{
        "0x1f2e3d\xe2\x80\xa6"
        "a1b2c3"};
    const Hash32* absent = nullptr;
    auto shared = std::make_shared<Hash32>(Hash32{"short"});
    std::shared_ptr<Hash32> emptyShared;
    struct Case {
        Value v;
        std::string want;
    } cases[] = {
        {Value(), "nil"},
        {Value(nullptr), "nil"},
        {Value(static_cast<const char*>(nullptr)), "nil"},
        {Value(true), "true"},
        {Value(false), "false"},
        {Value(2.0), "2.000"},
        {Value(0.5f), "0.500"},
        {Value(-1.2346), "-1.235"},
        {Value(1e20), "100000000000000000000.000"},
        {Value(std::nan("")), "NaN"},
        {Value(std::numeric_limits<double>::infinity()), "+Inf"},
        {Value(-std::numeric_limits<double>::infinity()), "-Inf"},
        {Value(0), "0"},
        {Value(-42), "-42"},
        {Value(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        {Value(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
        {Value(static_cast<uint8_t>(200)), "200"},
        {Value("text"), "text"},
        {Value(std::string("two words")), "\"two words\""},
        {Value(utc(2017, 6, 1, 10, 0, 0)), "2017-06-01T12:00:00+0200"},
        {Value(utc(2017, 1, 31, 23, 59, 59)), "2017-02-01T00:59:59+0100"},
        {Value(hash),
         "0x1f2e3d\xe2\x80\xa6"
         "a1b2c3"},
        {Value(absent), "nil"},
        {Value(shared), "short"},
        {Value(emptyShared), "nil"},
        {Value::error("file not found"), "\"file not found\""},
        {Value(std::runtime_error("boom")), "boom"},
        {Value(Loud{}), "\"{Name:x Size:2}\""},
    };
    for (const auto& c : cases) EXPECT_EQ(formatValue(c.v), c.want);
}

// Each well-formed UTF-8 sequence counts as one. Every byte that does not start a complete
// sequence counts on its own, including invalid lead bytes, truncated sequences and stray
// continuation bytes.
TEST(CodePoints, CountsUtf8SequencesAndStrayBytes) {
    struct Case {
        std::string s;
        size_t want;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"\xc3\xa9", 1},
        {"\xe2\x80\xa6", 1},
        {"\xf0\x9f\x98\x80x", 2},
        {"\xff\xfe", 2},  // not UTF-8 at all
        {"\xe2\x80", 2},  // truncated sequence
        {"\x80"
         "a",
         2},  // stray continuation byte
    };
    for (const auto& c : cases) EXPECT_EQ(codePoints(c.s), c.want);
}

}  // namespace
}  // namespace brivane::log
