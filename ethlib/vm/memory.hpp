#pragma once
// The byte-addressed memory of one frame. Its size is always a multiple of 32 bytes; growth
// zero-fills. Charging for the growth is the caller's job (see memoryCost in
// instruction_tables.hpp). The buffer keeps its capacity across clear(), so a frame slot reused by
// the interpreter does not allocate again.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace ethlib::vm {

class Memory {
  public:
    static constexpr size_t kInitialCapacity = 4 * 1024;

    Memory() { reallocate(kInitialCapacity); }
    ~Memory() { std::free(data_); }
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }

    // Grows to newSize bytes (a multiple of 32, larger than size()), zero-filling the new part.
    void grow(size_t newSize) {
        if (newSize > capacity_) reallocate(newSize > 2 * capacity_ ? newSize : 2 * capacity_);
        std::memset(data_ + size_, 0, newSize - size_);
        size_ = newSize;
    }

    // Empties the memory; when the buffer grew past keepCapacity it goes back to the initial size.
    void clear(size_t keepCapacity) {
        size_ = 0;
        if (capacity_ > keepCapacity) reallocate(kInitialCapacity);
    }

  private:
    void reallocate(size_t capacity) {
        void* p = std::realloc(data_, capacity);
        if (p == nullptr) throw std::bad_alloc();
        data_ = static_cast<uint8_t*>(p);
        capacity_ = capacity;
    }

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

}  // namespace ethlib::vm
