#pragma once
// ECDSA over secp256k1 as Ethereum uses it: recoverable signatures (r, s, recovery id) over a
// 32-byte digest, public-key recovery, and the address of a public key (the last 20 bytes of the
// Keccak-256 hash of the 64-byte uncompressed key).
//
// Backed by libsecp256k1 with its recovery module. One process-wide context is created on first
// use and randomised once; afterwards it is only read, so every function here is thread-safe.

#include <cstdint>

#include "ethlib/base/bytes.hpp"
#include "ethlib/base/uint256.hpp"

namespace ethlib::crypto {

// The order n of the secp256k1 group, and n / 2 (the largest s the low-s rule of EIP-2 accepts).
inline constexpr uint256 kSecp256k1N(0xBFD25E8CD0364141ull, 0xBAAEDCE6AF48A03Bull,
                                     0xFFFFFFFFFFFFFFFEull, 0xFFFFFFFFFFFFFFFFull);
inline constexpr uint256 kSecp256k1HalfN(0xDFE92F46681B20A0ull, 0x5D576E7357A4501Dull,
                                         0xFFFFFFFFFFFFFFFFull, 0x7FFFFFFFFFFFFFFFull);

// A secret key: a big-endian scalar in [1, n-1].
struct SecretKey : FixedBytes<32> {
    constexpr SecretKey() = default;
    constexpr explicit SecretKey(const FixedBytes<32>& b) : FixedBytes<32>(b) {}
    static Result<SecretKey> fromHex(std::string_view s) {
        auto r = FixedBytes<32>::fromHex(s);
        if (!r) return r.error();
        return SecretKey(*r);
    }
};

// An uncompressed public key without its 0x04 prefix: X || Y, both big-endian.
struct PublicKey : FixedBytes<64> {
    constexpr PublicKey() = default;
    constexpr explicit PublicKey(const FixedBytes<64>& b) : FixedBytes<64>(b) {}
};

// A recoverable signature. `recoveryId` is 0 or 1 for every signature made here (2 and 3 stand
// for an r that overflowed the group order, which Ethereum never accepts).
struct Signature {
    uint256 r;
    uint256 s;
    uint8_t recoveryId = 0;

    bool operator==(const Signature&) const = default;
};

// True when the key is a valid scalar (non-zero, below n).
bool isValidSecretKey(const SecretKey& key);

// A fresh secret key from the operating system's random source.
Result<SecretKey> generateSecretKey();

// The public key of a secret key. Error "invalid private key" for an invalid scalar.
Result<PublicKey> publicKeyOf(const SecretKey& key);

// The 33-byte compressed public key of a secret key (0x02 or 0x03, then X). Error "invalid
// private key" for an invalid scalar.
Result<FixedBytes<33>> compressedPublicKeyOf(const SecretKey& key);

// (key + tweak) mod n, for hierarchical key derivation. Errors: "invalid private key" for an
// invalid key, "invalid key tweak" when the tweak is not below n or the sum is zero.
Result<SecretKey> addToSecretKey(const SecretKey& key, const FixedBytes<32>& tweak);

// The Ethereum address of a public key: Keccak-256(X || Y)[12:].
Address toAddress(const PublicKey& key);

// Signs a 32-byte digest with the deterministic nonce of RFC 6979. The result always has a low s
// (s <= n/2). Error "invalid private key" for an invalid scalar.
Result<Signature> sign(const Hash& digest, const SecretKey& key);

// The public key that made `sig` over `digest`. Errors: "invalid signature recovery id" when the
// id is above 3, "invalid signature" when r or s is zero or not below n, or when no key fits.
// High s values are accepted here; the rules that reject them live with the callers.
Result<PublicKey> recoverPublicKey(const Hash& digest, const Signature& sig);

// recoverPublicKey followed by toAddress.
Result<Address> recoverAddress(const Hash& digest, const Signature& sig);

// The value checks Ethereum applies before recovering: recovery id 0 or 1, 1 <= r < n and
// 1 <= s < n, and with `lowS` (Homestead, EIP-2) s <= n/2.
bool validSignatureValues(uint8_t recoveryId, const uint256& r, const uint256& s, bool lowS);

}  // namespace ethlib::crypto
