#pragma once
// The answer records exchanged with the application: Result (code, data, log) for CheckTx,
// DeliverTx and Commit, ResultQuery for query answers, and the named results the application
// starts from.
//
// Results are plain values: every operation returns a modified copy and leaves the receiver as
// it was, so the named results below never change and any thread may read them.

#include <cstdint>
#include <string>

#include "codec/bytes.hpp"
#include "ovix/types/code_type.hpp"
#include "types/types.pb.h"

namespace brivane::ovix {

struct Result {
    CodeType Code = ::types::OK;
    codec::Bytes Data;
    std::string Log;

    bool IsOK() const { return Code == ::types::OK; }
    bool IsErr() const { return Code != ::types::OK; }
    // Compares the codes only.
    bool IsSameCode(const Result& other) const { return Code == other.Code; }

    Result SetLog(std::string log) const;
    Result SetData(codec::Bytes data) const;
    // "old;log" and "log;old": the separator is always there, also around empty texts.
    Result AppendLog(const std::string& log) const;
    Result PrependLog(const std::string& log) const;

    // "OVIX{code:<code text>, data:<upper-case hex>, log:<log>}"; Error and String agree.
    std::string Error() const;
    std::string String() const { return Error(); }
    // {"code":<number>,"data":"<hex>","log":"<log>"}
    std::string JSON() const;

    bool operator==(const Result&) const = default;
};

Result NewResultOK(codec::Bytes data, std::string log);
Result NewError(CodeType code, std::string log);

// The code, data and log of a response.
Result ResultOf(const ::types::ResponseCheckTx& r);
Result ResultOf(const ::types::ResponseDeliverTx& r);

// A query answer as a plain record.
struct ResultQuery {
    CodeType Code = ::types::OK;
    int64_t Index = 0;
    codec::Bytes Key;
    codec::Bytes Value;
    codec::Bytes Proof;
    uint64_t Height = 0;
    std::string Log;

    // {"code":..,"index":..,"key":"<hex>","value":"<hex>","proof":"<hex>","height":..,"log":..}
    std::string JSON() const;
    bool operator==(const ResultQuery&) const = default;
};

ResultQuery ResultOf(const ::types::ResponseQuery& r);

// The named results. OK has an empty log; every other one has no data and the log shown.
inline const Result OK = NewResultOK({}, "");
inline const Result ErrInternalError = NewError(::types::InternalError, "Internal error");
inline const Result ErrEncodingError = NewError(::types::EncodingError, "Encoding error");
inline const Result ErrBadNonce = NewError(::types::BadNonce, "Error bad nonce");
inline const Result ErrUnauthorized = NewError(::types::Unauthorized, "Unauthorized");
inline const Result ErrInsufficientFunds =
    NewError(::types::InsufficientFunds, "Insufficient funds");
inline const Result ErrUnknownRequest = NewError(::types::UnknownRequest, "Unknown request");
inline const Result ErrBaseDuplicateAddress =
    NewError(::types::BaseDuplicateAddress, "Error (base) duplicate address");
inline const Result ErrBaseEncodingError =
    NewError(::types::BaseEncodingError, "Error (base) encoding error");
inline const Result ErrBaseInsufficientFees =
    NewError(::types::BaseInsufficientFees, "Error (base) insufficient fees");
inline const Result ErrBaseInsufficientFunds =
    NewError(::types::BaseInsufficientFunds, "Error (base) insufficient funds");
inline const Result ErrBaseInsufficientGasPrice =
    NewError(::types::BaseInsufficientGasPrice, "Error (base) insufficient gas price");
inline const Result ErrBaseInvalidInput =
    NewError(::types::BaseInvalidInput, "Error (base) invalid input");
inline const Result ErrBaseInvalidOutput =
    NewError(::types::BaseInvalidOutput, "Error (base) invalid output");
inline const Result ErrBaseInvalidPubKey =
    NewError(::types::BaseInvalidPubKey, "Error (base) invalid pubkey");
inline const Result ErrBaseInvalidSequence =
    NewError(::types::BaseInvalidSequence, "Error (base) invalid sequence");
inline const Result ErrBaseInvalidSignature =
    NewError(::types::BaseInvalidSignature, "Error (base) invalid signature");
inline const Result ErrBaseUnknownAddress =
    NewError(::types::BaseUnknownAddress, "Error (base) unknown address");
inline const Result ErrBaseUnknownPubKey =
    NewError(::types::BaseUnknownPubKey, "Error (base) unknown pubkey");
inline const Result ErrBaseUnknownPlugin =
    NewError(::types::BaseUnknownPlugin, "Error (base) unknown plugin");

}  // namespace brivane::ovix
