#pragma once
// A value in a log record's context. Records carry an ordered, flat list of values that alternate
// key, value, key, value. A value remembers what kind of thing it was made from, because the
// console format renders each kind in its own way (numbers plain, texts escaped, times in a fixed
// layout, hashes in their short terminal form).

#include <chrono>
#include <concepts>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace brivane::log {

class Value {
  public:
    enum class Kind {
        Nil,       // an absent value: shown as nil
        Bool,      // true / false
        Int,       // signed integer, decimal
        Uint,      // unsigned integer, decimal
        Float,     // fixed notation, three decimals
        Text,      // a text, escaped when shown
        Time,      // a point in time: 2017-06-01T12:00:00+0200
        Terminal,  // a value's own short terminal form (hash, amount, ...), escaped when shown
        Error,     // an error's message, escaped when shown
        Generic,   // a record's generic text form with field names, escaped when shown
    };
    using Clock = std::chrono::system_clock;

    Value() : kind_(Kind::Nil) {}
    Value(std::nullptr_t) : kind_(Kind::Nil) {}
    Value(bool b) : kind_(Kind::Bool), u_(b ? 1 : 0) {}
    template <std::signed_integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) Value(T v)
        : kind_(Kind::Int), i_(static_cast<int64_t>(v)) {}
    template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>) Value(T v) : kind_(Kind::Uint), u_(static_cast<uint64_t>(v)) {}
    template <std::floating_point T>
    Value(T v) : kind_(Kind::Float), f_(static_cast<double>(v)) {}
    Value(const char* s) : kind_(s ? Kind::Text : Kind::Nil), text_(s ? s : "") {}
    Value(std::string s) : kind_(Kind::Text), text_(std::move(s)) {}
    Value(std::string_view s) : kind_(Kind::Text), text_(s) {}
    Value(Clock::time_point t) : kind_(Kind::Time), time_(t) {}

    // Any type with a `logValue()` member renders through it (hashes, addresses, amounts, ...).
    template <class T>
    requires requires(const T& t) {
        { t.logValue() } -> std::convertible_to<Value>;
    }
    Value(const T& t) : Value(t.logValue()) {}
    // A reference to such a type renders the same way; an absent one shows as nil.
    template <class T>
    requires requires(const T& t) {
        { t.logValue() } -> std::convertible_to<Value>;
    }
    Value(const T* p) : Value(p ? Value(p->logValue()) : Value()) {}
    template <class T>
    requires requires(const T& t) {
        { t.logValue() } -> std::convertible_to<Value>;
    }
    Value(const std::shared_ptr<T>& p) : Value(p.get()) {}
    // An exception shows as its message.
    Value(const std::exception& e) : kind_(Kind::Error), text_(e.what()) {}

    static Value terminal(std::string s) { return Value(Kind::Terminal, std::move(s)); }
    static Value error(std::string message) { return Value(Kind::Error, std::move(message)); }
    static Value generic(std::string text) { return Value(Kind::Generic, std::move(text)); }

    Kind kind() const { return kind_; }
    bool boolean() const { return u_ != 0; }
    int64_t int64() const { return i_; }
    uint64_t uint64() const { return u_; }
    double real() const { return f_; }
    const std::string& text() const { return text_; }
    Clock::time_point time() const { return time_; }

  private:
    Value(Kind k, std::string s) : kind_(k), text_(std::move(s)) {}

    Kind kind_;
    union {
        int64_t i_;
        uint64_t u_ = 0;
        double f_;
    };
    std::string text_;
    Clock::time_point time_{};
};

// The flat key, value, key, value list of a record.
using KeyVals = std::vector<Value>;

}  // namespace brivane::log
