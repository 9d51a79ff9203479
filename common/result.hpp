#pragma once
// Errors as values. `Error` carries the error's text (the system's exact texts where it has them);
// `Result<T>` is either a value or an error. `Status` is `Result<void>`.
//
//   Result<Header> h = decodeHeader(bytes);
//   if (!h) return h.error();
//   use(*h);

#include <cassert>
#include <string>
#include <utility>
#include <variant>

#include "log/value.hpp"

namespace brivane {

struct Error {
    std::string message;

    Error() = default;
    explicit Error(std::string m) : message(std::move(m)) {}
    const std::string& text() const { return message; }
    bool operator==(const Error&) const = default;
    // In a log record an error shows as its message: log::warn("...", "err", err).
    log::Value logValue() const { return log::Value::error(message); }
};

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(v_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(v_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const {
        assert(!ok());
        return std::get<1>(v_);
    }

  private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error e) : err_(std::move(e)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const {
        assert(failed_);
        return err_;
    }

  private:
    Error err_;
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace brivane
