#pragma once
// Buffered reading and writing over a Reader or Writer, so that small reads and writes (a size
// byte, a few length bytes) cost no system call each.
//
// BufferedReader fills its buffer with one read of the underlying stream when it runs empty;
// a read at least as large as the buffer goes straight to the stream. BufferedWriter collects
// writes until the buffer is full or flush() is called; bytes reach the underlying stream only
// then (a write larger than the free space fills the buffer, passes it on and carries on with the
// rest, and a write larger than an empty buffer goes straight through). Its first error sticks:
// every later write and flush returns it.
//
// Neither is safe for concurrent use; each belongs to one task.

#include <cstddef>
#include <memory>

#include "codec/io.hpp"

namespace brivane::codec {

inline constexpr size_t kDefaultBufferSize = 4096;

class BufferedReader final : public Reader {
  public:
    explicit BufferedReader(Reader& under, size_t size = kDefaultBufferSize);
    IoResult read(MutableBytesView buf) override;
    size_t buffered() const { return end_ - begin_; }

  private:
    Reader& under_;
    std::unique_ptr<uint8_t[]> buf_;
    size_t size_;
    size_t begin_ = 0;
    size_t end_ = 0;
    std::optional<Error> err_;  // the stream's error, returned once the buffer is drained
};

class BufferedWriter final : public Writer {
  public:
    explicit BufferedWriter(Writer& under, size_t size = kDefaultBufferSize);
    IoResult write(BytesView data) override;
    // Passes the buffered bytes to the underlying stream.
    Status flush();
    size_t buffered() const { return used_; }

  private:
    Writer& under_;
    std::unique_ptr<uint8_t[]> buf_;
    size_t size_;
    size_t used_ = 0;
    std::optional<Error> err_;
};

}  // namespace brivane::codec
