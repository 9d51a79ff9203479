#pragma once
// JsonTree: a JSON document read into a plain tree that keeps what the chain's JSON formats need
// and general JSON libraries lose: the members of an object in document order (duplicates
// included), and the exact text of every number (integers of any width).
//
// Only the first JSON value of the input is read; whatever follows it is ignored.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ethlib/base/bytes.hpp"

namespace ethlib::core {

struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object };

    // Out of line: the members' vectors need the whole type for their special members.
    JsonValue();
    JsonValue(const JsonValue&);
    JsonValue(JsonValue&&) noexcept;
    JsonValue& operator=(const JsonValue&);
    JsonValue& operator=(JsonValue&&) noexcept;
    ~JsonValue();

    Kind kind = Kind::Null;
    bool boolean = false;
    // A number's text as written, or a string's decoded contents.
    std::string text;
    std::vector<JsonValue> items;                            // Array
    std::vector<std::pair<std::string, JsonValue>> members;  // Object, in document order

    bool isNull() const { return kind == Kind::Null; }
    bool isObject() const { return kind == Kind::Object; }
    bool isString() const { return kind == Kind::String; }
    bool isNumber() const { return kind == Kind::Number; }

    // The kind in an error text: "null", "bool", "number", "string", "array", "object".
    std::string_view kindName() const;
};

// Parses the first JSON value of `text`.
Result<JsonValue> parseJson(std::string_view text);

// ASCII case-insensitive equality of member names.
bool equalFold(std::string_view a, std::string_view b);

// A text in double quotes with quotes, backslashes and unprintable bytes escaped, as error texts
// show the offending input.
std::string quote(std::string_view s);

}  // namespace ethlib::core
