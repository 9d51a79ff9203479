#include "ethlib/rpc/json_io.hpp"

namespace ethlib::rpc {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

std::string_view withoutExceptionTag(std::string_view what) {
    if (what.starts_with("[json.exception.")) {
        size_t end = what.find("] ");
        if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return what;
}

}  // namespace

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
    if (nestingDepth(text, kMaxNesting) > kMaxNesting)
        return RpcError(kParseError, "parse error: nesting deeper than " +
                                         std::to_string(kMaxNesting) + " levels");
    try {
        return json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {
        return RpcError(kParseError, std::string(withoutExceptionTag(e.what())));
    }
}

void appendJson(std::string& out, const json& v) {
    nlohmann::detail::serializer<json> s(nlohmann::detail::output_adapter<char, std::string>(out),
                                         ' ', json::error_handler_t::replace);
    s.dump(v, false, false, 0);
}

void JsonSplitter::feed(std::string_view bytes) {
    if (consumed_ > 0) {
        buf_.erase(0, consumed_);
        pos_ -= consumed_;
        if (kind_ != Kind::None) start_ -= consumed_;
        consumed_ = 0;
    }
    buf_.append(bytes);
}

JsonSplitter::Next JsonSplitter::next(std::string_view& value) {
    const size_t n = buf_.size();
    while (pos_ < n) {
        const char c = buf_[pos_];
        switch (kind_) {
            case Kind::None:
                if (isSpace(c)) {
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
    if (kind_ != Kind::None && pos_ - start_ > max_) return Next::TooLarge;
    return Next::NeedMore;
}

}  // namespace ethlib::rpc
