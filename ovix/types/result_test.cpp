/*
 * Tests how codes are named, the codes and logs of the named results, the copying behaviour of the
 * log and data modifiers, the code-only comparison, the text and JSON forms, and conversion from
 * protobuf responses.
 */
#include "ovix/types/result.hpp"

#include <gtest/gtest.h>

namespace brivane::ovix {
namespace {

// Named codes print their name, and codes without a name print as decimal. For example, 7, 114 and
// -1 print as "7", "114" and "-1".
TEST(CodeType, Text) {
    struct Case {
        int32_t code;
        const char* text;
    } cases[] = {
        {0, "OK"},
        {1, "InternalError"},
        {6, "UnknownRequest"},
        {7, "7"},
        {101, "BaseDuplicateAddress"},
        {105, "BaseInsufficientGasPrice"},
        {113, "BaseUnknownPlugin"},
        {114, "114"},
        {201, "GovUnknownEntity"},
        {210, "GovInvalidVotingPower"},
        {-1, "-1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CodeTypeString(static_cast<CodeType>(c.code)), c.text);
    }
    EXPECT_TRUE(IsOK(::types::OK));
    EXPECT_FALSE(IsOK(::types::BadNonce));
}

TEST(NamedResults, CodesAndLogs) {
    struct Case {
        // A reference is enough because the named results are inline globals that outlive the
        // array.
        const Result& result;
        int32_t code;
        const char* log;
    } cases[] = {
        {OK, 0, ""},
        {ErrInternalError, 1, "Internal error"},
        {ErrEncodingError, 2, "Encoding error"},
        {ErrBadNonce, 3, "Error bad nonce"},
        {ErrUnauthorized, 4, "Unauthorized"},
        {ErrInsufficientFunds, 5, "Insufficient funds"},
        {ErrUnknownRequest, 6, "Unknown request"},
        {ErrBaseDuplicateAddress, 101, "Error (base) duplicate address"},
        {ErrBaseEncodingError, 102, "Error (base) encoding error"},
        {ErrBaseInsufficientFees, 103, "Error (base) insufficient fees"},
        {ErrBaseInsufficientFunds, 104, "Error (base) insufficient funds"},
        {ErrBaseInsufficientGasPrice, 105, "Error (base) insufficient gas price"},
        {ErrBaseInvalidInput, 106, "Error (base) invalid input"},
        {ErrBaseInvalidOutput, 107, "Error (base) invalid output"},
        {ErrBaseInvalidPubKey, 108, "Error (base) invalid pubkey"},
        {ErrBaseInvalidSequence, 109, "Error (base) invalid sequence"},
        {ErrBaseInvalidSignature, 110, "Error (base) invalid signature"},
        {ErrBaseUnknownAddress, 111, "Error (base) unknown address"},
        {ErrBaseUnknownPubKey, 112, "Error (base) unknown pubkey"},
        {ErrBaseUnknownPlugin, 113, "Error (base) unknown plugin"},
    };
    for (const auto& c : cases) {
        // The log text labels any failure, so the failing case is clear.
        SCOPED_TRACE(c.log);
        EXPECT_EQ(static_cast<int32_t>(c.result.Code), c.code);
        EXPECT_EQ(c.result.Log, c.log);
        EXPECT_TRUE(c.result.Data.empty());
        EXPECT_EQ(c.result.IsOK(), c.code == 0);
        EXPECT_EQ(c.result.IsErr(), c.code != 0);
    }
}

TEST(Result, LogOperationsReturnCopies) {
    Result boom = ErrInternalError.AppendLog("boom");
    EXPECT_EQ(boom.Code, ::types::InternalError);
    EXPECT_EQ(boom.Log, "Internal error;boom");
    // The named constant keeps its log after AppendLog, which shows that the modifier returned a
    // copy.
    EXPECT_EQ(ErrInternalError.Log, "Internal error");

    struct Case {
        std::string old, given, appended, prepended;
    } cases[] = {
        {"", "x", ";x", "x;"},
        {"a", "", "a;", ";a"},
        {"", "", ";", ";"},
        {"a", "b", "a;b", "b;a"},
    };
    // Each case checks both directions and also that the receiver's log is untouched.
    for (const auto& c : cases) {
        Result r = NewError(::types::BadNonce, c.old);
        EXPECT_EQ(r.AppendLog(c.given).Log, c.appended);
        EXPECT_EQ(r.PrependLog(c.given).Log, c.prepended);
        EXPECT_EQ(r.Log, c.old);
    }

    Result withData = ErrEncodingError.SetData(codec::Bytes{0xAB});
    EXPECT_EQ(withData.Data, (codec::Bytes{0xAB}));
    EXPECT_EQ(withData.Log, "Encoding error");
    Result relogged = withData.SetLog("bad");
    EXPECT_EQ(relogged.Data, (codec::Bytes{0xAB}));
    EXPECT_EQ(relogged.Code, ::types::EncodingError);
    // SetData on the constant left the constant's data empty.
    EXPECT_TRUE(ErrEncodingError.Data.empty());
}

TEST(Result, SameCodeIgnoresDataAndLog) {
    EXPECT_TRUE(NewError(::types::BadNonce, "").IsSameCode(ErrBadNonce));
    EXPECT_FALSE(ErrBadNonce.IsSameCode(ErrUnauthorized));
    // IsSameCode ignores data and log, so an OK result carrying data still matches OK.
    EXPECT_TRUE(NewResultOK(codec::Bytes{1}, "x").IsSameCode(OK));
}

TEST(Result, Texts) {
    struct Case {
        Result r;
        const char* text;
    } cases[] = {
        {OK, "OVIX{code:OK, data:, log:}"},
        {NewError(::types::EncodingError, "bad").SetData(codec::Bytes{0xAB}),
         "OVIX{code:EncodingError, data:AB, log:bad}"},
        {NewError(static_cast<CodeType>(7), "x"), "OVIX{code:7, data:, log:x}"},
        {NewResultOK(codec::Bytes{0x01, 0x0f}, "fine"), "OVIX{code:OK, data:010F, log:fine}"},
    };
    for (const auto& c : cases) {
        // String delegates to Error, so both must give the same text.
        EXPECT_EQ(c.r.Error(), c.text);
        EXPECT_EQ(c.r.String(), c.text);
    }
}

TEST(Result, FromResponses) {
    ::types::ResponseCheckTx check;
    check.set_code(::types::EncodingError);
    // The explicit length keeps exactly these two bytes in the data.
    check.set_data(std::string("\x01\x02", 2));
    check.set_log("bad");
    Result r = ResultOf(check);
    EXPECT_EQ(r.Code, ::types::EncodingError);
    EXPECT_EQ(r.Data, (codec::Bytes{0x01, 0x02}));
    EXPECT_EQ(r.Log, "bad");

    ::types::ResponseDeliverTx deliver;
    deliver.set_code(static_cast<CodeType>(250));
    // A response that sets only code 250, which has no name, converts to that code with empty data
    // and log.
    EXPECT_EQ(ResultOf(deliver), NewError(static_cast<CodeType>(250), ""));

    ::types::ResponseQuery q;
    q.set_code(::types::BadNonce);
    q.set_index(-3);
    q.set_key("k");
    q.set_value("v");
    q.set_proof("p");
    q.set_height(9);
    q.set_log("l");
    ResultQuery rq = ResultOf(q);
    EXPECT_EQ(rq, (ResultQuery{::types::BadNonce, -3, codec::Bytes{'k'}, codec::Bytes{'v'},
                               codec::Bytes{'p'}, 9, "l"}));
}

TEST(Result, JSON) {
    // BadNonce serialises as 3, and bytes 0a ff as "0AFF".
    EXPECT_EQ(NewError(::types::BadNonce, "n").SetData(codec::Bytes{0x0a, 0xff}).JSON(),
              R"({"code":3,"data":"0AFF","log":"n"})");
    ResultQuery q{::types::OK, 1, codec::Bytes{0x01}, codec::Bytes{}, codec::Bytes{0xAB}, 7, ""};
    // Empty Value serialises as "", not null.
    EXPECT_EQ(q.JSON(),
              R"({"code":0,"index":1,"key":"01","value":"","proof":"AB","height":7,"log":""})");
}

}  // namespace
}  // namespace brivane::ovix
