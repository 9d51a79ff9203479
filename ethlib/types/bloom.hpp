#pragma once
// The 2048-bit log bloom filter of receipts and headers (Yellow Paper, M3:2048). Each added item
// sets three bits taken from its Keccak-256 hash: for i in 0, 2, 4 the low 11 bits of the
// big-endian pair (h[i], h[i+1]) name a bit, counted from the last byte of the filter.

#include <span>

#include "ethlib/base/bytes.hpp"

namespace ethlib::types {

struct Log;

struct Bloom : FixedBytes<256> {
    constexpr Bloom() = default;
    constexpr explicit Bloom(const FixedBytes<256>& b) : FixedBytes<256>(b) {}

    bool operator==(const Bloom&) const = default;

    static Bloom fromView(BytesView b) { return Bloom(FixedBytes<256>::fromView(b)); }

    // Adds an item (an address or a topic).
    void add(BytesView item);
    // Adds an item of which the Keccak-256 hash is already known.
    void addHash(const Hash& itemHash);
    // True when every bit the item would set is set: the item may have been added.
    bool mayContain(BytesView item) const;

    Bloom& operator|=(const Bloom& o) {
        for (size_t i = 0; i < size(); ++i) bytes[i] |= o.bytes[i];
        return *this;
    }
    // True when every bit of `o` is set here.
    bool containsAll(const Bloom& o) const {
        for (size_t i = 0; i < size(); ++i)
            if ((bytes[i] & o.bytes[i]) != o.bytes[i]) return false;
        return true;
    }
};

// The bloom of a list of logs: every log's address and topics.
Bloom logsBloom(std::span<const Log> logs);

}  // namespace ethlib::types
