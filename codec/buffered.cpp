/*
 * BufferedReader serves reads from a heap buffer that it refills with one read of the wrapped
 * Reader whenever begin_ reaches end_. BufferedWriter gathers writes in its buffer and hands them
 * on through flush. Each keeps at most one stored error. The reader returns its error only after
 * the buffered bytes are used up, and the writer returns its error from every later write and
 * flush.
 */
#include "codec/buffered.hpp"

#include <algorithm>
#include <cstring>

namespace brivane::codec {

BufferedReader::BufferedReader(Reader& under, size_t size)
    : under_(under), buf_(new uint8_t[size]), size_(size) {}

IoResult BufferedReader::read(MutableBytesView buf) {
    if (buf.empty()) return {};
    // The buffer is drained, so first hand back once any error held from the last fill, then
    // refill.
    if (begin_ == end_) {
        if (err_) {
            IoResult r{0, std::move(err_)};
            err_.reset();
            return r;
        }
        if (buf.size() >= size_) return under_.read(buf);  // no point copying through the buffer
        begin_ = end_ = 0;
        IoResult r = under_.read(MutableBytesView(buf_.get(), size_));
        end_ = r.n;
        // Bytes and an error can arrive together; the error waits in err_ until these bytes are
        // consumed.
        if (r.err) err_ = std::move(r.err);
        if (end_ == 0) {
            IoResult e{0, std::move(err_)};
            err_.reset();
            return e;
        }
    }
    size_t n = std::min(buf.size(), end_ - begin_);
    std::memcpy(buf.data(), buf_.get() + begin_, n);
    begin_ += n;
    return {n, std::nullopt};
}

BufferedWriter::BufferedWriter(Writer& under, size_t size)
    : under_(under), buf_(new uint8_t[size]), size_(size) {}

IoResult BufferedWriter::write(BytesView data) {
    size_t taken = 0;
    // Loops only while the rest does not fit the free space. For example, with size 16 and used
    // 10, a 10-byte write copies 6, flushes 16 and leaves 4 for the copy below.
    while (data.size() > size_ - used_ && !err_) {
        size_t n;
        if (used_ == 0) {
            // Large write, empty buffer: straight to the stream.
            IoResult r = under_.write(data);
            n = r.n;
            if (r.err) err_ = std::move(r.err);
        } else {
            n = size_ - used_;
            std::memcpy(buf_.get() + used_, data.data(), n);
            used_ += n;
            (void)flush();
        }
        taken += n;
        data = data.subspan(n);
    }
    if (err_) return {taken, err_};
    std::memcpy(buf_.get() + used_, data.data(), data.size());
    used_ += data.size();
    return {taken + data.size(), std::nullopt};
}

Status BufferedWriter::flush() {
    if (err_) return *err_;
    if (used_ == 0) return {};
    IoResult r = under_.write(BytesView(buf_.get(), used_));
    if (r.err) {
        // Keep what the stream did not take at the front, so the count stays honest.
        if (r.n > 0 && r.n < used_) std::memmove(buf_.get(), buf_.get() + r.n, used_ - r.n);
        used_ -= std::min(r.n, used_);
        err_ = std::move(r.err);
        return *err_;
    }
    used_ = 0;
    return {};
}

}  // namespace brivane::codec
