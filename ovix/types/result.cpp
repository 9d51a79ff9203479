/*
 * Implements the copying modifiers of Result, its text and JSON forms, the constructors of named
 * results, and the conversion of protobuf responses into Result or ResultQuery.
 */
#include "ovix/types/result.hpp"

#include <nlohmann/json.hpp>

namespace brivane::ovix {

Result Result::SetLog(std::string log) const {
    // The modifier works on a copy, so the receiver, including the named constants, is never
    // changed.
    Result r = *this;
    r.Log = std::move(log);
    return r;
}

Result Result::SetData(codec::Bytes data) const {
    Result r = *this;
    r.Data = std::move(data);
    return r;
}

Result Result::AppendLog(const std::string& log) const {
    // The separator is added even around empty text. For example, log "a" appended with "" gives
    // "a;".
    return SetLog(Log + ";" + log);
}

Result Result::PrependLog(const std::string& log) const {
    return SetLog(log + ";" + Log);
}

std::string Result::Error() const {
    return "OVIX{code:" + CodeTypeString(Code) + ", data:" + Data.String() + ", log:" + Log + "}";
}

std::string Result::JSON() const {
    // ordered_json keeps insertion order, so the keys come out as code, data, log.
    nlohmann::ordered_json j;
    // The code is cast to int32_t so that it serialises as a number, for example BadNonce as 3.
    j["code"] = static_cast<int32_t>(Code);
    j["data"] = Data.String();
    j["log"] = Log;
    return j.dump();
}

std::string ResultQuery::JSON() const {
    nlohmann::ordered_json j;
    j["code"] = static_cast<int32_t>(Code);
    j["index"] = Index;
    j["key"] = Key.String();
    j["value"] = Value.String();
    j["proof"] = Proof.String();
    j["height"] = Height;
    j["log"] = Log;
    return j.dump();
}

Result NewResultOK(codec::Bytes data, std::string log) {
    // The aggregate order is code, data, log.
    return Result{::types::OK, std::move(data), std::move(log)};
}

Result NewError(CodeType code, std::string log) {
    // Errors always carry empty data.
    return Result{code, {}, std::move(log)};
}

Result ResultOf(const ::types::ResponseCheckTx& r) {
    // fromString carries the response's byte string into Data. For example, bytes 01 02 become
    // Bytes{1,2}.
    return Result{r.code(), codec::Bytes::fromString(r.data()), r.log()};
}

Result ResultOf(const ::types::ResponseDeliverTx& r) {
    return Result{r.code(), codec::Bytes::fromString(r.data()), r.log()};
}

ResultQuery ResultOf(const ::types::ResponseQuery& r) {
    // Fields are copied in declaration order. Codes without a name pass through unchanged.
    return ResultQuery{r.code(),
                       r.index(),
                       codec::Bytes::fromString(r.key()),
                       codec::Bytes::fromString(r.value()),
                       codec::Bytes::fromString(r.proof()),
                       r.height(),
                       r.log()};
}

}  // namespace brivane::ovix
