#pragma once
// JSON text in and out for the framework: parsing one message with a nesting limit, appending a
// value's text to a reused buffer, and splitting a byte stream into top-level JSON values (the
// IPC transport, where values follow each other with or without white space between them).

#include <cstddef>
#include <string>
#include <string_view>

#include "ethlib/rpc/error.hpp"

namespace ethlib::rpc {

// Deepest nesting of arrays and objects that a message may have. Ethereum requests nest a few
// levels; the limit keeps recursive work on a value (copying, writing) far from the stack's end.
inline constexpr size_t kMaxNesting = 128;

// The depth of array/object nesting in `text`, skipping strings; stops scanning once it passes
// `limit` (returns limit + 1 then). The text need not be valid JSON.
size_t nestingDepth(std::string_view text, size_t limit = kMaxNesting);

// Parses one message. Failures are the -32700 error: text that is not JSON, or nested deeper
// than kMaxNesting.
RpcResult<json> parseMessage(std::string_view text);

// Appends the JSON text of `v` to `out`. Strings that are not valid UTF-8 are written with
// U+FFFD in place of the bad bytes rather than failing.
void appendJson(std::string& out, const json& v);

// Appends several values and raw text pieces to one string (answers are written this way).
// Same text as nlohmann's compact dump, with the same UTF-8 handling as appendJson; strings of
// plain printable ASCII (every hex quantity and hash an answer holds) are copied as they are, the
// rest go through nlohmann's serializer.
class JsonWriter {
  public:
    explicit JsonWriter(std::string& out)
        : out_(out),
          s_(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
             json::error_handler_t::replace) {}
    void value(const json& v);
    void raw(std::string_view text) { out_.append(text); }
    std::string& out() { return out_; }

  private:
    void string(const std::string& s);

    std::string& out_;
    nlohmann::detail::serializer<json> s_;
};

// Splits a byte stream into top-level JSON values without parsing them: objects and arrays by
// bracket depth (strings skipped), strings by their closing quote, anything else up to the next
// white space or opening bracket or quote (so garbage comes out as a value that fails to parse).
class JsonSplitter {
  public:
    enum class Next { Value, NeedMore, TooLarge };

    explicit JsonSplitter(size_t maxValueSize) : max_(maxValueSize) {}

    // Appends received bytes. Invalidates the views given out by next().
    void feed(std::string_view bytes);
    // The next complete value (its text in `value`, valid until the next feed), NeedMore, or
    // TooLarge when the value being read has grown past the limit (the stream is then unusable).
    Next next(std::string_view& value);
    // Bytes held that are not yet part of a returned value.
    size_t buffered() const { return buf_.size() - consumed_; }

  private:
    enum class Kind { None, Container, String, Bare };

    std::string buf_;
    size_t consumed_ = 0;  // bytes before this offset were given out or skipped
    size_t pos_ = 0;       // scanning position
    size_t max_;
    Kind kind_ = Kind::None;
    size_t start_ = 0;  // start of the value being read (kind_ != None)
    size_t depth_ = 0;
    bool inString_ = false;
    bool escape_ = false;
};

}  // namespace ethlib::rpc
