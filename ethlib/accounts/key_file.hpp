#pragma once
// Key files in the Web3 Secret Storage format, version 3: a private key encrypted with
// AES-128-CTR under a key derived from a passphrase, as one JSON object.
//
//   {"address": "<40 hex digits>",
//    "crypto": {"cipher": "aes-128-ctr", "ciphertext": "<hex>", "cipherparams": {"iv": "<hex>"},
//               "kdf": "scrypt", "kdfparams": {"dklen": 32, "n": N, "p": P, "r": R,
//                                              "salt": "<hex>"},
//               "mac": "<hex>"},
//    "id": "<UUID version 4>", "version": 3}
//
// The derived key is at least 32 bytes: its first 16 bytes are the AES key, and the MAC is
// Keccak-256(derivedKey[16:32] ++ ciphertext), checked before anything is decrypted. Reading
// also accepts "pbkdf2" (with "c", "dklen", "prf": "hmac-sha256" and "salt") as the kdf, member
// names in any letter case ("Crypto", as some tools write it), and hex with or without "0x".
//
// Nothing here logs, and no secret outlives the call except inside the returned `Key`, which
// wipes itself.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "ethlib/accounts/account.hpp"
#include "ethlib/base/bytes.hpp"
#include "ethlib/crypto/secp256k1.hpp"

namespace ethlib::accounts {

// The scrypt cost of new key files.
struct ScryptParams {
    uint64_t n;
    uint32_t r;
    uint32_t p;
};

// The cost every key file of the node is written with (256 MiB and about a second per try).
inline constexpr ScryptParams kStandardScrypt{262144, 8, 1};
// A light cost for tests and tools that make throw-away keys (4 MiB).
inline constexpr ScryptParams kLightScrypt{4096, 8, 6};

// A decrypted key: the secret, its address and the file's id. The secret is wiped when the
// value is destroyed.
struct Key {
    Address address;
    crypto::SecretKey secret;
    std::array<uint8_t, 16> id{};

    Key() = default;
    Key(const Key&) = default;
    Key& operator=(const Key&) = default;
    ~Key();
};

// A key with a fresh random secret and id. Error "random source failed".
Result<Key> generateKey();
// A key for a given secret, with a fresh id. Error "invalid private key".
Result<Key> keyFromSecret(const crypto::SecretKey& secret);

// The key file (JSON text) of `key` under `passphrase`, with a fresh salt and IV.
Result<std::string> encryptKey(const Key& key, std::string_view passphrase,
                               const ScryptParams& params = kStandardScrypt);

// The key inside a key file. Errors: KeyErrc::Decrypt ("could not decrypt key with given
// passphrase") when the MAC does not match; KeyErrc::Other for anything malformed or unsupported
// ("invalid key file: ...", "unsupported key file version ...", "cipher not supported: ...",
// "kdf not supported: ...", ...).
KeyResult<Key> decryptKey(std::string_view json, std::string_view passphrase);

// The "address" member of a key file, without decrypting. Errors for text that is not a key
// file object or lacks a valid address.
Result<Address> keyFileAddress(std::string_view json);

// The name of a new key file: "UTC--<time>--<address>", the time in UTC as
// 2017-06-23T10-43-11.123456789Z and the address as 40 lower-case hex digits.
std::string keyFileName(std::chrono::system_clock::time_point time, const Address& address);

// The text form of a version 4 UUID: 8-4-4-4-12 lower-case hex digits.
std::string uuidText(const std::array<uint8_t, 16>& id);

}  // namespace ethlib::accounts
