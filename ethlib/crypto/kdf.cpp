#include "ethlib/crypto/kdf.hpp"

#include <openssl/evp.h>

#include <bit>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

namespace ethlib::crypto {
namespace {

// Longer derived keys have no use here; the bound keeps a hostile length from allocating much.
constexpr size_t kMaxKeyLength = size_t{1} << 20;

// PBKDF2-HMAC-SHA256 without the public bounds on the key length (scrypt's B is bounded by
// its memory limit instead).
Result<SecretBytes> pbkdf2(std::string_view passphrase, BytesView salt, uint64_t iterations,
                           size_t keyLength) {
    if (passphrase.size() > INT_MAX || salt.size() > INT_MAX || keyLength > INT_MAX)
        return Error("invalid pbkdf2 parameters");
    SecretBytes key(keyLength);
    if (PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), salt.data(),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                          static_cast<int>(key.size()), key.data()) != 1)
        return Error("pbkdf2 failed");
    return key;
}

inline uint32_t rotl(uint32_t v, int c) {
    return (v << c) | (v >> (32 - c));
}

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

inline void store32(uint8_t* p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

// B = B xor X, then B = Salsa20/8(B): the core with 8 rounds, its input added back (RFC 7914,
// section 3).
inline void salsa208Xor(uint32_t b[16], const uint32_t x[16]) {
    uint32_t in[16];
    for (int i = 0; i < 16; ++i) in[i] = b[i] ^= x[i];
    uint32_t w[16];
    std::memcpy(w, in, sizeof w);
    for (int round = 0; round < 8; round += 2) {
        // Columns.
        w[4] ^= rotl(w[0] + w[12], 7), w[8] ^= rotl(w[4] + w[0], 9);
        w[12] ^= rotl(w[8] + w[4], 13), w[0] ^= rotl(w[12] + w[8], 18);
        w[9] ^= rotl(w[5] + w[1], 7), w[13] ^= rotl(w[9] + w[5], 9);
        w[1] ^= rotl(w[13] + w[9], 13), w[5] ^= rotl(w[1] + w[13], 18);
        w[14] ^= rotl(w[10] + w[6], 7), w[2] ^= rotl(w[14] + w[10], 9);
        w[6] ^= rotl(w[2] + w[14], 13), w[10] ^= rotl(w[6] + w[2], 18);
        w[3] ^= rotl(w[15] + w[11], 7), w[7] ^= rotl(w[3] + w[15], 9);
        w[11] ^= rotl(w[7] + w[3], 13), w[15] ^= rotl(w[11] + w[7], 18);
        // Rows.
        w[1] ^= rotl(w[0] + w[3], 7), w[2] ^= rotl(w[1] + w[0], 9);
        w[3] ^= rotl(w[2] + w[1], 13), w[0] ^= rotl(w[3] + w[2], 18);
        w[6] ^= rotl(w[5] + w[4], 7), w[7] ^= rotl(w[6] + w[5], 9);
        w[4] ^= rotl(w[7] + w[6], 13), w[5] ^= rotl(w[4] + w[7], 18);
        w[11] ^= rotl(w[10] + w[9], 7), w[8] ^= rotl(w[11] + w[10], 9);
        w[9] ^= rotl(w[8] + w[11], 13), w[10] ^= rotl(w[9] + w[8], 18);
        w[12] ^= rotl(w[15] + w[14], 7), w[13] ^= rotl(w[12] + w[15], 9);
        w[14] ^= rotl(w[13] + w[12], 13), w[15] ^= rotl(w[14] + w[13], 18);
    }
    for (int i = 0; i < 16; ++i) b[i] = w[i] + in[i];
}

// scryptBlockMix (RFC 7914, section 4): `in` is 2r 64-byte blocks as words; `out` gets the
// blocks Y0, Y2, ..., Y(2r-2), Y1, Y3, ..., Y(2r-1).
inline void blockMix(const uint32_t* in, uint32_t* out, uint32_t r) {
    uint32_t x[16];
    std::memcpy(x, in + (2 * r - 1) * 16, sizeof x);
    for (uint32_t i = 0; i < 2 * r; ++i) {
        salsa208Xor(x, in + i * 16);
        std::memcpy(out + ((i & 1) * r + i / 2) * 16, x, sizeof x);
    }
}

// scryptROMix (RFC 7914, section 5) over one 128r-byte block `b`, in place. `v` has room for
// N blocks and `x` for two.
void romix(uint8_t* b, uint32_t r, uint64_t n, uint32_t* v, uint32_t* x) {
    const size_t words = size_t{32} * r;
    uint32_t* y = x + words;
    for (size_t k = 0; k < words; ++k) x[k] = load32(b + 4 * k);
    for (uint64_t i = 0; i < n; i += 2) {
        std::memcpy(v + i * words, x, words * 4);
        blockMix(x, y, r);
        std::memcpy(v + (i + 1) * words, y, words * 4);
        blockMix(y, x, r);
    }
    const uint64_t mask = n - 1;
    for (uint64_t i = 0; i < n; i += 2) {
        // Integerify: the first word of the last 64-byte block, mod N (N is at most 2^32 here
        // in practice; the second word extends it for larger N).
        uint64_t j = (x[(2 * r - 1) * 16] | (uint64_t{x[(2 * r - 1) * 16 + 1]} << 32)) & mask;
        const uint32_t* vj = v + j * words;
        for (size_t k = 0; k < words; ++k) x[k] ^= vj[k];
        blockMix(x, y, r);
        j = (y[(2 * r - 1) * 16] | (uint64_t{y[(2 * r - 1) * 16 + 1]} << 32)) & mask;
        vj = v + j * words;
        for (size_t k = 0; k < words; ++k) y[k] ^= vj[k];
        blockMix(y, x, r);
    }
    for (size_t k = 0; k < words; ++k) store32(b + 4 * k, x[k]);
}

}  // namespace

uint64_t scryptMemory(uint64_t n, uint32_t r, uint32_t p) {
    // V holds N + 2 blocks of 128 * r bytes, B holds p of them.
    const unsigned __int128 bytes =
        static_cast<unsigned __int128>(128) * r * (static_cast<unsigned __int128>(n) + 2 + p);
    return bytes > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(bytes);
}

Result<SecretBytes> scrypt(std::string_view passphrase, BytesView salt, uint64_t n, uint32_t r,
                           uint32_t p, size_t keyLength) {
    if (n < 2 || (n & (n - 1)) != 0 || r == 0 || p == 0 ||
        static_cast<uint64_t>(r) * p >= (uint64_t{1} << 30) || keyLength == 0 ||
        keyLength > kMaxKeyLength)
        return Error("invalid scrypt parameters");
    if (scryptMemory(n, r, p) > kScryptMaxMemory)
        return Error("scrypt parameters need too much memory");

    // B = PBKDF2-HMAC-SHA256(P, S, 1, p * 128 * r)
    const size_t blockBytes = size_t{128} * r;
    auto b = pbkdf2(passphrase, salt, 1, blockBytes * p);
    if (!b) return Error("scrypt failed");
    // V: N blocks of 32 * r words, left uninitialised (ROMix writes every word before reading).
    const size_t words = blockBytes / 4;
    std::unique_ptr<uint32_t[]> v(new (std::nothrow) uint32_t[n * words]);
    std::unique_ptr<uint32_t[]> x(new (std::nothrow) uint32_t[2 * words]);
    if (!v || !x) return Error("scrypt failed: out of memory");
    for (uint32_t i = 0; i < p; ++i) romix(b->data() + i * blockBytes, r, n, v.get(), x.get());
    cleanse(v.get(), n * words * sizeof(uint32_t));
    cleanse(x.get(), 2 * words * sizeof(uint32_t));

    // DK = PBKDF2-HMAC-SHA256(P, B, 1, dkLen)
    auto key = pbkdf2(passphrase, b->view(), 1, keyLength);
    if (!key) return Error("scrypt failed");
    return key;
}

Result<SecretBytes> pbkdf2HmacSha256(std::string_view passphrase, BytesView salt,
                                     uint64_t iterations, size_t keyLength) {
    if (iterations == 0 || iterations > INT_MAX || keyLength == 0 || keyLength > kMaxKeyLength)
        return Error("invalid pbkdf2 parameters");
    return pbkdf2(passphrase, salt, iterations, keyLength);
}

}  // namespace ethlib::crypto
