#pragma once
// Password-based key derivation for key files: scrypt (RFC 7914) and PBKDF2 with HMAC-SHA-256
// (RFC 8018). Thread-safe.
//
// PBKDF2 is OpenSSL's. scrypt is libsodium's low-level one, because OpenSSL (and Crypto++)
// refuse parameters that key files in use have: they enforce N < 2^(16r), which rejects for
// example N = 2^18 with r = 1.
//
// The derived keys are secrets: callers hold them in a SecretBytes, which wipes its memory when
// it goes away.

#include <cstdint>
#include <string_view>

#include "ethlib/base/bytes.hpp"
#include "ethlib/crypto/secret.hpp"

namespace ethlib::crypto {

// The most memory one scrypt derivation may take (its V array and B blocks, 128 * r * (N + p + 2)
// bytes). The standard key-file cost, N = 2^18 and r = 8, needs 256 MiB; the limit leaves room
// for files made with a higher cost while refusing parameters that would exhaust the machine.
inline constexpr uint64_t kScryptMaxMemory = uint64_t{1} << 30;

// scrypt(passphrase, salt, N, r, p) of `keyLength` bytes. Errors: "invalid scrypt parameters"
// (N not a power of two above 1, r or p zero, r * p of 2^30 or more, a key length of 0 or above
// 2^20), "scrypt parameters need too much memory" (past kScryptMaxMemory), "scrypt failed".
Result<SecretBytes> scrypt(std::string_view passphrase, BytesView salt, uint64_t n, uint32_t r,
                           uint32_t p, size_t keyLength);

// The memory an scrypt derivation with these parameters takes, in bytes (saturating).
uint64_t scryptMemory(uint64_t n, uint32_t r, uint32_t p);

// PBKDF2-HMAC-SHA256(passphrase, salt, iterations) of `keyLength` bytes. Errors: "invalid pbkdf2
// parameters" (no iterations, more than 2^31 - 1, or a key length of 0 or above 2^20), "pbkdf2
// failed".
Result<SecretBytes> pbkdf2HmacSha256(std::string_view passphrase, BytesView salt,
                                     uint64_t iterations, size_t keyLength);

}  // namespace ethlib::crypto
