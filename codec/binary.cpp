/*
 * Implements the codec primitives on a Writer and a Reader. WriteTo and ReadFull are the only
 * calls that touch a stream, and the byte, varint and byte-string functions are built on them.
 * Each therefore skips its work once State holds an error, and each adds the bytes it moved to
 * State's count. The error values are function-local statics, made once and returned by reference.
 */
#include "codec/binary.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace brivane::codec {

const Error& ErrBinaryReadInvalidLength() {
    static const Error e("Error: binary read invalid length");
    return e;
}
const Error& ErrBinaryReadOverflow() {
    static const Error e("Error: binary read overflow");
    return e;
}
const Error& ErrVarintOverflow() {
    static const Error e("Varint overflow");
    return e;
}
const Error& ErrVarintNegativeZero() {
    static const Error e("Varint does not allow negative zero");
    return e;
}
const Error& ErrBinaryReadAllocation() {
    static const Error e("Error: binary read cannot allocate the length");
    return e;
}

void WriteTo(Writer& w, BytesView bytes, State& s) {
    if (!s.ok()) return;
    // Even an empty view is passed to the writer, once.
    IoResult r = w.write(bytes);
    // Bytes the writer accepted are counted even when it also reports an error.
    s.n += static_cast<int64_t>(r.n);
    if (r.err) s.err = std::move(r.err);
}

void ReadFull(Reader& r, MutableBytesView buf, State& s) {
    if (!s.ok()) return;
    size_t got = 0;
    while (got < buf.size()) {
        IoResult res = r.read(buf.subspan(got));
        got += res.n;
        if (res.err) {
            if (got >= buf.size()) break;  // filled anyway; the error is for the next read
            // An end of input after some bytes arrived becomes ErrUnexpectedEOF. At the very start
            // the reader's own EOF error is kept, so a read that gets nothing reports EOF.
            if (isEOF(*res.err) && got > 0) {
                s.err = ErrUnexpectedEOF();
            } else {
                s.err = std::move(res.err);
            }
            break;
        }
    }
    // Partial bytes are counted too, so after a failure s.n shows how far the read got.
    s.n += static_cast<int64_t>(got);
}

void WriteByte(Writer& w, uint8_t b, State& s) {
    WriteTo(w, BytesView(&b, 1), s);
}

uint8_t ReadByte(Reader& r, State& s) {
    uint8_t b = 0;
    ReadFull(r, MutableBytesView(&b, 1), s);
    // Returns 0 when the read failed, including when State already held an error before the call.
    return s.ok() ? b : 0;
}

namespace {

// The number of bytes that hold the magnitude m: 0 for 0, else its big-endian length without
// leading zero bytes.
int sizeClass(uint64_t m) {
    int s = 0;
    while (m != 0) {
        ++s;
        m >>= 8;
    }
    return s;
}

}  // namespace

int PutVarint(uint8_t* out, int64_t v) {
    bool negative = v < 0;
    // -2^63 has no positive int64; its magnitude is the unsigned 2^63.
    uint64_t m = negative ? uint64_t(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    int size = sizeClass(m);
    // 300 has the magnitude 0x012C, which takes two bytes, so its size byte is 02; -300 gets 0xF0
    // + 2 = F2. Zero has size 0 and no magnitude bytes.
    out[0] = static_cast<uint8_t>(negative ? 0xF0 + size : size);
    // Most significant byte first: for 300, i = 0 writes 0x01 and i = 1 writes 0x2C.
    for (int i = 0; i < size; ++i) out[1 + i] = static_cast<uint8_t>(m >> (8 * (size - 1 - i)));
    return 1 + size;
}

void WriteVarint(Writer& w, int64_t v, State& s) {
    uint8_t buf[kMaxVarintSize];
    int len = PutVarint(buf, v);
    // The size byte and the magnitude are written separately. If the first write fails, WriteTo
    // skips the second.
    WriteByte(w, buf[0], s);
    if (len > 1) WriteTo(w, BytesView(buf + 1, len - 1), s);
}

int64_t ReadVarint(Reader& r, State& s) {
    uint8_t b = ReadByte(r, s);
    if (!s.ok()) return 0;
    // A high nibble of F marks a negative value; any other byte is the size itself. So 09 to EF,
    // and F9 to FF, name more than eight bytes and fail before any magnitude byte is read.
    bool negative = (b >> 4) == 0x0F;
    int size = negative ? (b & 0x0F) : b;
    if (size > 8) {
        s.fail(ErrVarintOverflow());
        return 0;
    }
    // Size 0 is zero. With the negative mark, as the byte F0, it is refused.
    if (size == 0) {
        if (negative) s.fail(ErrVarintNegativeZero());
        return 0;
    }
    uint8_t buf[8] = {};
    // The magnitude is placed at the low end of an eight-byte buffer, so a form wider than needed,
    // such as 02 00 05, is accepted and reads as 5.
    ReadFull(r, MutableBytesView(buf + 8 - size, size), s);
    if (!s.ok()) return 0;
    uint64_t u = 0;
    for (uint8_t x : buf) u = (u << 8) | x;
    // Read as two's complement: an eight-byte magnitude with its top bit set is negative.
    int64_t value = static_cast<int64_t>(u);
    // Negating in unsigned arithmetic avoids overflow. F8 80 00… gives u = 2^63, which casts back
    // to the minimum int64, and F8 followed by eight FF bytes reads as 1.
    return negative ? static_cast<int64_t>(uint64_t(0) - u) : value;
}

void WriteByteSlice(Writer& w, BytesView bytes, State& s) {
    // The count's varint comes first, then the bytes, so an empty string is the single byte 00.
    WriteVarint(w, static_cast<int64_t>(bytes.size()), s);
    WriteTo(w, bytes, s);
}

void ReadByteSliceInto(Reader& r, int64_t limit, std::vector<uint8_t>& out, State& s) {
    out.clear();
    int64_t length = ReadVarint(r, s);
    if (!s.ok()) return;
    // A negative count such as F1 05 is refused before any content is read.
    if (length < 0) {
        s.fail(ErrBinaryReadInvalidLength());
        return;
    }
    if (limit != 0) {
        // s.n + length in 128 bits: a length near 2^63 must not wrap round.
        __int128 consumed = static_cast<__int128>(s.n) + length;
        // Example: the prefix 01 0A announces ten bytes, and after the prefix s.n is 2, so 12 is
        // needed. A limit of 12 passes, while 11, 10 and 1 fail and leave the content unread.
        if (static_cast<__int128>(limit) < std::max<__int128>(length, consumed)) {
            s.fail(ErrBinaryReadOverflow());
            return;
        }
    }
    // The resize comes before the read, so a length memory cannot hold is reported as
    // ErrBinaryReadAllocation rather than thrown.
    try {
        out.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        s.fail(ErrBinaryReadAllocation());
        return;
    } catch (const std::length_error&) {
        s.fail(ErrBinaryReadAllocation());
        return;
    }
    // On a short read, out keeps its full length with the missing tail still zero-filled, and s.n
    // counts only the bytes that arrived.
    ReadFull(r, MutableBytesView(out.data(), out.size()), s);
}

std::vector<uint8_t> ReadByteSlice(Reader& r, int64_t limit, State& s) {
    std::vector<uint8_t> out;
    ReadByteSliceInto(r, limit, out, s);
    return out;
}

}  // namespace brivane::codec
