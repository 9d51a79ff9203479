#pragma once
// WriteBatch: an ordered list of puts and deletes that a KeyValueStore applies all at once.
//
// Keys and values are copied into one growing buffer, so adding an operation allocates only when
// that buffer (or the small index beside it) grows; a batch reused after clear() keeps its memory.
// Not thread-safe: one owner fills it, then hands it to KeyValueStore::write.

#include <cstdint>
#include <vector>

#include "ethlib/base/bytes.hpp"

namespace ethlib::db {

class WriteBatch {
  public:
    enum class Op : uint8_t { Put, Delete };

    // One operation. The views point into the batch and stay valid until the next change to it.
    struct Entry {
        Op op;
        BytesView key;
        BytesView value;  // empty for Delete
    };

    void put(BytesView key, BytesView value);
    void del(BytesView key);
    // Appends every operation of `other`, in its order.
    void append(const WriteBatch& other);

    size_t count() const { return index_.size(); }
    bool empty() const { return index_.empty(); }
    // Bytes of keys and values held; callers use it to flush large batches early.
    size_t byteSize() const { return data_.size(); }
    void clear();
    // clear(), and gives the memory back when it grew past `keepBytes` of keys and values: for a
    // batch kept to be reused.
    void clearAndTrim(size_t keepBytes = kKeepReusedBytes);
    // What a batch that a writer reuses (a block's commit is a few MiB) keeps between its uses.
    static constexpr size_t kKeepReusedBytes = 64u << 20;

    Entry operator[](size_t i) const {
        const Rec& r = index_[i];
        const uint8_t* p = data_.data() + r.offset;
        return Entry{r.op, BytesView(p, r.keyLen), BytesView(p + r.keyLen, r.valueLen)};
    }

    // Calls f(const Entry&) for every operation in the order they were added.
    template <class F>
    void forEach(F&& f) const {
        for (size_t i = 0; i < index_.size(); ++i) f((*this)[i]);
    }

  private:
    struct Rec {
        size_t offset;
        uint32_t keyLen;
        uint32_t valueLen;
        Op op;
    };
    void add(Op op, BytesView key, BytesView value);

    Bytes data_;
    std::vector<Rec> index_;
};

}  // namespace ethlib::db
