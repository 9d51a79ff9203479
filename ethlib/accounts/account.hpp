#pragma once
// Accounts as wallets see them, and the errors of key handling.
//
// An `Account` is an address together with the place its key lives (`URL`): for a key file,
// scheme "keystore" and the file's absolute path. Two key files may hold the same address; the
// URL then tells them apart.
//
// Key operations fail with a `KeyError`, whose code lets callers react to the outcomes that
// matter (a wrong passphrase, an address held by several key files, a locked account) and whose
// message is the error's text.

#include <compare>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "ethlib/base/bytes.hpp"
#include "log/value.hpp"

namespace ethlib::accounts {

// Where a wallet or key lives. The text form is "<scheme>://<path>", or the path alone without a
// scheme.
struct URL {
    std::string scheme;
    std::string path;

    std::string text() const { return scheme.empty() ? path : scheme + "://" + path; }
    bool empty() const { return scheme.empty() && path.empty(); }
    bool operator==(const URL&) const = default;
    auto operator<=>(const URL&) const = default;
    brivane::log::Value logValue() const { return brivane::log::Value(text()); }
};

// The scheme of key-file URLs.
inline constexpr std::string_view kKeyStoreScheme = "keystore";

struct Account {
    Address address;
    URL url;  // empty when only the address is known

    bool operator==(const Account&) const = default;
};

enum class KeyErrc {
    NoMatch,    // no key file for the address or URL
    Ambiguous,  // several key files hold the address; `matches` lists them
    Decrypt,    // the passphrase does not open the key file (its MAC does not match)
    Locked,     // signing without a passphrase with an account that is not unlocked
    Other,      // anything else: unreadable or malformed key files, I/O, a closed store
};

struct KeyError {
    KeyErrc code = KeyErrc::Other;
    std::string message;
    // With KeyErrc::Ambiguous: the address asked for and every account holding it, by URL.
    Address address;
    std::vector<Account> matches;

    brivane::Error error() const { return brivane::Error(message); }
    brivane::log::Value logValue() const { return brivane::log::Value::error(message); }
};

// The texts of the fixed outcomes.
inline constexpr std::string_view kErrDecrypt = "could not decrypt key with given passphrase";
inline constexpr std::string_view kErrNoMatch = "no key for given address or file";
inline constexpr std::string_view kErrLocked = "authentication needed: password or unlock";

KeyError errDecrypt();
KeyError errNoMatch();
KeyError errLocked();
KeyError errOther(std::string message);
// "multiple keys match address (<url>, <url>, ...)".
KeyError errAmbiguous(const Address& address, std::vector<Account> matches);

// A value or a KeyError.
template <class T>
class [[nodiscard]] KeyResult {
  public:
    KeyResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    KeyResult(KeyError e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const KeyError& error() const { return std::get<1>(v_); }
    KeyErrc code() const { return error().code; }

  private:
    std::variant<T, KeyError> v_;
};

template <>
class [[nodiscard]] KeyResult<void> {
  public:
    KeyResult() = default;
    KeyResult(KeyError e) : err_(std::move(e)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const KeyError& error() const { return err_; }
    KeyErrc code() const { return err_.code; }

  private:
    KeyError err_;
    bool failed_ = false;
};

using KeyStatus = KeyResult<void>;

}  // namespace ethlib::accounts
