#pragma once
// The JSON-RPC 2.0 error object and the result type every method handler returns.
//
// A handler answers either a JSON value or an RpcError {code, message, data}. A plain
// brivane::Error (the library's usual failure value) becomes the code -32000 with its text as the
// message, which is how a method's own failure reaches the caller.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace ethlib::rpc {

using json = nlohmann::json;

// The framework's error codes.
enum ErrorCode : int {
    kParseError = -32700,        // the message is not JSON
    kInvalidRequest = -32600,    // JSON, but not a request object
    kMethodNotFound = -32601,    // no such method on this server
    kInvalidParams = -32602,     // the parameters do not fit the method
    kInternalError = -32603,     // a handler broke (threw)
    kServerError = -32000,       // the method failed, or the server is shutting down
    kResponseTooLarge = -32003,  // a batch's answer grew past its limit
};

struct RpcError {
    int code = kServerError;
    std::string message;
    json data;  // written as "data" unless null

    RpcError() = default;
    RpcError(int c, std::string m, json d = nullptr)
        : code(c), message(std::move(m)), data(std::move(d)) {}

    static RpcError invalidParams(std::string m) { return {kInvalidParams, std::move(m)}; }
    static RpcError invalidRequest(std::string m) { return {kInvalidRequest, std::move(m)}; }
    static RpcError serverError(std::string m) { return {kServerError, std::move(m)}; }

    bool operator==(const RpcError&) const = default;
};

// Either a value of T or an RpcError. RpcResult<void> is the bare success.
template <class T>
class [[nodiscard]] RpcResult {
  public:
    RpcResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    RpcResult(RpcError e) : v_(std::in_place_index<1>, std::move(e)) {}
    RpcResult(const brivane::Error& e) : v_(std::in_place_index<1>, kServerError, e.text()) {}
    // Anything a JSON value is made from (a string, a number, a bool, ...) for RpcResult<json>.
    template <class U>
    requires(std::is_same_v<T, json> && !std::is_same_v<std::decay_t<U>, json> &&
             !std::is_same_v<std::decay_t<U>, RpcError> &&
             !std::is_same_v<std::decay_t<U>, brivane::Error> &&
             !std::is_same_v<std::decay_t<U>, RpcResult> && std::is_constructible_v<json, U>)
        RpcResult(U&& v)
        : v_(std::in_place_index<0>, json(std::forward<U>(v))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    const T* operator->() const { return &value(); }
    const RpcError& error() const { return std::get<1>(v_); }
    RpcError& error() { return std::get<1>(v_); }

  private:
    std::variant<T, RpcError> v_;
};

template <>
class [[nodiscard]] RpcResult<void> {
  public:
    RpcResult() = default;
    RpcResult(RpcError e) : err_(std::move(e)), failed_(true) {}
    RpcResult(const brivane::Status& s) {
        if (!s.ok()) {
            err_ = RpcError(kServerError, s.error().text());
            failed_ = true;
        }
    }
    RpcResult(const brivane::Error& e) : err_(kServerError, e.text()), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const RpcError& error() const { return err_; }

  private:
    RpcError err_;
    bool failed_ = false;
};

}  // namespace ethlib::rpc
