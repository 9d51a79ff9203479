#pragma once
// The binary codec's primitives: signed variable-length integers and length-prefixed byte
// strings, written to a Writer and read from a Reader.
//
// Varint: one size byte s (0 to 8; s + 0xF0 for a negative value) and then the magnitude as an
// unsigned big-endian number in exactly s bytes, the fewest that hold it. 0 is 00, 300 is
// 02 01 2C, -1 is F1 01. A byte string is a varint byte count followed by the bytes.
//
// Every primitive works against a State owned by the caller: a running byte count, to which it
// adds the bytes it moved, and an error slot holding the first error met. A primitive finding the
// slot full does nothing and returns a zero value, so a chain of calls is checked once at the end.
// No primitive throws.

#include <cstdint>
#include <optional>
#include <vector>

#include "codec/io.hpp"
#include "common/result.hpp"

namespace brivane::codec {

struct State {
    int64_t n = 0;             // bytes written or read so far
    std::optional<Error> err;  // the first error

    bool ok() const { return !err.has_value(); }
    void fail(const Error& e) {
        if (!err) err = e;
    }
};

const Error& ErrBinaryReadInvalidLength();  // "Error: binary read invalid length"
const Error& ErrBinaryReadOverflow();       // "Error: binary read overflow"
const Error& ErrVarintOverflow();           // "Varint overflow"
const Error& ErrVarintNegativeZero();       // "Varint does not allow negative zero"
// A declared length that memory cannot hold.
const Error& ErrBinaryReadAllocation();  // "Error: binary read cannot allocate the length"

// The longest varint: the size byte and eight magnitude bytes.
inline constexpr int kMaxVarintSize = 9;

void WriteTo(Writer& w, BytesView bytes, State& s);
void ReadFull(Reader& r, MutableBytesView buf, State& s);

void WriteByte(Writer& w, uint8_t b, State& s);
inline void WriteUint8(Writer& w, uint8_t b, State& s) {
    WriteByte(w, b, s);
}
uint8_t ReadByte(Reader& r, State& s);
inline uint8_t ReadUint8(Reader& r, State& s) {
    return ReadByte(r, s);
}

void WriteVarint(Writer& w, int64_t v, State& s);
int64_t ReadVarint(Reader& r, State& s);

// Encodes v into out (at least kMaxVarintSize bytes) and returns the number of bytes used.
int PutVarint(uint8_t* out, int64_t v);

void WriteByteSlice(Writer& w, BytesView bytes, State& s);
// Reads a length-prefixed byte string. limit 0 means no limit; otherwise a string is refused
// with ErrBinaryReadOverflow() when limit < max(length, s.n + length), s.n already counting the
// length prefix.
std::vector<uint8_t> ReadByteSlice(Reader& r, int64_t limit, State& s);
// The same, reading into out (resized to the length, its storage reused).
void ReadByteSliceInto(Reader& r, int64_t limit, std::vector<uint8_t>& out, State& s);

}  // namespace brivane::codec
