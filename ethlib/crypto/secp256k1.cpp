#include "ethlib/crypto/secp256k1.hpp"

#include <openssl/rand.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <cstdlib>
#include <cstring>

#include "ethlib/base/keccak.hpp"
#include "ethlib/crypto/secret.hpp"

namespace ethlib::crypto {

namespace {

// The process-wide context. Randomised once at creation (blinding for signing); every later use
// only reads it, which libsecp256k1 allows from any number of threads.
const secp256k1_context* context() {
    static const secp256k1_context* ctx = [] {
        secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
        if (c == nullptr) std::abort();  // out of memory at start-up
        unsigned char seed[32];
        // Randomisation only strengthens signing against side channels; without it (no random
        // source) the context still works fully.
        if (RAND_bytes(seed, sizeof seed) == 1 && secp256k1_context_randomize(c, seed) != 1) {
            // Cannot fail for a freshly created context; nothing to undo either way.
        }
        std::memset(seed, 0, sizeof seed);
        return c;
    }();
    return ctx;
}

void toCompact(const Signature& sig, unsigned char out[64]) {
    sig.r.toBigEndian(out);
    sig.s.toBigEndian(out + 32);
}

}  // namespace

bool isValidSecretKey(const SecretKey& key) {
    return secp256k1_ec_seckey_verify(context(), key.data()) == 1;
}

Result<SecretKey> generateSecretKey() {
    SecretKey key;
    for (int attempt = 0; attempt < 64; ++attempt) {
        if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
            return Error("random source failed");
        if (isValidSecretKey(key)) return key;
    }
    return Error("random source failed");
}

Result<PublicKey> publicKeyOf(const SecretKey& key) {
    secp256k1_pubkey pub;
    if (secp256k1_ec_pubkey_create(context(), &pub, key.data()) != 1)
        return Error("invalid private key");
    unsigned char out[65];
    size_t len = sizeof out;
    secp256k1_ec_pubkey_serialize(context(), out, &len, &pub, SECP256K1_EC_UNCOMPRESSED);
    PublicKey result;
    std::memcpy(result.data(), out + 1, 64);
    return result;
}

Result<FixedBytes<33>> compressedPublicKeyOf(const SecretKey& key) {
    secp256k1_pubkey pub;
    if (secp256k1_ec_pubkey_create(context(), &pub, key.data()) != 1)
        return Error("invalid private key");
    FixedBytes<33> out;
    size_t len = out.size();
    secp256k1_ec_pubkey_serialize(context(), out.data(), &len, &pub, SECP256K1_EC_COMPRESSED);
    return out;
}

Result<SecretKey> addToSecretKey(const SecretKey& key, const FixedBytes<32>& tweak) {
    if (!isValidSecretKey(key)) return Error("invalid private key");
    SecretKey sum = key;
    // Fails when the tweak is not below n or the sum is zero; `sum` is then unspecified.
    if (secp256k1_ec_seckey_tweak_add(context(), sum.data(), tweak.data()) != 1) {
        cleanse(sum.data(), sum.size());
        return Error("invalid key tweak");
    }
    return sum;
}

Address toAddress(const PublicKey& key) {
    uint8_t h[32];
    keccak256(key.data(), key.size(), h);
    Address a;
    std::memcpy(a.data(), h + 12, 20);
    return a;
}

Result<Signature> sign(const Hash& digest, const SecretKey& key) {
    secp256k1_ecdsa_recoverable_signature rsig;
    if (secp256k1_ecdsa_sign_recoverable(context(), &rsig, digest.data(), key.data(), nullptr,
                                         nullptr) != 1)
        return Error("invalid private key");
    unsigned char compact[64];
    int recid = 0;
    secp256k1_ecdsa_recoverable_signature_serialize_compact(context(), compact, &recid, &rsig);
    Signature sig;
    sig.r = uint256::fromBigEndian(compact);
    sig.s = uint256::fromBigEndian(compact + 32);
    sig.recoveryId = static_cast<uint8_t>(recid);
    return sig;
}

Result<PublicKey> recoverPublicKey(const Hash& digest, const Signature& sig) {
    if (sig.recoveryId > 3) return Error("invalid signature recovery id");
    unsigned char compact[64];
    toCompact(sig, compact);
    secp256k1_ecdsa_recoverable_signature rsig;
    // Parsing fails when r or s is not below n; recovery fails for zero values and for an r with
    // no point on the curve.
    if (secp256k1_ecdsa_recoverable_signature_parse_compact(context(), &rsig, compact,
                                                            sig.recoveryId) != 1)
        return Error("invalid signature");
    secp256k1_pubkey pub;
    if (secp256k1_ecdsa_recover(context(), &pub, &rsig, digest.data()) != 1)
        return Error("invalid signature");
    unsigned char out[65];
    size_t len = sizeof out;
    secp256k1_ec_pubkey_serialize(context(), out, &len, &pub, SECP256K1_EC_UNCOMPRESSED);
    PublicKey result;
    std::memcpy(result.data(), out + 1, 64);
    return result;
}

Result<Address> recoverAddress(const Hash& digest, const Signature& sig) {
    auto pub = recoverPublicKey(digest, sig);
    if (!pub) return pub.error();
    return toAddress(*pub);
}

bool validSignatureValues(uint8_t recoveryId, const uint256& r, const uint256& s, bool lowS) {
    if (recoveryId > 1) return false;
    if (r == 0 || s == 0) return false;
    if (r >= kSecp256k1N) return false;
    return lowS ? s <= kSecp256k1HalfN : s < kSecp256k1N;
}

}  // namespace ethlib::crypto
