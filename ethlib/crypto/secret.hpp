#pragma once
// Bytes that hold a secret (a private key, a derived key, a plaintext under decryption). The
// memory is wiped with a write the compiler may not remove when the value is destroyed, cleared
// or reassigned, so a secret does not linger in freed heap blocks. Copying is allowed (each copy
// wipes itself) but moves are preferred.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "ethlib/base/bytes.hpp"

namespace ethlib::crypto {

// Overwrites `n` bytes at `p` with zeros in a way the optimiser keeps.
void cleanse(void* p, size_t n);

class SecretBytes {
  public:
    SecretBytes() = default;
    explicit SecretBytes(size_t n) : bytes_(n) {}
    SecretBytes(const uint8_t* p, size_t n) : bytes_(p, p + n) {}
    SecretBytes(const SecretBytes& o) : bytes_(o.bytes_) {}
    SecretBytes(SecretBytes&& o) noexcept : bytes_(std::move(o.bytes_)) {}
    SecretBytes& operator=(const SecretBytes& o) {
        if (this != &o) {
            clear();
            bytes_ = o.bytes_;
        }
        return *this;
    }
    SecretBytes& operator=(SecretBytes&& o) noexcept {
        if (this != &o) {
            clear();
            bytes_ = std::move(o.bytes_);
        }
        return *this;
    }
    ~SecretBytes() { clear(); }

    void clear() {
        if (!bytes_.empty()) cleanse(bytes_.data(), bytes_.size());
        bytes_.clear();
    }

    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    uint8_t& operator[](size_t i) { return bytes_[i]; }
    const uint8_t& operator[](size_t i) const { return bytes_[i]; }
    BytesView view() const { return BytesView(bytes_.data(), bytes_.size()); }
    BytesView view(size_t offset, size_t n) const { return view().subspan(offset, n); }

  private:
    std::vector<uint8_t> bytes_;
};

}  // namespace ethlib::crypto
