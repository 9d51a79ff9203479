/*
 * Tests the splitter, nestingDepth and the writer. The splitter cases feed chunk sequences and
 * compare the values that come out, including values cut at arbitrary points. The writer cases
 * compare JsonWriter and appendJson output against nlohmann's compact dump with UTF-8 replacement.
 */
#include "ethlib/rpc/json_io.hpp"

#include <gtest/gtest.h>

namespace ethlib::rpc {
namespace {

// Feeds the chunks one by one, collecting every value as it completes.
std::vector<std::string> split(const std::vector<std::string>& chunks, size_t limit,
                               JsonSplitter::Next* last = nullptr) {
    // One splitter for all chunks, so state carried between feeds is exercised.
    JsonSplitter s(limit);
    std::vector<std::string> out;
    JsonSplitter::Next n = JsonSplitter::Next::NeedMore;
    for (const auto& c : chunks) {
        s.feed(c);
        std::string_view v;
        while ((n = s.next(v)) == JsonSplitter::Next::Value) out.emplace_back(v);
        // After TooLarge the remaining chunks are not fed; `last` then reports TooLarge rather
        // than NeedMore.
        if (n == JsonSplitter::Next::TooLarge) break;
    }
    if (last) *last = n;
    return out;
}

TEST(JsonSplitter, SplitsAStreamIntoValues) {
    using V = std::vector<std::string>;
    // Each case gives the chunks to feed and every value expected, in order.
    struct {
        const char* name;
        V chunks;
        V values;
    } cases[] = {
        {"back to back", {R"({"a":1}{"b":2}[3])"}, {R"({"a":1})", R"({"b":2})", "[3]"}},
        {"newline separated", {"{\"a\":1}\n\n{\"b\":2}\r\n"}, {R"({"a":1})", R"({"b":2})"}},
        {"split anywhere", {"{\"a\":", "[1,{}", "]}  {", "}"}, {R"({"a":[1,{}]})", "{}"}},
        {"brackets and quotes in strings",
         {R"({"s":"}]\"{"} ["\\"])"},
         {R"({"s":"}]\"{"})", R"(["\\"])"}},
        {"escape split from its character", {R"({"s":"a\)", R"("b"})"}, {R"({"s":"a\"b"})"}},
        {"top-level string", {R"("x\"y" )"}, {R"("x\"y")"}},
        {"bare tokens end at white space or a bracket", {"123 true{}", " "}, {"123", "true", "{}"}},
        {"garbage is a value of its own", {"]]]x {}"}, {"]]]x", "{}"}},
        {"unfinished value waits", {R"({"a":)"}, {}},
        {"unfinished bare token waits", {"12"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The 1024-byte limit is far above every case, so only splitting is tested here.
        EXPECT_EQ(split(c.chunks, 1024), c.values);
    }
}

TEST(JsonSplitter, ValuesOverTheLimit) {
    // Limit 50 in the first two checks: the unfinished string is 102 bytes, and the second array
    // is 102 bytes after a 2-byte {} that comes out first.
    JsonSplitter::Next last;
    // Incomplete and past the limit.
    EXPECT_TRUE(split({"[\"" + std::string(100, 'x')}, 50, &last).empty());
    EXPECT_EQ(last, JsonSplitter::Next::TooLarge);
    // Complete in one chunk but past the limit.
    EXPECT_TRUE(split({"{} [" + std::string(100, '1') + "]"}, 50, &last).size() == 1);
    EXPECT_EQ(last, JsonSplitter::Next::TooLarge);
    // White space between values does not count.
    EXPECT_EQ(split({std::string(200, ' ') + "[1]" + std::string(200, '\n') + "[2]"}, 10, &last),
              (std::vector<std::string>{"[1]", "[2]"}));
}

TEST(JsonText, NestingDepthSkipsStrings) {
    EXPECT_EQ(nestingDepth(R"({"a":[[1],{"b":[]}]})"), 4u);
    EXPECT_EQ(nestingDepth(R"(["[[[[\"[[["])"), 1u);
    // The 11th bracket passes the limit of 10 and is returned at once, without scanning the
    // remaining 989.
    EXPECT_EQ(nestingDepth(std::string(1000, '['), 10), 11u);  // stops early
    EXPECT_EQ(nestingDepth("]]]]"), 0u);
}

// Lengths 1 to 18 cover strings shorter than one 8-byte word, exactly one or two words, and words
// followed by a tail, with the special byte in each position.
TEST(JsonText, WritingGivesNlohmannsCompactText) {
    // Strings at every length around the eight-byte steps, with the character that needs
    // escaping or checking at each position: the plain-ASCII test must not miss one.
    // clang-format off
    std::vector<json> values = {
        nullptr, true, false, 0, -1, 42u, INT64_MIN, UINT64_MAX, 1.5, -0.0, 1e300,
        json::array(), json::object(), "", "0x2a", json::binary({1, 2, 3}),
        json{{"b", 1}, {"a", json::array({1, "x", nullptr})}, {"\"quoted\"", {{"k", "v"}}}},
        std::string("\0nul", 4), "tab\there", "caf\xC3\xA9", "bad\xff", "\xE2\x82\xAC",
    };
    // clang-format on
    for (char special : std::string("\"\\\x01\x1f\x7f\x80\xff \x7e")) {
        // Space and the byte just below the top of the printable range are included as the
        // boundary cases that must stay on the direct-copy path.
        for (size_t len = 1; len <= 18; ++len)
            for (size_t at = 0; at < len; ++at) {
                std::string s(len, 'a');
                s[at] = special;
                values.push_back(s);
            }
    }
    for (const json& v : values) {
        // Starting from "x" checks that the writer appends rather than replaces.
        std::string out = "x";
        appendJson(out, v);
        EXPECT_EQ(out, "x" + v.dump(-1, ' ', false, json::error_handler_t::replace))
            << v.dump(-1, ' ', true, json::error_handler_t::replace);
        out.clear();
        JsonWriter w(out);
        // Wrapping the value in an array and as an object member exercises the separators and the
        // recursion around it.
        w.value(json::array({v, json{{"s", v}}}));
        EXPECT_EQ(
            out,
            json::array({v, json{{"s", v}}}).dump(-1, ' ', false, json::error_handler_t::replace));
    }
}

// 0xff is not valid UTF-8 and must come out as EF BF BD, the UTF-8 form of U+FFFD, without the
// call failing.
TEST(JsonText, WritingReplacesBadUtf8) {
    std::string out = "x";
    appendJson(out, json{{"k", std::string("a\xff")}});
    EXPECT_EQ(out, "x{\"k\":\"a\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace ethlib::rpc
