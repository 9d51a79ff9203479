#include "ethlib/crypto/modexp.hpp"

#include <gmp.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace ethlib::crypto {
namespace {

using u128 = unsigned __int128;

// Declared lengths are capped here: a length of 2^100 or more prices the call far past 2^64 gas
// (unless the price is zero, and then nothing is computed), so the exact value never matters.
constexpr u128 kLengthCap = u128(1) << 100;

struct Header {
    u128 baseLen, expLen, modLen;
};

u128 readLength(BytesView in, size_t offset) {
    uint8_t w[32] = {};
    if (offset < in.size())
        std::memcpy(w, in.data() + offset, std::min<size_t>(32, in.size() - offset));
    for (int i = 0; i < 16; ++i) {
        if (w[i] != 0) return kLengthCap;
    }
    u128 v = 0;
    for (int i = 16; i < 32; ++i) v = v << 8 | w[i];
    return std::min(v, kLengthCap);
}

Header readHeader(BytesView in) {
    return {readLength(in, 0), readLength(in, 32), readLength(in, 64)};
}

// The part of [offset, offset + len) that lies inside the input.
BytesView present(BytesView in, u128 offset, u128 len) {
    if (offset >= in.size()) return {};
    const size_t start = size_t(offset);
    const size_t n = size_t(std::min<u128>(len, in.size() - start));
    return in.subspan(start, n);
}

// EIP-198 mult_complexity; x <= 2^40 here.
u128 multComplexity(u128 x) {
    if (x <= 64) return x * x;
    if (x <= 1024) return x * x / 4 + 96 * x - 3072;
    return x * x / 16 + 480 * x - 199680;
}

struct Mpz {
    mpz_t v;
    Mpz() { mpz_init(v); }
    ~Mpz() { mpz_clear(v); }
    Mpz(const Mpz&) = delete;
    Mpz& operator=(const Mpz&) = delete;
};

void importBytes(mpz_t out, BytesView b) {
    if (b.empty()) {
        mpz_set_ui(out, 0);
    } else {
        mpz_import(out, b.size(), 1, 1, 1, 0, b.data());
    }
}

// max(adjusted_exponent_length, 1) of every pricing rule; each exponent byte past the first 32
// counts perByte iterations (8, 16 from EIP-7883 on).
u128 iterationCount(BytesView input, const Header& h, u128 perByte = 8) {
    // Index of the highest set bit of the exponent's first min(expLen, 32) bytes; bytes past the
    // end of the input are zeros that still count as places.
    const size_t headLen = size_t(std::min<u128>(h.expLen, 32));
    const BytesView head = present(input, 96 + h.baseLen, headLen);
    int highBit = -1;
    for (size_t i = 0; i < head.size(); ++i) {
        if (head[i] != 0) {
            highBit = int(8 * (headLen - i - 1)) + 31 - __builtin_clz(head[i]);
            break;
        }
    }
    u128 adjusted;
    if (h.expLen <= 32) {
        adjusted = highBit > 0 ? u128(highBit) : 0;
    } else {
        adjusted = perByte * (h.expLen - 32) + (highBit > 0 ? u128(highBit) : 0);
    }
    return std::max<u128>(adjusted, 1);
}

}  // namespace

uint64_t modexpGas(BytesView input) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    const Header h = readHeader(input);
    const u128 x = std::max(h.baseLen, h.modLen);
    if (x == 0) return 0;
    if (x > (u128(1) << 40)) return kMax;  // complexity >= 2^76: past 2^64 gas at any exponent
    const u128 complexity = multComplexity(x);
    const u128 adjusted = iterationCount(input, h);

    u128 product;
    if (__builtin_mul_overflow(complexity, adjusted, &product)) return kMax;
    const u128 gas = product / 20;
    return gas > kMax ? kMax : uint64_t(gas);
}

uint64_t modexpGasBerlin(BytesView input) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    const Header h = readHeader(input);
    const u128 x = std::max(h.baseLen, h.modLen);
    if (x > (u128(1) << 40)) return kMax;  // complexity >= 2^74: past 2^64 gas at any exponent
    const u128 words = (x + 7) / 8;
    const u128 complexity = words * words;
    const u128 adjusted = iterationCount(input, h);
    u128 product;
    if (__builtin_mul_overflow(complexity, adjusted, &product)) return kMax;
    const u128 gas = std::max<u128>(product / 3, 200);
    return gas > kMax ? kMax : uint64_t(gas);
}

uint64_t modexpGasOsaka(BytesView input) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    const Header h = readHeader(input);
    const u128 x = std::max(h.baseLen, h.modLen);
    if (x > (u128(1) << 40)) return kMax;  // complexity >= 2^75: past 2^64 gas at any exponent
    const u128 words = (x + 7) / 8;
    const u128 complexity = x <= 32 ? 16 : 2 * words * words;
    const u128 adjusted = iterationCount(input, h, 16);
    u128 product;
    if (__builtin_mul_overflow(complexity, adjusted, &product)) return kMax;
    const u128 gas = std::max<u128>(product, 500);
    return gas > kMax ? kMax : uint64_t(gas);
}

Result<Bytes> modexpOsaka(BytesView input) {
    const Header h = readHeader(input);
    if (h.baseLen > kModexpMaxLength || h.expLen > kModexpMaxLength ||
        h.modLen > kModexpMaxLength) {
        return Error("modexp: input length above 1024 bytes");
    }
    return modexp(input);
}

Result<Bytes> modexp(BytesView input) {
    const Header h = readHeader(input);
    if (h.modLen == 0) return Bytes{};
    if (modexpGas(input) == std::numeric_limits<uint64_t>::max()) {
        return Error("modexp: input lengths beyond any gas limit");
    }
    // From here baseLen and modLen are at most 2^40 (the gas would saturate otherwise).
    const u128 expOffset = 96 + h.baseLen;
    const u128 modOffset = expOffset + h.expLen;
    const BytesView modBytes = present(input, modOffset, h.modLen);

    Bytes out(size_t(h.modLen), 0);
    Mpz mod, base, exp, result;
    // The modulus is its present bytes times 256^missing. When it is zero the output is all zero;
    // otherwise it starts inside the input, so base and exponent lie wholly inside the input.
    importBytes(mod.v, modBytes);
    if (mpz_sgn(mod.v) == 0) return out;
    mpz_mul_2exp(mod.v, mod.v, uint64_t(8 * (h.modLen - modBytes.size())));
    importBytes(base.v, input.subspan(96, size_t(h.baseLen)));
    importBytes(exp.v, input.subspan(size_t(expOffset), size_t(h.expLen)));

    mpz_powm(result.v, base.v, exp.v, mod.v);
    mpz_mod(result.v, result.v, mod.v);  // exponent 0 with modulus 1 gives 0

    size_t n = 0;
    const size_t bytes = (mpz_sizeinbase(result.v, 2) + 7) / 8;
    if (mpz_sgn(result.v) != 0)
        mpz_export(out.data() + out.size() - bytes, &n, 1, 1, 1, 0, result.v);
    return out;
}

}  // namespace ethlib::crypto
