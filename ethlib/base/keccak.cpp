#include "ethlib/base/keccak.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace ethlib {
namespace {

// keccak-f[1600] on 25 little-endian 64-bit lanes, lane (x, y) at index x + 5y.
//
// One round is theta (every lane takes the parities of two neighbouring columns), rho (each lane
// rotated by its own offset), pi (lanes moved: (x, y) -> (y, 2x + 3y)), chi (each row mixed
// non-linearly: a ^= ~b & c) and iota (a round constant into lane (0, 0)). Everything the round
// needs is computed below at compile time from the permutation's definition (the offsets from
// the walk over (x, y), the constants from the degree-8 LFSR), so the loops unroll into straight
// code whose lane indices are all constants and the compiler keeps the lanes in registers.
//
// A round reads one set of 25 lanes and writes the other, a row at a time: the five lanes that
// pi brings into an output row are rotated and mixed by chi at once, so only five of them are
// live beside the theta values. Two rounds per loop step alternate between the sets, so nothing
// is copied back between rounds.

constexpr int lane(int x, int y) {
    return x + 5 * y;
}

struct Tables {
    std::array<int, 25> rotation{};  // rho offset of lane i
    std::array<int, 25> source{};    // the lane that pi moves to position i
    std::array<uint64_t, 24> roundConstant{};
};

// rc(t): output bit t of the LFSR x^8 + x^6 + x^5 + x^4 + 1 started at 1.
constexpr bool lfsrBit(int t) {
    unsigned r = 1;
    for (int i = 0; i < t % 255; ++i) {
        r <<= 1;
        if (r & 0x100) r ^= 0x171;
    }
    return r & 1;
}

constexpr Tables makeTables() {
    Tables t;
    int x = 1, y = 0;
    for (int k = 0; k < 24; ++k) {
        t.rotation[lane(x, y)] = ((k + 1) * (k + 2) / 2) % 64;
        const int nx = y, ny = (2 * x + 3 * y) % 5;
        x = nx;
        y = ny;
    }
    for (int xx = 0; xx < 5; ++xx)
        for (int yy = 0; yy < 5; ++yy) t.source[lane(yy, (2 * xx + 3 * yy) % 5)] = lane(xx, yy);
    for (int r = 0; r < 24; ++r) {
        uint64_t c = 0;
        for (int j = 0; j <= 6; ++j)
            if (lfsrBit(j + 7 * r)) c |= uint64_t{1} << ((1 << j) - 1);
        t.roundConstant[r] = c;
    }
    return t;
}

constexpr Tables kTables = makeTables();

static_assert(kTables.roundConstant[0] == 0x0000000000000001);
static_assert(kTables.roundConstant[23] == 0x8000000080008008);
static_assert(kTables.rotation[lane(1, 0)] == 1 && kTables.rotation[lane(4, 4)] == 14);

// One round from lanes `a` into lanes `e`.
[[gnu::always_inline]] inline void round(const uint64_t (&a)[25], uint64_t (&e)[25], uint64_t rc) {
    uint64_t c[5], d[5];
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) d[x] = c[(x + 4) % 5] ^ std::rotl(c[(x + 1) % 5], 1);
#pragma GCC unroll 5
    for (int y = 0; y < 5; ++y) {
        uint64_t b[5];
#pragma GCC unroll 5
        for (int x = 0; x < 5; ++x) {
            const int i = kTables.source[lane(x, y)];
            b[x] = std::rotl(a[i] ^ d[i % 5], kTables.rotation[i]);
        }
#pragma GCC unroll 5
        for (int x = 0; x < 5; ++x) e[lane(x, y)] = b[x] ^ (~b[(x + 1) % 5] & b[(x + 2) % 5]);
    }
    e[0] ^= rc;
}

// The body of the permutation, inlined into each variant below so that each is compiled for its
// own instruction set (with BMI1, chi's ~b & c is one instruction).
[[gnu::always_inline]] inline void permuteBody(uint64_t (&s)[25]) {
    uint64_t a[25], e[25];
    for (int i = 0; i < 25; ++i) a[i] = s[i];
#pragma GCC unroll 1
    for (int r = 0; r < 24; r += 2) {
        round(a, e, kTables.roundConstant[r]);
        round(e, a, kTables.roundConstant[r + 1]);
    }
    for (int i = 0; i < 25; ++i) s[i] = a[i];
}

inline uint64_t loadLe64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

constexpr size_t kRate = 136;  // bytes absorbed per permutation (1088 bits for a 256-bit digest)

[[gnu::always_inline]] inline void spongeBody(const uint8_t* data, size_t n, uint8_t out[32]) {
    uint64_t s[25] = {};
    for (; n >= kRate; data += kRate, n -= kRate) {
        for (size_t i = 0; i < kRate / 8; ++i) s[i] ^= loadLe64(data + 8 * i);
        permuteBody(s);
    }
    // The last, partial block (possibly empty): whole lanes, then the tail bytes with the first
    // padding bit after them; the final padding bit closes the rate.
    size_t i = 0;
    for (; n >= 8; ++i, data += 8, n -= 8) s[i] ^= loadLe64(data);
    uint64_t tail = 0;
    for (size_t k = 0; k < n; ++k) tail |= uint64_t{data[k]} << (8 * k);
    s[i] ^= tail ^ (uint64_t{0x01} << (8 * n));
    s[kRate / 8 - 1] ^= uint64_t{0x80} << 56;
    permuteBody(s);
    for (size_t k = 0; k < 4; ++k) {
        uint64_t v = s[k];
        if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
        std::memcpy(out + 8 * k, &v, 8);
    }
}

// Each variant of the two entry points is the same code compiled for its instruction set.
struct Variant {
    void (*permute)(uint64_t (&)[25]);
    void (*hash)(const uint8_t*, size_t, uint8_t*);
};

void permuteGeneric(uint64_t (&s)[25]) {
    permuteBody(s);
}
void hashGeneric(const uint8_t* data, size_t n, uint8_t* out) {
    spongeBody(data, n, out);
}

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("bmi,bmi2")]] void permuteBmi(uint64_t (&s)[25]) {
    permuteBody(s);
}
[[gnu::target("bmi,bmi2")]] void hashBmi(const uint8_t* data, size_t n, uint8_t* out) {
    spongeBody(data, n, out);
}

// Chosen on first use (static initialisers of other files may hash before ours ran).
const Variant& variant() {
    static const Variant v = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("bmi") ? Variant{permuteBmi, hashBmi}
                                             : Variant{permuteGeneric, hashGeneric};
    }();
    return v;
}
#else
const Variant& variant() {
    static constexpr Variant v{permuteGeneric, hashGeneric};
    return v;
}
#endif

}  // namespace

void keccakF1600(uint64_t state[25]) {
    variant().permute(*reinterpret_cast<uint64_t(*)[25]>(state));
}

void keccak256(const uint8_t* data, size_t n, uint8_t out[32]) {
    variant().hash(data, n, out);
}

}  // namespace ethlib
