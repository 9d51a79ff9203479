#pragma once
// Bytes: an opaque byte string (the data of an OVIX result, the key, value and proof of a query
// answer) whose JSON and text forms are upper-case hexadecimal: the bytes 01 AB are the JSON
// string "01AB" and the text 01AB. Reading JSON accepts hexadecimal digits of either case and
// null (no bytes).

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "codec/io.hpp"
#include "common/result.hpp"

namespace brivane::codec {

// Upper-case hexadecimal digits, two per byte, no prefix.
std::string encodeHexUpper(BytesView bytes);
// Digits of either case, two per byte, no prefix.
Result<std::vector<uint8_t>> decodeHex(std::string_view text);

class Bytes {
  public:
    Bytes() = default;
    Bytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    Bytes(std::initializer_list<uint8_t> bytes) : bytes_(bytes) {}
    Bytes(BytesView bytes) : bytes_(bytes.begin(), bytes.end()) {}
    // The bytes of a text, e.g. a Protocol Buffers bytes field.
    static Bytes fromString(std::string_view s) {
        return Bytes(BytesView(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
    }

    // The JSON form: a JSON string of upper-case hexadecimal digits.
    std::string MarshalJSON() const;
    // Reads a JSON string of hexadecimal digits (or null). On failure the bytes stay unchanged
    // and the error is "parse string: ..." for JSON that is not a string, or the hexadecimal
    // decoder's error.
    Status UnmarshalJSON(std::string_view json);
    // The text form: the hexadecimal digits without quotes.
    std::string String() const { return encodeHexUpper(bytes_); }

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    BytesView view() const { return bytes_; }
    std::string_view asStringView() const {
        return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
    }
    const uint8_t* data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    auto begin() const { return bytes_.begin(); }
    auto end() const { return bytes_.end(); }

    bool operator==(const Bytes&) const = default;

  private:
    std::vector<uint8_t> bytes_;
};

}  // namespace brivane::codec
