#pragma once
// Hierarchical deterministic keys: the seed of a mnemonic sentence (BIP-39), private key
// derivation from a seed along a path such as m/44'/60'/0'/0/3 (BIP-32), and the Base58Check
// form of extended keys (xprv..., xpub...). Wallets and local development chains use these to
// turn one sentence into the same list of accounts everywhere. Thread-safe.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ethlib/base/bytes.hpp"
#include "ethlib/crypto/secp256k1.hpp"
#include "ethlib/crypto/secret.hpp"

namespace ethlib::crypto {

// Child numbers at or above this are hardened (written with ' or h in paths).
inline constexpr uint32_t kHardenedKey = 0x80000000u;

// The path of Ethereum account i in wallets that follow BIP-44: m/44'/60'/0'/0/i.
inline constexpr std::string_view kEthereumAccountPath = "m/44'/60'/0'/0";

// A private extended key: the key, its chain code and where it sits in the tree.
struct ExtendedKey {
    SecretKey key;
    FixedBytes<32> chainCode;
    uint8_t depth = 0;
    uint32_t parentFingerprint = 0;  // first 4 bytes of HASH160 of the parent's public key
    uint32_t childNumber = 0;
};

// The 64-byte seed of a mnemonic sentence and optional passphrase: PBKDF2-HMAC-SHA512 with 2048
// iterations and the salt "mnemonic" + passphrase. The words are taken as given, joined by single
// spaces whatever whitespace separates them; their checksum is not checked. Errors: "empty
// mnemonic", "mnemonic is not ASCII" (the normalisation other scripts need is not done here).
Result<SecretBytes> mnemonicSeed(std::string_view mnemonic, std::string_view passphrase = "");

// Checks a sentence against the English word list: 12, 15, 18, 21 or 24 words of the list whose
// last bits are the checksum of the others (whitespace as for mnemonicSeed). Errors: "mnemonic
// has N words, want 12, 15, 18, 21 or 24", "unknown mnemonic word \"w\"", "invalid mnemonic
// checksum". A seed can be made from any sentence; this only catches mistyped ones.
Status checkMnemonic(std::string_view mnemonic);

// The master key of a 16- to 64-byte seed. Errors: "invalid seed length", "unusable seed" (the
// derived key is zero or not below n; the seed must be replaced).
Result<ExtendedKey> masterKey(BytesView seed);

// The child `index` of `parent` (hardened when index >= kHardenedKey). Errors: "invalid key
// tweak" for the rare index whose key is unusable (the caller moves to the next index), "maximum
// depth reached".
Result<ExtendedKey> deriveChild(const ExtendedKey& parent, uint32_t index);

// The child numbers of a path "m/a/b'/c/...", where ', h or H marks a hardened number. Errors:
// "invalid derivation path ..." naming the path.
Result<std::vector<uint32_t>> parseDerivationPath(std::string_view path);

// The key at `path` below the master key `master`.
Result<ExtendedKey> derivePath(const ExtendedKey& master, std::string_view path);

// The Base58Check forms of the key: "xprv..." (private) and "xpub..." (its public key).
std::string encodeExtendedPrivate(const ExtendedKey& k);
Result<std::string> encodeExtendedPublic(const ExtendedKey& k);

// The private keys of the first `count` Ethereum accounts of a mnemonic (kEthereumAccountPath/i,
// i = 0 .. count-1).
Result<std::vector<SecretKey>> mnemonicAccountKeys(std::string_view mnemonic, size_t count,
                                                   std::string_view passphrase = "");

}  // namespace ethlib::crypto
