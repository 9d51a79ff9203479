#pragma once
// uint256: the 256-bit unsigned integer of the EVM and of amounts.
//
// Four 64-bit limbs, least significant first; a trivially copyable value type. Arithmetic wraps
// modulo 2^256. Division and modulo by zero yield 0 (the EVM's rule). Signed operations (sdiv,
// smod, slt, sgt, sar, signextend) read the value as two's complement.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ethlib/base/bytes.hpp"

namespace ethlib {

struct uint256;
struct DivResult;
constexpr DivResult udivrem(const uint256& u, const uint256& v) noexcept;

struct uint256 {
    uint64_t w[4];

    constexpr uint256() noexcept : w{0, 0, 0, 0} {}
    constexpr uint256(uint64_t v) noexcept : w{v, 0, 0, 0} {}
    constexpr uint256(uint64_t w0, uint64_t w1, uint64_t w2, uint64_t w3) noexcept
        : w{w0, w1, w2, w3} {}

    constexpr uint64_t low64() const { return w[0]; }
    constexpr bool fitsUint64() const { return (w[1] | w[2] | w[3]) == 0; }
    constexpr explicit operator bool() const { return (w[0] | w[1] | w[2] | w[3]) != 0; }

    // Big-endian 32-byte load and store (EVM words).
    static uint256 fromBigEndian(const uint8_t* p32) {
        uint256 r;
        for (int i = 0; i < 4; ++i) r.w[3 - i] = load64be(p32 + 8 * i);
        return r;
    }
    void toBigEndian(uint8_t* p32) const {
        for (int i = 0; i < 4; ++i) store64be(p32 + 8 * i, w[3 - i]);
    }
    // Up to 32 big-endian bytes, left-padded with zeros.
    static uint256 fromBytes(BytesView b);
    // Big-endian without leading zeros; empty for 0 (the RLP integer form).
    Bytes toMinimalBytes() const;

    static uint256 fromHash(const Hash& h) { return fromBigEndian(h.data()); }
    Hash toHash() const {
        Hash h;
        toBigEndian(h.data());
        return h;
    }

    // Decimal text.
    std::string toString() const;
    // "0x" + minimal lower-case hex; "0x0" for 0.
    std::string toHex() const;
    // Decimal, or hex with a 0x prefix. Errors on an empty text, a bad digit or overflow.
    static Result<uint256> fromString(std::string_view s);

    brivane::log::Value logValue() const { return brivane::log::Value::terminal(toString()); }

    constexpr uint256& operator+=(const uint256& o) noexcept;
    constexpr uint256& operator-=(const uint256& o) noexcept;
    constexpr uint256& operator*=(const uint256& o) noexcept;
    constexpr uint256& operator/=(const uint256& o) noexcept;
    constexpr uint256& operator%=(const uint256& o) noexcept;
    constexpr uint256& operator&=(const uint256& o) noexcept;
    constexpr uint256& operator|=(const uint256& o) noexcept;
    constexpr uint256& operator^=(const uint256& o) noexcept;
    constexpr uint256& operator<<=(uint64_t s) noexcept;
    constexpr uint256& operator>>=(uint64_t s) noexcept;
    constexpr uint256& operator++() noexcept;
    constexpr uint256& operator--() noexcept;

    static uint64_t load64be(const uint8_t* p) {
        uint64_t v;
        __builtin_memcpy(&v, p, 8);
        return __builtin_bswap64(v);
    }
    static void store64be(uint8_t* p, uint64_t v) {
        v = __builtin_bswap64(v);
        __builtin_memcpy(p, &v, 8);
    }
};

static_assert(std::is_trivially_copyable_v<uint256> && sizeof(uint256) == 32);

struct DivResult {
    uint256 quot;
    uint256 rem;
};

namespace detail {
using u128 = unsigned __int128;

constexpr uint64_t addc(uint64_t a, uint64_t b, uint64_t& carry) {
    u128 s = static_cast<u128>(a) + b + carry;
    carry = static_cast<uint64_t>(s >> 64);
    return static_cast<uint64_t>(s);
}
constexpr uint64_t subb(uint64_t a, uint64_t b, uint64_t& borrow) {
    u128 d = static_cast<u128>(a) - b - borrow;
    borrow = static_cast<uint64_t>(d >> 64) & 1;
    return static_cast<uint64_t>(d);
}
constexpr int clz64(uint64_t x) {
    return x == 0 ? 64 : __builtin_clzll(x);
}

// (hi:lo) / d for hi < d (the quotient fits 64 bits): the hardware's 128/64 division at run time.
constexpr uint64_t div128by64(uint64_t hi, uint64_t lo, uint64_t d, uint64_t& rem) {
#if defined(__x86_64__)
    if (!std::is_constant_evaluated()) {
        uint64_t q, r;
        __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d));
        rem = r;
        return q;
    }
#endif
    const u128 n = (static_cast<u128>(hi) << 64) | lo;
    rem = static_cast<uint64_t>(n % d);
    return static_cast<uint64_t>(n / d);
}

// Reciprocal of a normalised divisor d (top bit set): floor((2^128 - 1) / d) - 2^64.
constexpr uint64_t reciprocal2by1(uint64_t d) {
    uint64_t r = 0;
    return div128by64(~d, ~uint64_t{0}, d, r);
}

// Reciprocal of a normalised two-limb divisor (d1:d0): floor((2^192 - 1) / (d1:d0)) - 2^64
// (Möller and Granlund, "Improved division by invariant integers", algorithm 6).
constexpr uint64_t reciprocal3by2(uint64_t d1, uint64_t d0) {
    uint64_t v = reciprocal2by1(d1);
    uint64_t p = d1 * v;
    p += d0;
    if (p < d0) {
        --v;
        if (p >= d1) {
            --v;
            p -= d1;
        }
        p -= d1;
    }
    const u128 t = static_cast<u128>(v) * d0;
    const uint64_t thi = static_cast<uint64_t>(t >> 64), tlo = static_cast<uint64_t>(t);
    p += thi;
    if (p < thi) {
        --v;
        if (p >= d1 && (p > d1 || tlo >= d0)) --v;
    }
    return v;
}

// (u1:u0) / d for a normalised d with u1 < d, given v = reciprocal2by1(d) (algorithm 4 of the
// same paper).
constexpr uint64_t udivrem2by1(uint64_t u1, uint64_t u0, uint64_t d, uint64_t v, uint64_t& rem) {
    u128 q = static_cast<u128>(v) * u1;
    q += (static_cast<u128>(u1) << 64) | u0;
    uint64_t q1 = static_cast<uint64_t>(q >> 64) + 1;
    const uint64_t q0 = static_cast<uint64_t>(q);
    uint64_t r = u0 - q1 * d;
    if (r > q0) {
        --q1;
        r += d;
    }
    if (r >= d) [[unlikely]] {
        ++q1;
        r -= d;
    }
    rem = r;
    return q1;
}

// (u2:u1:u0) / (d1:d0) for a normalised divisor with (u2:u1) < (d1:d0), given
// v = reciprocal3by2(d1, d0) (algorithm 5 of the same paper). The remainder has two limbs.
constexpr uint64_t udivrem3by2(uint64_t u2, uint64_t u1, uint64_t u0, uint64_t d1, uint64_t d0,
                               uint64_t v, u128& rem) {
    u128 q = static_cast<u128>(v) * u2;
    q += (static_cast<u128>(u2) << 64) | u1;
    uint64_t q1 = static_cast<uint64_t>(q >> 64);
    const uint64_t q0 = static_cast<uint64_t>(q);
    const uint64_t r1 = u1 - q1 * d1;
    const u128 d = (static_cast<u128>(d1) << 64) | d0;
    u128 r = ((static_cast<u128>(r1) << 64) | u0) - static_cast<u128>(d0) * q1 - d;
    ++q1;
    if (static_cast<uint64_t>(r >> 64) >= q0) {
        --q1;
        r += d;
    }
    if (r >= d) [[unlikely]] {
        ++q1;
        r -= d;
    }
    rem = r;
    return q1;
}

// x[0..n) -= y[0..n) * m; returns the limb to subtract from x[n].
constexpr uint64_t subMul(uint64_t* x, const uint64_t* y, int n, uint64_t m) {
    uint64_t borrow = 0;
    for (int i = 0; i < n; ++i) {
        const u128 p = static_cast<u128>(y[i]) * m + borrow;
        const uint64_t lo = static_cast<uint64_t>(p);
        uint64_t hi = static_cast<uint64_t>(p >> 64);
        const uint64_t s = x[i] - lo;
        hi += s > x[i];
        x[i] = s;
        borrow = hi;
    }
    return borrow;
}

// x[0..n) += y[0..n); returns the carry.
constexpr uint64_t addTo(uint64_t* x, const uint64_t* y, int n) {
    uint64_t c = 0;
    for (int i = 0; i < n; ++i) x[i] = addc(x[i], y[i], c);
    return c;
}

constexpr int significantLimbs(const uint64_t* x, int n) {
    while (n > 0 && x[n - 1] == 0) --n;
    return n;
}

// Divides u (M limbs, of which the low `m` are significant) by the 4-limb v (of which the low
// `n` are significant, 1 <= n <= m); writes m-n+1 quotient limbs to q (if not null) and the
// 4-limb remainder to r. Knuth's algorithm D on the normalised operands, with quotient digits
// from 3-by-2 divisions by the divisor's top two limbs (rarely one too large, then corrected by
// one add-back). Fixed-size copies keep the normalisation free of loops and library calls.
template <int M>
constexpr void udivremLimbs(const uint64_t* u, int m, const uint64_t* v, int n, uint64_t* q,
                            uint64_t* r) {
    if (n == 1 && m <= 5) {
        // One-limb divisor, short dividend: a chain of hardware divisions, no normalisation.
        const uint64_t d = v[0];
        uint64_t rem = 0;
        for (int j = m - 1; j >= 0; --j) {
            uint64_t qd;
            if (rem == 0) {
                qd = u[j] / d;
                rem = u[j] % d;
            } else {
                qd = div128by64(rem, u[j], d, rem);
            }
            if (q) q[j] = qd;
        }
        r[0] = rem;
        r[1] = r[2] = r[3] = 0;
        return;
    }

    // Normalise: shift both so that the divisor's top bit is set. (x >> 1) >> (63 - shift) is
    // x >> (64 - shift) that also works for shift 0.
    const int shift = __builtin_clzll(v[n - 1]);
    uint64_t vn[4];
    uint64_t un[M + 1];
#pragma GCC unroll 4
    for (int i = 3; i > 0; --i) vn[i] = (v[i] << shift) | ((v[i - 1] >> 1) >> (63 - shift));
    vn[0] = v[0] << shift;
    un[M] = (u[M - 1] >> 1) >> (63 - shift);
#pragma GCC unroll 8
    for (int i = M - 1; i > 0; --i) un[i] = (u[i] << shift) | ((u[i - 1] >> 1) >> (63 - shift));
    un[0] = u[0] << shift;

    if (n == 1) {
        // One-limb divisor, long dividend: multiplications by its reciprocal.
        const uint64_t d = vn[0];
        const uint64_t recip = reciprocal2by1(d);
        uint64_t rem = un[m];
        for (int j = m - 1; j >= 0; --j) {
            const uint64_t qd = udivrem2by1(rem, un[j], d, recip, rem);
            if (q) q[j] = qd;
        }
        r[0] = rem >> shift;
        r[1] = r[2] = r[3] = 0;
        return;
    }

    const uint64_t d1 = vn[n - 1], d0 = vn[n - 2];
    const uint64_t recip = reciprocal3by2(d1, d0);

    if (n == 2) {
        u128 rem = (static_cast<u128>(un[m]) << 64) | un[m - 1];
        for (int j = m - 2; j >= 0; --j) {
            const uint64_t qd = udivrem3by2(static_cast<uint64_t>(rem >> 64),
                                            static_cast<uint64_t>(rem), un[j], d1, d0, recip, rem);
            if (q) q[j] = qd;
        }
        const uint64_t r0 = static_cast<uint64_t>(rem), r1 = static_cast<uint64_t>(rem >> 64);
        r[0] = (r0 >> shift) | ((r1 << 1) << (63 - shift));
        r[1] = r1 >> shift;
        r[2] = r[3] = 0;
        return;
    }

    for (int j = m - n; j >= 0; --j) {
        const uint64_t u2 = un[j + n], u1 = un[j + n - 1], u0 = un[j + n - 2];
        uint64_t qhat;
        if (u2 == d1 && u1 == d0) [[unlikely]] {
            // The top limbs equal the divisor's: the digit is at most 2^64 - 1.
            qhat = ~uint64_t{0};
            uint64_t borrow = 0;
            un[j + n] = subb(u2, subMul(un + j, vn, n, qhat), borrow);
            while (borrow) {
                --qhat;
                uint64_t c = addTo(un + j, vn, n);
                un[j + n] = addc(un[j + n], 0, c);
                if (c) borrow = 0;
            }
        } else {
            u128 rhat;
            qhat = udivrem3by2(u2, u1, u0, d1, d0, recip, rhat);
            // The 3-by-2 step settled the top limbs; subtract the rest of qhat * v.
            const uint64_t over = subMul(un + j, vn, n - 2, qhat);
            const uint64_t r0 = static_cast<uint64_t>(rhat), r1 = static_cast<uint64_t>(rhat >> 64);
            const uint64_t carry1 = r0 < over;
            un[j + n - 2] = r0 - over;
            const uint64_t carry2 = r1 < carry1;
            un[j + n - 1] = r1 - carry1;
            if (carry2) [[unlikely]] {
                // One too large: add the divisor back.
                --qhat;
                un[j + n - 1] += d1 + addTo(un + j, vn, n - 1);
            }
        }
        if (q) q[j] = qhat;
    }
    // Unnormalise the remainder (n is 3 or 4 here).
    for (int i = 0; i < 4; ++i) {
        const uint64_t next = i + 1 < n ? un[i + 1] : 0;
        r[i] = i < n ? (un[i] >> shift) | ((next << 1) << (63 - shift)) : 0;
    }
}

// Remainder of the M-limb number u modulo the 4-limb m (m != 0).
template <int M>
constexpr uint256 modLimbs(const uint64_t* u, const uint256& mod) {
    const int n = significantLimbs(mod.w, 4);
    const int m = significantLimbs(u, M);
    uint256 r;
    if (m < n) {
        for (int i = 0; i < m; ++i) r.w[i] = u[i];
        return r;
    }
    udivremLimbs<M>(u, m, mod.w, n, nullptr, r.w);
    return r;
}
}  // namespace detail

// ---- comparisons ----
constexpr bool operator==(const uint256& a, const uint256& b) noexcept {
    return ((a.w[0] ^ b.w[0]) | (a.w[1] ^ b.w[1]) | (a.w[2] ^ b.w[2]) | (a.w[3] ^ b.w[3])) == 0;
}
constexpr bool operator<(const uint256& a, const uint256& b) noexcept {
    // Borrow out of a - b.
    uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) detail::subb(a.w[i], b.w[i], borrow);
    return borrow != 0;
}
constexpr bool operator>(const uint256& a, const uint256& b) noexcept {
    return b < a;
}
constexpr bool operator<=(const uint256& a, const uint256& b) noexcept {
    return !(b < a);
}
constexpr bool operator>=(const uint256& a, const uint256& b) noexcept {
    return !(a < b);
}

// Signed (two's complement) comparisons.
constexpr bool slt(const uint256& a, const uint256& b) noexcept {
    bool an = a.w[3] >> 63, bn = b.w[3] >> 63;
    if (an != bn) return an;
    return a < b;
}
constexpr bool sgt(const uint256& a, const uint256& b) noexcept {
    return slt(b, a);
}

// ---- bitwise ----
constexpr uint256 operator&(const uint256& a, const uint256& b) noexcept {
    return {a.w[0] & b.w[0], a.w[1] & b.w[1], a.w[2] & b.w[2], a.w[3] & b.w[3]};
}
constexpr uint256 operator|(const uint256& a, const uint256& b) noexcept {
    return {a.w[0] | b.w[0], a.w[1] | b.w[1], a.w[2] | b.w[2], a.w[3] | b.w[3]};
}
constexpr uint256 operator^(const uint256& a, const uint256& b) noexcept {
    return {a.w[0] ^ b.w[0], a.w[1] ^ b.w[1], a.w[2] ^ b.w[2], a.w[3] ^ b.w[3]};
}
constexpr uint256 operator~(const uint256& a) noexcept {
    return {~a.w[0], ~a.w[1], ~a.w[2], ~a.w[3]};
}

constexpr uint256 operator<<(const uint256& x, uint64_t s) noexcept {
    if (s >= 256) return {};
    uint256 r;
    const unsigned limbs = static_cast<unsigned>(s / 64), bits = static_cast<unsigned>(s % 64);
    for (int i = 3; i >= static_cast<int>(limbs); --i) {
        uint64_t v = x.w[i - limbs] << bits;
        if (bits && i - static_cast<int>(limbs) - 1 >= 0) v |= x.w[i - limbs - 1] >> (64 - bits);
        r.w[i] = v;
    }
    return r;
}
constexpr uint256 operator>>(const uint256& x, uint64_t s) noexcept {
    if (s >= 256) return {};
    uint256 r;
    const unsigned limbs = static_cast<unsigned>(s / 64), bits = static_cast<unsigned>(s % 64);
    for (unsigned i = 0; i + limbs < 4; ++i) {
        uint64_t v = x.w[i + limbs] >> bits;
        if (bits && i + limbs + 1 < 4) v |= x.w[i + limbs + 1] << (64 - bits);
        r.w[i] = v;
    }
    return r;
}
constexpr uint256 operator<<(const uint256& x, const uint256& s) noexcept {
    return s.fitsUint64() ? x << s.w[0] : uint256{};
}
constexpr uint256 operator>>(const uint256& x, const uint256& s) noexcept {
    return s.fitsUint64() ? x >> s.w[0] : uint256{};
}
// Shift amounts of other integer types (int, unsigned, ...).
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, uint64_t>) constexpr uint256 operator<<(
    const uint256& x, T s) noexcept {
    return x << static_cast<uint64_t>(s);
}
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, uint64_t>) constexpr uint256 operator>>(
    const uint256& x, T s) noexcept {
    return x >> static_cast<uint64_t>(s);
}

// ---- add, sub, mul ----
constexpr uint256 operator+(const uint256& a, const uint256& b) noexcept {
    uint256 r;
    uint64_t c = 0;
    for (int i = 0; i < 4; ++i) r.w[i] = detail::addc(a.w[i], b.w[i], c);
    return r;
}
constexpr uint256 operator-(const uint256& a, const uint256& b) noexcept {
    uint256 r;
    uint64_t c = 0;
    for (int i = 0; i < 4; ++i) r.w[i] = detail::subb(a.w[i], b.w[i], c);
    return r;
}
constexpr uint256 operator-(const uint256& a) noexcept {
    return uint256{} - a;
}
constexpr uint256 operator+(const uint256& a) noexcept {
    return a;
}

constexpr uint256 operator*(const uint256& a, const uint256& b) noexcept {
    // Schoolbook, keeping only the products that reach the low 256 bits.
    using detail::u128;
    const uint64_t a0 = a.w[0], a1 = a.w[1], a2 = a.w[2], a3 = a.w[3];
    const uint64_t b0 = b.w[0], b1 = b.w[1], b2 = b.w[2], b3 = b.w[3];
    u128 p = static_cast<u128>(a0) * b0;
    const uint64_t r0 = static_cast<uint64_t>(p);
    p = static_cast<u128>(a0) * b1 + static_cast<uint64_t>(p >> 64);
    uint64_t r1 = static_cast<uint64_t>(p);
    p = static_cast<u128>(a0) * b2 + static_cast<uint64_t>(p >> 64);
    uint64_t r2 = static_cast<uint64_t>(p);
    uint64_t r3 = a0 * b3 + static_cast<uint64_t>(p >> 64);

    p = static_cast<u128>(a1) * b0 + r1;
    r1 = static_cast<uint64_t>(p);
    p = static_cast<u128>(a1) * b1 + r2 + static_cast<uint64_t>(p >> 64);
    r2 = static_cast<uint64_t>(p);
    r3 += a1 * b2 + static_cast<uint64_t>(p >> 64);

    p = static_cast<u128>(a2) * b0 + r2;
    r2 = static_cast<uint64_t>(p);
    r3 += a2 * b1 + static_cast<uint64_t>(p >> 64);

    r3 += a3 * b0;
    return {r0, r1, r2, r3};
}

// The full 512-bit product, least significant limb first.
constexpr std::array<uint64_t, 8> mul512(const uint256& a, const uint256& b) noexcept {
    using detail::u128;
    std::array<uint64_t, 8> r{};
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        uint64_t carry = 0;
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            u128 p = static_cast<u128>(a.w[i]) * b.w[j] + r[i + j] + carry;
            r[i + j] = static_cast<uint64_t>(p);
            carry = static_cast<uint64_t>(p >> 64);
        }
        r[i + 4] = carry;
    }
    return r;
}

// ---- division ----
// Quotient and remainder; both 0 when v is 0.
constexpr DivResult udivrem(const uint256& u, const uint256& v) noexcept {
    // One named result for every path, so that it is built in the caller's slot.
    DivResult res;
    if (u.fitsUint64() && v.fitsUint64()) {
        if (v.w[0] != 0) {
            res.quot.w[0] = u.w[0] / v.w[0];
            res.rem.w[0] = u.w[0] % v.w[0];
        }
        return res;
    }
    const int n = detail::significantLimbs(v.w, 4);
    if (n == 0) return res;
    const int m = detail::significantLimbs(u.w, 4);
    if (m < n || (m == n && u < v)) {
        res.rem = u;
        return res;
    }
    detail::udivremLimbs<4>(u.w, m, v.w, n, res.quot.w, res.rem.w);
    return res;
}

constexpr uint256 operator/(const uint256& a, const uint256& b) noexcept {
    return udivrem(a, b).quot;
}
constexpr uint256 operator%(const uint256& a, const uint256& b) noexcept {
    return udivrem(a, b).rem;
}

constexpr bool isNegative(const uint256& x) noexcept {
    return (x.w[3] >> 63) != 0;
}

// Signed division (EVM SDIV): truncates toward zero; x / 0 = 0; -2^255 / -1 = -2^255.
constexpr uint256 sdiv(const uint256& a, const uint256& b) noexcept {
    const bool an = isNegative(a), bn = isNegative(b);
    uint256 q = udivrem(an ? -a : a, bn ? -b : b).quot;
    return an != bn ? -q : q;
}
// Signed modulo (EVM SMOD): the result takes the dividend's sign; x % 0 = 0.
constexpr uint256 smod(const uint256& a, const uint256& b) noexcept {
    const bool an = isNegative(a), bn = isNegative(b);
    uint256 r = udivrem(an ? -a : a, bn ? -b : b).rem;
    return an ? -r : r;
}

// (a + b) mod m with the 257-bit sum; 0 when m is 0.
constexpr uint256 addmod(const uint256& a, const uint256& b, const uint256& m) noexcept {
    if (!m) return {};
    if (a < m && b < m) {
        uint256 s;
        uint64_t c = 0;
        for (int i = 0; i < 4; ++i) s.w[i] = detail::addc(a.w[i], b.w[i], c);
        if (c || s >= m) s = s - m;
        return s;
    }
    uint64_t s[5];
    uint64_t c = 0;
    for (int i = 0; i < 4; ++i) s[i] = detail::addc(a.w[i], b.w[i], c);
    s[4] = c;
    return detail::modLimbs<5>(s, m);
}

// (a * b) mod m with the full 512-bit product; 0 when m is 0.
constexpr uint256 mulmod(const uint256& a, const uint256& b, const uint256& m) noexcept {
    if (!m) return {};
    auto p = mul512(a, b);
    return detail::modLimbs<8>(p.data(), m);
}

// Number of leading zero bits (256 for 0).
constexpr unsigned countLeadingZeros(const uint256& x) noexcept {
    for (int i = 3; i >= 0; --i)
        if (x.w[i]) return static_cast<unsigned>((3 - i) * 64 + __builtin_clzll(x.w[i]));
    return 256;
}
// base^e mod 2^256 by squaring.
constexpr uint256 exp(uint256 base, uint256 e) noexcept {
    uint256 r = 1;
    const int bits = 256 - static_cast<int>(countLeadingZeros(e));
    for (int i = 0; i < bits; ++i) {
        if ((e.w[i / 64] >> (i % 64)) & 1) r = r * base;
        if (i + 1 < bits) base = base * base;
    }
    return r;
}

// Number of significant bits (0 for 0).
constexpr unsigned bitWidth(const uint256& x) noexcept {
    return 256 - countLeadingZeros(x);
}
// Number of bytes of the minimal big-endian form (0 for 0).
constexpr unsigned countSignificantBytes(const uint256& x) noexcept {
    return (bitWidth(x) + 7) / 8;
}

// EVM SIGNEXTEND: extends the sign of the (b+1)-byte low part of x; x itself when b >= 31.
constexpr uint256 signextend(const uint256& b, const uint256& x) noexcept {
    if (!b.fitsUint64() || b.w[0] >= 31) return x;
    const unsigned bit = static_cast<unsigned>(b.w[0]) * 8 + 7;
    const uint256 mask = (uint256(1) << (bit + 1)) - 1;
    const bool neg = ((x.w[bit / 64] >> (bit % 64)) & 1) != 0;
    return neg ? (x | ~mask) : (x & mask);
}

// EVM BYTE: the i-th byte of the big-endian form of x (0 is the most significant); 0 when i >= 32.
constexpr uint256 byteAt(const uint256& i, const uint256& x) noexcept {
    if (!i.fitsUint64() || i.w[0] >= 32) return {};
    const unsigned k = 31 - static_cast<unsigned>(i.w[0]);  // byte index from the low end
    return uint256((x.w[k / 8] >> (8 * (k % 8))) & 0xff);
}

// EVM SAR: arithmetic right shift of x by `shift` bits.
constexpr uint256 sar(const uint256& shift, const uint256& x) noexcept {
    if (!isNegative(x)) return x >> shift;
    if (!shift.fitsUint64() || shift.w[0] >= 256) return ~uint256{};
    return ~(~x >> shift.w[0]);
}

// ---- compound assignments ----
constexpr uint256& uint256::operator+=(const uint256& o) noexcept {
    return *this = *this + o;
}
constexpr uint256& uint256::operator-=(const uint256& o) noexcept {
    return *this = *this - o;
}
constexpr uint256& uint256::operator*=(const uint256& o) noexcept {
    return *this = *this * o;
}
constexpr uint256& uint256::operator/=(const uint256& o) noexcept {
    return *this = *this / o;
}
constexpr uint256& uint256::operator%=(const uint256& o) noexcept {
    return *this = *this % o;
}
constexpr uint256& uint256::operator&=(const uint256& o) noexcept {
    return *this = *this & o;
}
constexpr uint256& uint256::operator|=(const uint256& o) noexcept {
    return *this = *this | o;
}
constexpr uint256& uint256::operator^=(const uint256& o) noexcept {
    return *this = *this ^ o;
}
constexpr uint256& uint256::operator<<=(uint64_t s) noexcept {
    return *this = *this << s;
}
constexpr uint256& uint256::operator>>=(uint64_t s) noexcept {
    return *this = *this >> s;
}
constexpr uint256& uint256::operator++() noexcept {
    return *this = *this + 1;
}
constexpr uint256& uint256::operator--() noexcept {
    return *this = *this - 1;
}

// Decimal text (test output, diagnostics).
std::ostream& operator<<(std::ostream& os, const uint256& x);

}  // namespace ethlib

template <>
struct std::hash<ethlib::uint256> {
    size_t operator()(const ethlib::uint256& x) const noexcept {
        uint64_t h = x.w[0] * 0x9e3779b97f4a7c15ull;
        h ^= (x.w[1] + 0x632be59bd9b4e019ull) * 0xff51afd7ed558ccdull;
        h ^= (x.w[2] ^ (h >> 31)) * 0xc4ceb9fe1a85ec53ull;
        h ^= x.w[3] + (h >> 29);
        return static_cast<size_t>(h);
    }
};
