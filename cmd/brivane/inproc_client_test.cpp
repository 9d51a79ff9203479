/*
 * Checks genericJson through its dump output. Integers and integral doubles print without a
 * fraction, and large integers take the double's value. Strings pass unchanged, and object keys
 * come out sorted.
 */
#include "cmd/brivane/inproc_client.hpp"

#include <gtest/gtest.h>

namespace brivane::cmd {
namespace {

using nlohmann::json;

TEST(GenericJson, NumbersReadThroughADouble) {
    struct Case {
        json in;
        std::string out;
    };
    const Case cases[] = {
        {json(2), "2"},
        {json(-7), "-7"},
        {json(2.0), "2"},
        {json(0.5), "0.5"},
        {json(9007199254740993ull), "9007199254740992"},  // 2^53 + 1 has no double
        {json(12345678901234567890ull), "12345678901234567000"},
        {json("0x1f"), "\"0x1f\""},
        {json::parse(R"({"b":1,"a":[true,null,3]})"), R"({"a":[true,null,3],"b":1})"},
    };
    for (const auto& c : cases) EXPECT_EQ(genericJson(c.in).dump(), c.out) << c.in.dump();
}

}  // namespace
}  // namespace brivane::cmd
