#include "ethlib/crypto/kdf.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <cerrno>
#include <climits>

namespace ethlib::crypto {
namespace {

// Longer derived keys have no use here; the bound keeps a hostile length from allocating much.
constexpr size_t kMaxKeyLength = size_t{1} << 20;

// libsodium picks its fastest scrypt core (SSE2 or portable) from the CPU features that
// sodium_init detects; it must run once before the first derivation. A function-local static
// makes that once across threads.
bool sodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

uint64_t scryptMemory(uint64_t n, uint32_t r, uint32_t p) {
    // V holds N blocks of 128 * r bytes, B holds p of them, the mixing buffer about two more.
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
    // The limit also keeps N below 2^32, the largest libsodium takes.
    if (scryptMemory(n, r, p) > kScryptMaxMemory)
        return Error("scrypt parameters need too much memory");
    if (!sodiumReady()) return Error("scrypt failed");

    // libsodium's low-level scrypt applies only the parameter bounds above, not the
    // N < 2^(16r) that OpenSSL enforces. Its working memory is mapped for the call and unmapped
    // after it.
    // libsodium declares its pointers non-null, also for empty inputs (an empty salt's view has
    // none).
    static constexpr uint8_t kNothing = 0;
    const uint8_t* pass =
        passphrase.empty() ? &kNothing : reinterpret_cast<const uint8_t*>(passphrase.data());
    const uint8_t* saltBytes = salt.empty() ? &kNothing : salt.data();
    SecretBytes key(keyLength);
    errno = 0;
    if (crypto_pwhash_scryptsalsa208sha256_ll(pass, passphrase.size(), saltBytes, salt.size(), n, r,
                                              p, key.data(), key.size()) != 0)
        return Error(errno == ENOMEM ? "scrypt failed: out of memory" : "scrypt failed");
    return key;
}

Result<SecretBytes> pbkdf2HmacSha256(std::string_view passphrase, BytesView salt,
                                     uint64_t iterations, size_t keyLength) {
    if (iterations == 0 || iterations > INT_MAX || keyLength == 0 || keyLength > kMaxKeyLength ||
        passphrase.size() > INT_MAX || salt.size() > INT_MAX)
        return Error("invalid pbkdf2 parameters");
    SecretBytes key(keyLength);
    if (PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), salt.data(),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                          static_cast<int>(key.size()), key.data()) != 1)
        return Error("pbkdf2 failed");
    return key;
}

}  // namespace ethlib::crypto
