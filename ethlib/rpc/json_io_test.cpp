#include "ethlib/rpc/json_io.hpp"

#include <gtest/gtest.h>

namespace ethlib::rpc {
namespace {

// Feeds the chunks one by one, collecting every value as it completes.
std::vector<std::string> split(const std::vector<std::string>& chunks, size_t limit,
                               JsonSplitter::Next* last = nullptr) {
    JsonSplitter s(limit);
    std::vector<std::string> out;
    JsonSplitter::Next n = JsonSplitter::Next::NeedMore;
    for (const auto& c : chunks) {
        s.feed(c);
        std::string_view v;
        while ((n = s.next(v)) == JsonSplitter::Next::Value) out.emplace_back(v);
        if (n == JsonSplitter::Next::TooLarge) break;
    }
    if (last) *last = n;
    return out;
}

TEST(JsonSplitter, SplitsAStreamIntoValues) {
    using V = std::vector<std::string>;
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
        EXPECT_EQ(split(c.chunks, 1024), c.values);
    }
}

TEST(JsonSplitter, ValuesOverTheLimit) {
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
    EXPECT_EQ(nestingDepth(std::string(1000, '['), 10), 11u);  // stops early
    EXPECT_EQ(nestingDepth("]]]]"), 0u);
}

TEST(JsonText, WritingReplacesBadUtf8) {
    std::string out = "x";
    appendJson(out, json{{"k", std::string("a\xff")}});
    EXPECT_EQ(out, "x{\"k\":\"a\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace ethlib::rpc
