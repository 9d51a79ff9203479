#pragma once
// Byte streams as the binary codec and the OVIX framing see them: an abstract reader and writer,
// the two end-of-input conditions, and in-memory streams for tests and buffers.
//
// A read returns some bytes or an error (possibly both: bytes first, the error stays for the next
// call). The end of the input is the error ErrEOF() ("EOF"); a read that needed more bytes than
// the input had left is ErrUnexpectedEOF() ("unexpected EOF"). A write either takes all bytes or
// reports an error together with how many it took.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace brivane::codec {

using BytesView = std::span<const uint8_t>;
using MutableBytesView = std::span<uint8_t>;

// How many bytes a read or write moved, and the error that stopped it, if any.
struct IoResult {
    size_t n = 0;
    std::optional<Error> err;
};

// The plain end of the input: no byte at all was available for the read.
const Error& ErrEOF();
// The input ended part way through a read that needed more.
const Error& ErrUnexpectedEOF();
bool isEOF(const Error& e);

class Reader {
  public:
    virtual ~Reader() = default;
    // Reads at most buf.size() bytes into buf. Returns n > 0, or an error (ErrEOF() at the end of
    // the input); n may be > 0 together with an error. Never returns n == 0 without an error
    // when buf is not empty.
    virtual IoResult read(MutableBytesView buf) = 0;
};

class Writer {
  public:
    virtual ~Writer() = default;
    // Writes all of data, or fails with an error and the count of bytes taken before it.
    virtual IoResult write(BytesView data) = 0;
};

// Reads from a byte view that the caller keeps alive.
class MemoryReader final : public Reader {
  public:
    explicit MemoryReader(BytesView data) : data_(data) {}
    IoResult read(MutableBytesView buf) override;
    size_t remaining() const { return data_.size() - pos_; }

  private:
    BytesView data_;
    size_t pos_ = 0;
};

// Appends to a byte vector; counts the writes it received.
class MemoryWriter final : public Writer {
  public:
    IoResult write(BytesView data) override;
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    size_t writes() const { return writes_; }
    void clear() {
        bytes_.clear();
        writes_ = 0;
    }

  private:
    std::vector<uint8_t> bytes_;
    size_t writes_ = 0;
};

}  // namespace brivane::codec
