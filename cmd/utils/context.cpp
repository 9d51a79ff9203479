/*
 * Parses option text into typed values and keeps one slot per option of an OptionTable. The
 * constructor fills each slot from its default. set replaces a slot from command-line text and
 * marks it as given. The typed getters read a slot after checking the flag's kind, and panic on a
 * flag outside the table or of another kind. parseFlagValue is the single dispatch from kind to
 * parser, used for both defaults and given text.
 */
#include "cmd/utils/context.hpp"

#include <charconv>
#include <limits>

#include "cmd/utils/paths.hpp"
#include "common/hex.hpp"
#include "common/panic.hpp"

namespace brivane::utils {
namespace {

Error invalid(const Flag& flag, std::string_view text, std::string_view why) {
    return Error("invalid value \"" + std::string(text) + "\" for flag --" +
                 std::string(flag.name) + ": " + std::string(why));
}

// Decimal, or hexadecimal after 0x. `negative` is set for a leading '-' (signed kinds only).
template <class T>
bool parseInteger(std::string_view s, T& out) {
    // Only signed kinds strip a sign. For unsigned kinds a leading sign stays and is rejected
    // below.
    bool negative = false;
    if constexpr (std::is_signed_v<T>) {
        if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
            negative = s[0] == '-';
            s.remove_prefix(1);
        }
    }
    int base = 10;
    if (s.size() > 2 && hex::hasPrefix(s)) {
        base = 16;
        s.remove_prefix(2);
    }
    // Rejects text with no digits and a second sign such as "--5" or "0x-5". "0x" alone is too
    // short for the prefix and fails as decimal at the "x".
    if (s.empty() || s[0] == '-' || s[0] == '+') return false;
    std::make_unsigned_t<T> magnitude = 0;
    // The whole remaining text must be digits of the base, so "12ab" fails in base 10.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    if (ec != std::errc() || end != s.data() + s.size()) return false;
    if constexpr (std::is_signed_v<T>) {
        using U = std::make_unsigned_t<T>;
        // The limit is max for positive values and max+1 for negative ones, so int64 accepts
        // -9223372036854775808 but rejects 9223372036854775808.
        const U limit = static_cast<U>(std::numeric_limits<T>::max()) + (negative ? 1 : 0);
        if (magnitude > limit) return false;
        // 0 - magnitude wraps in the unsigned type, and the cast then gives the negative value,
        // including the minimum.
        out = negative ? static_cast<T>(0 - magnitude) : static_cast<T>(magnitude);
    } else {
        out = magnitude;
    }
    return true;
}

// Only these twelve spellings are accepted. "yes" or empty text is a parse error.
bool parseBool(std::string_view s, bool& out) {
    for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"})
        if (s == t) return out = true, true;
    for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"})
        if (s == f) return out = false, true;
    return false;
}

}  // namespace

Result<ethlib::uint256> parseBigInt(std::string_view text) {
    // Empty text reads as zero, so a big-integer option with an empty default starts at 0.
    if (text.empty()) return ethlib::uint256{};
    auto r = ethlib::uint256::fromString(text);
    if (!r) return Error("invalid integer syntax");
    return *r;
}

Result<FlagValue> parseFlagValue(const Flag& flag, std::string_view text) {
    switch (flag.kind) {
        case FlagKind::Switch: {
            bool b = false;
            if (!parseBool(text, b)) return invalid(flag, text, "parse error");
            return FlagValue(b);
        }
        case FlagKind::Int: {
            int64_t v = 0;
            if (!parseInteger(text, v)) return invalid(flag, text, "parse error");
            return FlagValue(v);
        }
        case FlagKind::Uint: {
            uint64_t v = 0;
            if (!parseInteger(text, v)) return invalid(flag, text, "parse error");
            return FlagValue(v);
        }
        case FlagKind::BigInt: {
            auto v = parseBigInt(text);
            if (!v) return invalid(flag, text, v.error().text());
            return FlagValue(*v);
        }
        case FlagKind::String:
            return FlagValue(std::string(text));
        case FlagKind::Directory:
            // Command-line directory values are expanded. Defaults placed by the constructor are
            // not.
            return FlagValue(expandPath(text));
    }
    return Error("unknown option kind");
}

Context::Context(const OptionTable& table) : table_(&table) {
    for (const Option& o : table.options()) {
        Slot s;
        switch (o.flag->kind) {
            // Switch slots start false whatever their default text says.
            case FlagKind::Switch:
                s.value = false;
                break;
            case FlagKind::String:
            case FlagKind::Directory:
                s.value = o.defaultValue;
                break;  // defaults are not expanded
            // Numeric defaults go through the same parser as given text. A default that does not
            // parse panics during construction.
            default: {
                auto v = parseFlagValue(*o.flag, o.defaultValue);
                if (!v)
                    PanicSanity("default of --" + std::string(o.flag->name) + ": " +
                                v.error().text());
                s.value = std::move(*v);
            }
        }
        slots_.emplace(std::string(o.flag->name), std::move(s));
    }
}

Status Context::set(std::string_view name, std::string_view text) {
    auto it = slots_.find(name);
    if (it == slots_.end()) return Error("flag provided but not defined: --" + std::string(name));
    const Option* o = table_->find(name);
    auto v = parseFlagValue(*o->flag, text);
    if (!v) return v.error();
    it->second.value = std::move(*v);
    // The flag lets isSet tell a given value from the default, even when the two are equal.
    it->second.set = true;
    return {};
}

// Accepting two kinds lets string() read String and Directory options alike.
const Context::Slot& Context::slot(const Flag& flag, FlagKind a, FlagKind b) const {
    auto it = slots_.find(flag.name);
    if (it == slots_.end())
        PanicSanity("option --" + std::string(flag.name) + " is not in the table");
    if (flag.kind != a && flag.kind != b)
        PanicSanity("option --" + std::string(flag.name) + " is a " +
                    std::string(kindName(flag.kind)));
    return it->second;
}

// Unlike the getters, an unknown flag just reports false.
bool Context::isSet(const Flag& flag) const {
    auto it = slots_.find(flag.name);
    return it != slots_.end() && it->second.set;
}

bool Context::boolean(const Flag& f) const {
    return std::get<bool>(slot(f, FlagKind::Switch, FlagKind::Switch).value);
}
int64_t Context::integer(const Flag& f) const {
    return std::get<int64_t>(slot(f, FlagKind::Int, FlagKind::Int).value);
}
uint64_t Context::uint64(const Flag& f) const {
    return std::get<uint64_t>(slot(f, FlagKind::Uint, FlagKind::Uint).value);
}
const std::string& Context::string(const Flag& f) const {
    return std::get<std::string>(slot(f, FlagKind::String, FlagKind::Directory).value);
}
const ethlib::uint256& Context::bigInt(const Flag& f) const {
    return std::get<ethlib::uint256>(slot(f, FlagKind::BigInt, FlagKind::BigInt).value);
}

}  // namespace brivane::utils
