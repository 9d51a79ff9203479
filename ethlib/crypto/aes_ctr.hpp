#pragma once
// AES-128 in counter mode (NIST SP 800-38A), as key files encrypt private keys: the 16-byte IV is
// the initial counter block, incremented as one 128-bit big-endian number (wrapping at 2^128).
// Encryption and decryption are the same operation. Thread-safe.

#include "ethlib/base/bytes.hpp"
#include "ethlib/crypto/secret.hpp"

namespace ethlib::crypto {

// `input` XOR the key stream of AES-128-CTR(key, iv). Errors: "invalid AES-128 key length" (not
// 16 bytes), "invalid AES-CTR IV length" (not 16 bytes), "aes-128-ctr failed".
Result<SecretBytes> aes128Ctr(BytesView key, BytesView iv, BytesView input);

}  // namespace ethlib::crypto
