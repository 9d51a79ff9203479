/*
 * Implements WriteBatch's storage. Each operation appends its key bytes and then its value bytes
 * to data_, and adds an index record with the offset and both lengths, which operator[] later
 * turns back into views. append, clear and clearAndTrim all work through this pair of buffers.
 */
#include "ethlib/kv/write_batch.hpp"

#include <cassert>
#include <limits>

namespace ethlib::db {

void WriteBatch::add(Op op, BytesView key, BytesView value) {
    // Precondition: each length fits in 32 bits, the width of the record's fields. It is checked
    // only in debug builds.
    assert(key.size() <= std::numeric_limits<uint32_t>::max());
    assert(value.size() <= std::numeric_limits<uint32_t>::max());
    index_.push_back(Rec{data_.size(), static_cast<uint32_t>(key.size()),
                         static_cast<uint32_t>(value.size()), op});
    data_.insert(data_.end(), key.begin(), key.end());
    data_.insert(data_.end(), value.begin(), value.end());
}

void WriteBatch::put(BytesView key, BytesView value) {
    add(Op::Put, key, value);
}

void WriteBatch::del(BytesView key) {
    add(Op::Delete, key, {});
}

void WriteBatch::append(const WriteBatch& other) {
    // Adding to the batch while iterating it would grow data_ under the views being read, so a
    // copy is appended instead.
    if (&other == this) {
        WriteBatch copy = other;
        append(copy);
        return;
    }
    // Reserves the other batch's bytes at once so data_ grows at most once; index_ still grows
    // entry by entry.
    data_.reserve(data_.size() + other.data_.size());
    other.forEach([&](const Entry& e) { add(e.op, e.key, e.value); });
}

void WriteBatch::clear() {
    data_.clear();
    index_.clear();
}

void WriteBatch::clearAndTrim(size_t keepBytes) {
    // Compares capacity rather than size, so a batch that was once large gives its memory back
    // even if its last use was small.
    if (data_.capacity() > keepBytes) {
        Bytes().swap(data_);
        std::vector<Rec>().swap(index_);
    }
    clear();
}

}  // namespace ethlib::db
