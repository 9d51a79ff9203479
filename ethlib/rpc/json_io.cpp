/*
 * Turns JSON text into values and back, and cuts a byte stream into whole values. parseMessage
 * measures nesting on the raw text before nlohmann's parser sees it, and strips the library's tag
 * from its error text. JsonWriter appends to the caller's string. It copies plain ASCII strings
 * directly and leaves other strings, floats and binary to a nlohmann serializer that writes into
 * that same string. JsonSplitter keeps one buffer and a resumable scan state, so each next() after
 * a feed() continues where the previous call stopped.
 */
#include "ethlib/rpc/json_io.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace ethlib::rpc {

namespace {

// The four white-space characters JSON allows between values; the splitter uses them to skip gaps
// and to end bare tokens.
bool isSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Drops the bracketed tag nlohmann puts before its messages, e.g.
// "[json.exception.parse_error.101] parse error at ..." becomes "parse error at ..."; any other
// text is returned unchanged.
std::string_view withoutExceptionTag(std::string_view what) {
    if (what.starts_with("[json.exception.")) {
        size_t end = what.find("] ");
        if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return what;
}

// True when the string's text in JSON is the string itself: printable ASCII without '"' or '\\'.
// Eight bytes at a time: a byte is outside [0x20, 0x7e] or is one of the two when its lane's
// high bit comes out set.
bool plainAscii(const std::string& s) {
    constexpr uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size(), i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        const uint64_t below = (w - ones * 0x20) & ~w;    // < 0x20
        const uint64_t above = (w + ones * 0x01) & high;  // 0x7f (w holds >= 0x80)
        const uint64_t quote = w ^ (ones * '"'), slash = w ^ (ones * '\\');
        const uint64_t isQuote = (quote - ones) & ~quote, isSlash = (slash - ones) & ~slash;
        if (((below | above | isQuote | isSlash | w) & high) != 0) return false;
    }
    for (; i < n; ++i) {
        const unsigned char c = p[i];
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') return false;
    }
    return true;
}

}  // namespace

// Such strings need no escaping and no UTF-8 check, so the text is the string between quotes. The
// reserve makes the three appends cost at most one reallocation. Every other string goes through
// the serializer, which escapes it and replaces bad UTF-8 bytes.
void JsonWriter::string(const std::string& s) {
    if (plainAscii(s)) {
        out_.reserve(out_.size() + s.size() + 2);
        out_ += '"';
        out_ += s;
        out_ += '"';
    } else {
        s_.dump(json(s), false, false, 0);
    }
}

// Recursive, one call per nesting level. Object members come out in the object's own iteration
// order, which is the order nlohmann's dump uses, so the text matches it.
void JsonWriter::value(const json& v) {
    using T = json::value_t;
    switch (v.type()) {
        case T::object: {
            out_ += '{';
            bool first = true;
            for (const auto& [key, item] : v.get_ref<const json::object_t&>()) {
                if (!first) out_ += ',';
                first = false;
                string(key);
                out_ += ':';
                value(item);
            }
            out_ += '}';
            return;
        }
        case T::array: {
            out_ += '[';
            bool first = true;
            for (const auto& item : v.get_ref<const json::array_t&>()) {
                if (!first) out_ += ',';
                first = false;
                value(item);
            }
            out_ += ']';
            return;
        }
        case T::string:
            string(v.get_ref<const std::string&>());
            return;
        case T::number_unsigned:
        case T::number_integer: {
            // 24 bytes hold any 64-bit integer: the longest, INT64_MIN, is 20 characters with its
            // sign.
            char buf[24];
            auto r = v.type() == T::number_unsigned
                         ? std::to_chars(buf, buf + sizeof buf, v.get<uint64_t>())
                         : std::to_chars(buf, buf + sizeof buf, v.get<int64_t>());
            out_.append(buf, r.ptr);
            return;
        }
        case T::boolean:
            out_ += v.get<bool>() ? "true" : "false";
            return;
        case T::null:
            out_ += "null";
            return;
        // Kept on nlohmann's serializer so that number formatting matches dump() exactly.
        default:  // floating point, binary, discarded: nlohmann's own text
            s_.dump(v, false, false, 0);
            return;
    }
}

// Counts brackets outside strings, tracking backslash escapes so that \" does not end a string.
// For {"a":[[1],{"b":[]}]} it reaches 4 at the innermost []. Closers at depth 0 are ignored, so
// "]]]]" gives 0. The first bracket past `limit` returns at once.
size_t nestingDepth(std::string_view text, size_t limit) {
    size_t depth = 0, deepest = 0;
    bool inString = false, escape = false;
    for (char c : text) {
        if (inString) {
            if (escape)
                escape = false;
            else if (c == '\\')
                escape = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                if (++depth > deepest) {
                    deepest = depth;
                    if (deepest > limit) return deepest;
                }
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return deepest;
}

RpcResult<json> parseMessage(std::string_view text) {
    // Checked on the text first, so an over-deep message is refused before any value is built from
    // it.
    if (nestingDepth(text, kMaxNesting) > kMaxNesting)
        return RpcError(kParseError, "parse error: nesting deeper than " +
                                         std::to_string(kMaxNesting) + " levels");
    try {
        return json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {
        // Only nlohmann's exceptions are caught here; their message, minus the tag, becomes the
        // error text.
        return RpcError(kParseError, std::string(withoutExceptionTag(e.what())));
    }
}

void appendJson(std::string& out, const json& v) {
    // A temporary writer: the serializer it holds lives only for this one value.
    JsonWriter(out).value(v);
}

// Compaction is done lazily, here rather than in next(), so that views handed out stay valid until
// more bytes arrive. pos_ and start_ are shifted by the dropped prefix; start_ only matters while
// a value is being read.
void JsonSplitter::feed(std::string_view bytes) {
    if (consumed_ > 0) {
        buf_.erase(0, consumed_);
        pos_ -= consumed_;
        if (kind_ != Kind::None) start_ -= consumed_;
        consumed_ = 0;
    }
    buf_.append(bytes);
}

// A state machine resumed at pos_. kind_, depth_, inString_ and escape_ carry a half-read value
// over to the next call. The loop ends either on a complete value (falling out of the switch) or
// at the end of the buffer.
JsonSplitter::Next JsonSplitter::next(std::string_view& value) {
    const size_t n = buf_.size();
    while (pos_ < n) {
        const char c = buf_[pos_];
        switch (kind_) {
            case Kind::None:
                if (isSpace(c)) {
                    // Skipped white space counts as consumed, so it is dropped at the next feed
                    // and never adds to a value's size.
                    consumed_ = ++pos_;
                    continue;
                }
                start_ = pos_++;
                depth_ = 0;
                inString_ = escape_ = false;
                if (c == '{' || c == '[') {
                    kind_ = Kind::Container;
                    depth_ = 1;
                } else if (c == '"') {
                    kind_ = Kind::String;
                    inString_ = true;
                } else {
                    kind_ = Kind::Bare;
                }
                continue;
            case Kind::Container:
            case Kind::String:
                // The String kind starts with inString_ set, so it finishes at its first unescaped
                // quote; a container finishes when depth_ returns to 0.
                ++pos_;
                if (inString_) {
                    if (escape_)
                        escape_ = false;
                    else if (c == '\\')
                        escape_ = true;
                    else if (c == '"') {
                        inString_ = false;
                        if (kind_ == Kind::String) break;  // the value is complete
                    }
                    continue;
                }
                if (c == '"')
                    inString_ = true;
                else if (c == '{' || c == '[')
                    ++depth_;
                else if ((c == '}' || c == ']') && --depth_ == 0)
                    break;  // the value is complete
                continue;
            case Kind::Bare:
                // The delimiter is left unread for the next value. A closing bracket is not a
                // delimiter, so "]]]x" stays one bare value.
                if (isSpace(c) || c == '{' || c == '[' || c == '"') break;  // ends before c
                ++pos_;
                continue;
        }
        // A value ends at pos_.
        if (pos_ - start_ > max_) return Next::TooLarge;
        value = std::string_view(buf_).substr(start_, pos_ - start_);
        kind_ = Kind::None;
        consumed_ = pos_;
        return Next::Value;
    }
    // An unfinished value is reported as soon as it passes the limit, so the buffer does not keep
    // growing while waiting for its end. A bare token at the end of the buffer also waits here,
    // since more bytes may extend it.
    if (kind_ != Kind::None && pos_ - start_ > max_) return Next::TooLarge;
    return Next::NeedMore;
}

}  // namespace ethlib::rpc
