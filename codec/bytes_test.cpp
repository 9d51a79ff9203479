/*
 * Table tests for the hexadecimal JSON and text forms of Bytes: upper-case output, either case and
 * null on input, and errors that leave the old value in place.
 */
#include "codec/bytes.hpp"

#include <gtest/gtest.h>

namespace brivane::codec {
namespace {

TEST(Bytes, MarshalAndText) {
    struct Case {
        Bytes bytes;
        std::string json;
    } cases[] = {
        {Bytes{}, "\"\""},
        {Bytes{0x01, 0xAB}, "\"01AB\""},
        {Bytes{0x0A, 0xFF}, "\"0AFF\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.bytes.MarshalJSON(), c.json);
        EXPECT_EQ(c.bytes.String(), c.json.substr(1, c.json.size() - 2));
    }
}

TEST(Bytes, Unmarshal) {
    struct Case {
        const char* json;
        std::vector<uint8_t> bytes;
    } good[] = {
        {"\"0aFF\"", {0x0A, 0xFF}},
        {"\"\"", {}},
        {"null", {}},
        {"  \"01ab\" ", {0x01, 0xAB}},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.json);
        // Starts from one byte so the test shows that empty and null input really clear it.
        Bytes b{0x99};
        ASSERT_TRUE(b.UnmarshalJSON(c.json));
        EXPECT_EQ(b.bytes(), c.bytes);
    }
    Bytes round;
    ASSERT_TRUE(round.UnmarshalJSON("\"0aFF\""));
    // Lower-case input comes back out as upper case.
    EXPECT_EQ(round.MarshalJSON(), "\"0AFF\"");
}

TEST(Bytes, UnmarshalFailuresLeaveBytesAlone) {
    struct Case {
        const char* json;
        const char* errorStart;
    } bad[] = {
        {"12", "parse string: "},
        {"{}", "parse string: "},
        {"\"01", "parse string: "},
        {"\"0x01\"", "invalid hexadecimal digit 'x'"},
        {"\"ABC\"", "odd length hexadecimal string"},
        {"\"zz\"", "invalid hexadecimal digit 'z'"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.json);
        Bytes b{0x99};
        Status s = b.UnmarshalJSON(c.json);
        ASSERT_FALSE(s);
        // rfind with position 0 tests only whether the text starts with errorStart, so the tail of
        // a JSON parser message is free to vary.
        EXPECT_EQ(s.error().text().rfind(c.errorStart, 0), 0u) << s.error().text();
        EXPECT_EQ(b, (Bytes{0x99}));
    }
}

}  // namespace
}  // namespace brivane::codec
