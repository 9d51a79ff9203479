/*
 * Checks the form encoding value by value, and checks that one unwritable value fails the whole
 * form.
 */
#include "rpcclient/params.hpp"

#include <gtest/gtest.h>

namespace brivane::rpcclient {
namespace {

TEST(Form, EncodesEachKindOfValue) {
    struct Case {
        const char* name;
        Params params;
        std::string form;
    };
    // Each case names itself so that a failure shows which one failed. The sorted-fields case
    // follows byte order, where "B" comes before "a".
    const std::vector<Case> cases = {
        {"no parameters", {}, ""},
        {"bytes as upper-case hex", {{"tx", ByteString{0xf8, 0x6b, 0x0a, 0x00}}}, "tx=0xF86B0A00"},
        {"empty bytes", {{"tx", ByteString{}}}, "tx=0x"},
        {"a string is quoted JSON", {{"s", "a b&c=d"}}, "s=%22a+b%26c%3Dd%22"},
        {"a number", {{"n", 12}}, "n=12"},
        {"a boolean", {{"b", true}}, "b=true"},
        {"an object", {{"o", nlohmann::json{{"k", 1}}}}, "o=%7B%22k%22%3A1%7D"},
        {"unreserved characters stay", {{"s", "-_.~"}}, "s=%22-_.~%22"},
        {"fields sorted by name",
         {{"tx", ByteString{1}}, {"b", 2}, {"a", 1}, {"B", 3}},
         "B=3&a=1&b=2&tx=0x01"},
        {"names are escaped too", {{"a b/c", 1}}, "a+b%2Fc=1"},
    };
    for (const auto& c : cases) {
        auto form = encodeForm(c.params);
        // ASSERT returns from the test at the first case that does not encode, so *form is never
        // read on an error.
        ASSERT_TRUE(form) << c.name << ": " << form.error().message;
        EXPECT_EQ(*form, c.form) << c.name;
    }
}

TEST(Form, AValueTheJsonWriterRefusesFailsTheWholeForm) {
    // The valid field "a" sorts first and encodes, yet the whole form still fails on "s", whose
    // bytes are not valid UTF-8.
    Params params{{"a", 1}, {"s", std::string("\xff\xfe")}};
    auto form = encodeForm(params);
    ASSERT_FALSE(form);
    EXPECT_NE(form.error().message.find("UTF-8"), std::string::npos) << form.error().message;
}

}  // namespace
}  // namespace brivane::rpcclient
