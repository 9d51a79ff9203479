/*
 * Turns JSON text into a JsonValue tree by driving nlohmann's SAX parser with TreeBuilder. The
 * builder keeps a stack of pointers to the open containers and appends each finished value to the
 * innermost one. Object keys arrive as a separate event and wait in pendingKey_ until the next
 * value or container takes them. parseJson folds exceptions, parser errors and builder refusals
 * into one Error. equalFold and quote are small text helpers for matching member names and writing
 * error messages.
 */
#include "ethlib/core/json_tree.hpp"

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace ethlib::core {

// Defaulted here, where JsonValue is complete, as the header's out-of-line declarations require.
JsonValue::JsonValue() = default;
JsonValue::JsonValue(const JsonValue&) = default;
JsonValue::JsonValue(JsonValue&&) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue&) = default;
JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
JsonValue::~JsonValue() = default;

namespace {

// Builds the tree from the parser's events. Numbers keep their text: integers that fit 64 bits
// come as values (their decimal text is the same number), wider ones and fractions with the
// token's own text.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
  public:
    JsonValue root;
    std::string error;

    bool null() override { return add(JsonValue{}); }
    bool boolean(bool v) override {
        JsonValue x;
        x.kind = JsonValue::Kind::Bool;
        x.boolean = v;
        return add(std::move(x));
    }
    // Signed and unsigned integers are turned back into decimal text, so every Number keeps its
    // value as a string in `text`.
    bool number_integer(number_integer_t v) override { return number(std::to_string(v)); }
    bool number_unsigned(number_unsigned_t v) override { return number(std::to_string(v)); }
    // Integers too wide for 64 bits arrive here too, with `s` the token as written, so their
    // digits are kept exactly.
    bool number_float(number_float_t, const string_t& s) override { return number(s); }
    bool string(string_t& v) override {
        JsonValue x;
        x.kind = JsonValue::Kind::String;
        x.text = std::move(v);
        return add(std::move(x));
    }
    // Returning false stops the parse; with no error text set, parseJson reports "invalid JSON".
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(JsonValue::Kind::Object); }
    bool key(string_t& k) override {
        // Held until the member's value arrives through add or open, which move it into the
        // object's members.
        pendingKey_ = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(JsonValue::Kind::Array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
        // Returning false below makes sax_parse stop and return false, so this text is what
        // parseJson reports.
        error = e.what();
        // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
        if (auto p = error.find("] "); error.rfind("[json.exception", 0) == 0 && p != error.npos)
            error.erase(0, p + 2);
        return false;
    }

  private:
    bool number(std::string text) {
        JsonValue x;
        x.kind = JsonValue::Kind::Number;
        x.text = std::move(text);
        return add(std::move(x));
    }
    // Places a finished value in its container, or as the root.
    bool add(JsonValue v) {
        // With no open container the value is the whole document, for example a bare number or
        // string.
        if (stack_.empty()) {
            root = std::move(v);
            return true;
        }
        JsonValue& top = *stack_.back();
        if (top.kind == JsonValue::Kind::Object)
            top.members.emplace_back(std::move(pendingKey_), std::move(v));
        else
            top.items.push_back(std::move(v));
        return true;
    }
    bool open(JsonValue::Kind kind) {
        // The tree is freed recursively: bound its depth.
        if (stack_.size() >= kMaxDepth) {
            error = "JSON nested deeper than " + std::to_string(kMaxDepth) + " levels";
            return false;
        }
        JsonValue v;
        v.kind = kind;
        JsonValue* slot;
        if (stack_.empty()) {
            // A top-level container becomes the root in place, and the stack then points at `root`
            // itself.
            root = std::move(v);
            slot = &root;
        } else {
            JsonValue& top = *stack_.back();
            if (top.kind == JsonValue::Kind::Object) {
                top.members.emplace_back(std::move(pendingKey_), std::move(v));
                // The pointer targets the element just appended, which does not move while this
                // container is the innermost one.
                slot = &top.members.back().second;
            } else {
                top.items.push_back(std::move(v));
                slot = &top.items.back();
            }
        }
        // Children are appended only to the innermost open container, so the pointers of the
        // containers below it on the stack stay valid.
        stack_.push_back(slot);
        return true;
    }
    bool close() {
        // The parser pairs every end event with a start, so the stack is not empty here.
        stack_.pop_back();
        return true;
    }

    // Containers may nest 512 deep; opening a 513th level is refused with an error.
    static constexpr size_t kMaxDepth = 512;

    std::vector<JsonValue*> stack_;
    std::string pendingKey_;
};

}  // namespace

std::string_view JsonValue::kindName() const {
    switch (kind) {
        case Kind::Null:
            return "null";
        case Kind::Bool:
            return "bool";
        case Kind::Number:
            return "number";
        case Kind::String:
            return "string";
        case Kind::Array:
            return "array";
        case Kind::Object:
            return "object";
    }
    // Reached only for a kind outside the enum.
    return "value";
}

Result<JsonValue> parseJson(std::string_view text) {
    TreeBuilder b;
    bool ok = false;
    // strict=false makes the parser stop after the first value instead of rejecting trailing text;
    // any std::exception thrown during the parse is returned as its message.
    try {
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &b,
                                       nlohmann::json::input_format_t::json,
                                       /*strict=*/false);
    } catch (const std::exception& e) {
        return Error(e.what());
    }
    // A failed parse and a builder error both fail, and the builder's text is preferred over the
    // generic one.
    if (!ok || !b.error.empty())
        return Error(b.error.empty() ? std::string("invalid JSON") : b.error);
    return std::move(b.root);
}

bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Only ASCII letters fold; the bytes of UTF-8 sequences are compared as they are.
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string quote(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[8];
                    // Other control bytes and DEL become \xNN, so byte 1 is written as \x01; bytes
                    // from 0x80 up are copied unchanged.
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace ethlib::core
