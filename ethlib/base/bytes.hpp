#pragma once
// Byte strings and fixed-size byte values of the Ethereum library.
//
// `Bytes` owns a byte string, `BytesView` borrows one. `FixedBytes<N>` is an N-byte value; `Hash`
// (32 bytes) and `Address` (20 bytes) are distinct types built on it so that one cannot be passed
// where the other is meant. All are plain values, safe to copy between threads.

#include <array>
#include <cassert>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/hex.hpp"
#include "common/result.hpp"
#include "log/value.hpp"

namespace ethlib {

using brivane::Error;
using brivane::Result;
using brivane::Status;

using Bytes = std::vector<uint8_t>;
using BytesView = std::span<const uint8_t>;

// Hex text of bytes (lower-case); defined in hex.cpp.
std::string toHex(BytesView b, bool prefix = true);
// Decodes hex text of exactly `n` bytes into `out` (optional 0x prefix).
Status fromHexInto(std::string_view s, uint8_t* out, size_t n);

template <size_t N>
struct FixedBytes {
    std::array<uint8_t, N> bytes{};

    static constexpr size_t kSize = N;

    constexpr uint8_t* data() { return bytes.data(); }
    constexpr const uint8_t* data() const { return bytes.data(); }
    static constexpr size_t size() { return N; }
    constexpr uint8_t* begin() { return bytes.data(); }
    constexpr uint8_t* end() { return bytes.data() + N; }
    constexpr const uint8_t* begin() const { return bytes.data(); }
    constexpr const uint8_t* end() const { return bytes.data() + N; }
    constexpr uint8_t& operator[](size_t i) { return bytes[i]; }
    constexpr const uint8_t& operator[](size_t i) const { return bytes[i]; }
    BytesView view() const { return BytesView(bytes.data(), N); }

    bool isZero() const {
        for (uint8_t b : bytes)
            if (b != 0) return false;
        return true;
    }

    bool operator==(const FixedBytes&) const = default;
    auto operator<=>(const FixedBytes&) const = default;

    // `b` must hold exactly N bytes (a broken invariant otherwise).
    static FixedBytes fromView(BytesView b) {
        assert(b.size() == N);
        FixedBytes r;
        if (b.size() == N) std::memcpy(r.bytes.data(), b.data(), N);
        return r;
    }
    // Hex text of exactly N bytes, with or without 0x.
    static Result<FixedBytes> fromHex(std::string_view s) {
        FixedBytes r;
        if (Status st = fromHexInto(s, r.bytes.data(), N); !st) return st.error();
        return r;
    }
    // 0x-prefixed lower-case hex.
    std::string hex() const { return toHex(view(), true); }
};

// A 32-byte hash (Keccak-256 output, trie roots, block hashes, storage keys).
struct Hash : FixedBytes<32> {
    constexpr Hash() = default;
    constexpr explicit Hash(const FixedBytes<32>& b) : FixedBytes<32>(b) {}

    bool operator==(const Hash&) const = default;
    auto operator<=>(const Hash&) const = default;

    static Hash fromView(BytesView b) { return Hash(FixedBytes<32>::fromView(b)); }
    static Result<Hash> fromHex(std::string_view s) {
        auto r = FixedBytes<32>::fromHex(s);
        if (!r) return r.error();
        return Hash(*r);
    }
    // Short terminal form: first three bytes, "…", last three bytes.
    brivane::log::Value logValue() const;
};

// A 20-byte account address.
struct Address : FixedBytes<20> {
    constexpr Address() = default;
    constexpr explicit Address(const FixedBytes<20>& b) : FixedBytes<20>(b) {}

    bool operator==(const Address&) const = default;
    auto operator<=>(const Address&) const = default;

    static Address fromView(BytesView b) { return Address(FixedBytes<20>::fromView(b)); }
    static Result<Address> fromHex(std::string_view s) {
        auto r = FixedBytes<20>::fromHex(s);
        if (!r) return r.error();
        return Address(*r);
    }
    // Full 0x hex.
    brivane::log::Value logValue() const;
};

static_assert(std::is_trivially_copyable_v<Hash> && sizeof(Hash) == 32);
static_assert(std::is_trivially_copyable_v<Address> && sizeof(Address) == 20);

// A hash written as 64 lower-case hex digits, decoded at compile time (for constants).
consteval Hash hashLiteral(const char (&hex)[65]) {
    Hash h;
    if (brivane::hex::decodeTo(std::string_view(hex, 64), h.bytes.data()) !=
        brivane::hex::Fault::None)
        throw "hashLiteral: not a hex digit";  // a compile error in a consteval call
    return h;
}

// 0x hex (test output, diagnostics).
std::ostream& operator<<(std::ostream& os, const Hash& h);
std::ostream& operator<<(std::ostream& os, const Address& a);

// The bytes of a text, as is.
inline Bytes toBytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

inline void append(Bytes& out, BytesView b) {
    out.insert(out.end(), b.begin(), b.end());
}

// Concatenation of any number of byte views.
template <class... V>
Bytes concat(const V&... parts) {
    Bytes out;
    out.reserve((BytesView(parts).size() + ... + 0));
    (append(out, BytesView(parts)), ...);
    return out;
}

namespace detail {
// Mixes all bytes of a fixed value; cheap and good enough for hash tables of hashes and addresses
// (including the small hand-made ones of tests, which are mostly zero bytes).
template <size_t N>
inline size_t hashFixed(const FixedBytes<N>& b) {
    uint64_t h = 0x9e3779b97f4a7c15ull;
    size_t i = 0;
    for (; i + 8 <= N; i += 8) {
        uint64_t w;
        std::memcpy(&w, b.data() + i, 8);
        h = (h ^ w) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    for (; i < N; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
    return static_cast<size_t>(h ^ (h >> 29));
}
}  // namespace detail

}  // namespace ethlib

template <>
struct std::hash<ethlib::Hash> {
    size_t operator()(const ethlib::Hash& h) const noexcept { return ethlib::detail::hashFixed(h); }
};
template <>
struct std::hash<ethlib::Address> {
    size_t operator()(const ethlib::Address& a) const noexcept {
        return ethlib::detail::hashFixed(a);
    }
};
