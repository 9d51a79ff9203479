/*
 * Defines the two end-of-input errors as single static objects, and the in-memory reader and
 * writer.
 */
#include "codec/io.hpp"

#include <algorithm>
#include <cstring>

namespace brivane::codec {

const Error& ErrEOF() {
    static const Error e("EOF");
    return e;
}

const Error& ErrUnexpectedEOF() {
    static const Error e("unexpected EOF");
    return e;
}

bool isEOF(const Error& e) {
    return e == ErrEOF();
}

IoResult MemoryReader::read(MutableBytesView buf) {
    // An empty read returns before the end check, so even at the end it reports no EOF.
    if (buf.empty()) return {};
    if (pos_ == data_.size()) return {0, ErrEOF()};
    size_t n = std::min(buf.size(), data_.size() - pos_);
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return {n, std::nullopt};
}

IoResult MemoryWriter::write(BytesView data) {
    // Counts every call, empty ones too, and never fails.
    ++writes_;
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return {data.size(), std::nullopt};
}

}  // namespace brivane::codec
