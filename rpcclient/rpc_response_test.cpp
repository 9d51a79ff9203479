/*
 * Runs whole answer bodies through resultOfResponse and checks either the result or the start and
 * a piece of the error text. It then checks that decodeRPCResponse keeps each envelope member.
 */
#include "rpcclient/rpc_response.hpp"

#include <gtest/gtest.h>

namespace brivane::rpcclient {
namespace {

// These are the two prefixes a failure can start with: either the envelope did not decode, or the
// result was missing, null or unusable.
constexpr const char* kBadResponse = "Error unmarshalling rpc response: ";
constexpr const char* kBadResult = "Error unmarshalling rpc response result: ";

TEST(Response, ResultOrTheErrorTextOfEachFailure) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<nlohmann::json> result;  // expected on success
        std::string errorPrefix;               // expected on failure: the start of the text
        // Empty by default, and every text contains the empty string, so a case without a part
        // checks only the prefix.
        std::string errorPart = "";            // and a piece of the rest
    };
    // Each case has either an expected result or an error prefix. "a false result is a result" and
    // "a null body" show that only an absent or null member counts as no result, while a body of
    // null decodes to an empty envelope.
    const std::vector<Case> cases = {
        {"success", R"({"jsonrpc":"2.0","id":"","result":{"a":1},"error":""})",
         nlohmann::json{{"a", 1}}, ""},
        {"members in any order, unknown ones ignored",
         R"({"extra":[1,2],"error":"","result":[true],"id":"x"})", nlohmann::json{true}, ""},
        {"null strings count as absent", R"({"jsonrpc":null,"id":null,"result":0,"error":null})",
         nlohmann::json(0), ""},
        {"a false result is a result", R"({"result":false})", nlohmann::json(false), ""},
        {"an error wins over the result", R"({"result":{"a":1},"error":"tx already exists"})",
         std::nullopt, "Response error: tx already exists"},
        {"an error without a result", R"({"error":"boom"})", std::nullopt, "Response error: boom"},
        {"an HTML page", "<html><body>502 Bad Gateway</body></html>", std::nullopt, kBadResponse,
         "parse error"},
        {"an empty body", "", std::nullopt, kBadResponse, "parse error"},
        {"trailing text", R"({"result":1} x)", std::nullopt, kBadResponse, "parse error"},
        {"error as an object", R"({"result":1,"error":{"code":-1,"message":"m"}})", std::nullopt,
         kBadResponse, "cannot unmarshal object into the \"error\" member"},
        {"id as a number", R"({"jsonrpc":"2.0","id":1,"result":1,"error":""})", std::nullopt,
         kBadResponse, "cannot unmarshal number into the \"id\" member"},
        {"jsonrpc as a number", R"({"jsonrpc":2,"result":1})", std::nullopt, kBadResponse,
         "\"jsonrpc\""},
        {"an array", R"([1,2])", std::nullopt, kBadResponse, "cannot unmarshal array"},
        {"a result of null", R"({"jsonrpc":"2.0","id":"","result":null,"error":""})", std::nullopt,
         kBadResult, "null"},
        {"no result", R"({"jsonrpc":"2.0","id":"","error":""})", std::nullopt, kBadResult,
         "no result"},
        {"a null body", "null", std::nullopt, kBadResult, "no result"},
    };
    for (const auto& c : cases) {
        auto r = resultOfResponse(c.body);
        if (c.result) {
            ASSERT_TRUE(r) << c.name << ": " << r.error().message;
            EXPECT_EQ(*r, *c.result) << c.name;
            continue;
        }
        // The streamed dump only runs when the assertion fails, that is, when r holds a value.
        ASSERT_FALSE(r) << c.name << ": answered " << r->dump();
        const std::string& text = r.error().message;
        // rfind from position 0 can only match at the start, so it returns 0 exactly when the text
        // begins with errorPrefix.
        EXPECT_EQ(text.rfind(c.errorPrefix, 0), 0u) << c.name << ": " << text;
        EXPECT_NE(text.find(c.errorPart), std::string::npos) << c.name << ": " << text;
    }
}

TEST(Response, KeepsTheEnvelopeMembers) {
    // Unlike resultOfResponse, the decoder keeps a non-empty error alongside the result rather
    // than failing.
    auto r = decodeRPCResponse(R"({"jsonrpc":"2.0","id":"7","result":"ok","error":"e"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->jsonrpc, "2.0");
    EXPECT_EQ(r->id, "7");
    EXPECT_EQ(r->result, nlohmann::json("ok"));
    EXPECT_EQ(r->error, "e");
}

}  // namespace
}  // namespace brivane::rpcclient
