/*
 * Implements the bloom filter: an item is hashed once with Keccak-256 and three two-byte pairs of
 * the hash pick the bits to set or test. logsBloom folds every log's address and topics into one
 * filter.
 */
#include "ethlib/types/bloom.hpp"

#include "ethlib/base/keccak.hpp"
#include "ethlib/types/log.hpp"

namespace ethlib::types {

namespace {

struct BitPos {
    size_t byte;
    uint8_t mask;
};

// Example: the pair 0x00, 0x0A gives bit 10, so byte 255 - 1 = 254 with mask 1 << 2 = 0x04. The
// pair 0x07, 0xFF gives bit 2047, so byte 0 with mask 0x80.
inline BitPos bitOf(const uint8_t* h, int i) {
    unsigned bit = ((unsigned(h[i]) << 8) | h[i + 1]) & 2047u;
    return BitPos{255 - bit / 8, static_cast<uint8_t>(1u << (bit % 8))};
}

}  // namespace

void Bloom::addHash(const Hash& h) {
    for (int i = 0; i < 6; i += 2) {
        BitPos p = bitOf(h.data(), i);
        bytes[p.byte] |= p.mask;
    }
}

void Bloom::add(BytesView item) {
    addHash(keccak256(item));
}

bool Bloom::mayContain(BytesView item) const {
    Hash h = keccak256(item);
    for (int i = 0; i < 6; i += 2) {
        BitPos p = bitOf(h.data(), i);
        if ((bytes[p.byte] & p.mask) == 0) return false;
    }
    return true;
}

Bloom logsBloom(std::span<const Log> logs) {
    Bloom b;
    for (const Log& log : logs) {
        b.add(log.address.view());
        for (const Hash& t : log.topics) b.add(t.view());
    }
    return b;
}

}  // namespace ethlib::types
