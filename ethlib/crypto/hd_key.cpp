/*
 * Turns a mnemonic into account keys by hierarchical deterministic derivation. checkMnemonic
 * validates the words against a 2048-entry list and a SHA-256 checksum. mnemonicSeed stretches
 * them with PBKDF2-HMAC-SHA512 into a 64-byte seed, which HMAC-SHA512 turns into a master key and
 * chain code. Each child adds the left half of an HMAC over the parent's key or public key to the
 * parent key. A path string is parsed into indexes and walked one child at a time. Keys serialize
 * as 78-byte base58 records with a four-byte double SHA-256 checksum, and many temporary secret
 * buffers go to cleanse after use.
 */
#include "ethlib/crypto/hd_key.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>

#include "ethlib/crypto/ripemd160.hpp"
#include "ethlib/crypto/sha256.hpp"

namespace ethlib::crypto {
namespace {

constexpr uint32_t kVersionPrivate = 0x0488ADE4;  // "xprv" on the main network
constexpr uint32_t kVersionPublic = 0x0488B21E;   // "xpub"

// HMAC-SHA512(key, data) into `out`, 64 bytes. Cannot fail with these inputs short of the library
// running out of memory, which is reported.
Status hmacSha512(BytesView key, BytesView data, uint8_t out[64]) {
    // HMAC reports the digest length through len; any value other than 64 is treated as failure,
    // like a null return.
    unsigned int len = 64;
    if (HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out,
             &len) == nullptr ||
        len != 64)
        return Error("hmac-sha512 failed");
    return {};
}

void putBE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The private key and chain code of an HMAC output: IL is the key (or the tweak), IR the code.
struct Halves {
    FixedBytes<32> left;
    FixedBytes<32> right;
};
Halves split(const uint8_t i[64]) {
    Halves h;
    std::memcpy(h.left.data(), i, 32);
    std::memcpy(h.right.data(), i + 32, 32);
    return h;
}

std::string base58(BytesView data) {
    static constexpr char kAlphabet[] =
        "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    size_t zeros = 0;
    while (zeros < data.size() && data[zeros] == 0) ++zeros;
    // Base-58 digits, least significant first; each input byte multiplies them by 256.
    std::vector<uint8_t> digits;
    // Each byte needs about log 256 / log 58 ≈ 1.37 base-58 digits, hence the 138/100 reserve.
    digits.reserve(data.size() * 138 / 100 + 1);
    // Leading zero bytes are skipped here, since they would vanish as leading zero digits, and
    // come back as '1' characters at 648. E.g. {0x00, 0x3A} gives '1', then 58 = 1·58 + 0 as
    // digits '2' '1', so "121".
    for (size_t i = zeros; i < data.size(); ++i) {
        unsigned carry = data[i];
        for (auto& d : digits) {
            // Between digits carry stays below 256, so d·256 + carry is under 58·256 and cannot
            // overflow unsigned.
            carry += static_cast<unsigned>(d) << 8;
            d = static_cast<uint8_t>(carry % 58);
            carry /= 58;
        }
        while (carry) {
            digits.push_back(static_cast<uint8_t>(carry % 58));
            carry /= 58;
        }
    }
    std::string out(zeros, '1');
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) out.push_back(kAlphabet[*it]);
    return out;
}

// Appends the first four bytes of SHA-256 applied twice to the payload; the vector is taken by
// value, so the caller's copy gains no checksum.
std::string base58Check(std::vector<uint8_t> payload) {
    Hash once = sha256(BytesView(payload.data(), payload.size()));
    Hash twice = sha256(once.view());
    payload.insert(payload.end(), twice.begin(), twice.begin() + 4);
    return base58(BytesView(payload.data(), payload.size()));
}

// The 78 serialized bytes of an extended key without the key material (filled by the caller at
// offset 45).
std::vector<uint8_t> serializedHeader(const ExtendedKey& k, uint32_t version) {
    // Layout: version at 0..3, depth at 4, parent fingerprint at 5..8, child number at 9..12,
    // chain code at 13..44 and key material at 45..77, with integers big-endian.
    std::vector<uint8_t> out(78);
    putBE32(out.data(), version);
    out[4] = k.depth;
    putBE32(out.data() + 5, k.parentFingerprint);
    putBE32(out.data() + 9, k.childNumber);
    std::memcpy(out.data() + 13, k.chainCode.data(), 32);
    return out;
}

Result<uint32_t> fingerprintOf(const SecretKey& key) {
    auto pub = compressedPublicKeyOf(key);
    if (!pub) return pub.error();
    Hash h = sha256(pub->view());
    Ripemd160Digest id = ripemd160(h.view());
    // The fingerprint is the first four bytes of RIPEMD-160(SHA-256(compressed public key)), read
    // big-endian.
    return (uint32_t{id[0]} << 24) | (uint32_t{id[1]} << 16) | (uint32_t{id[2]} << 8) | id[3];
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Splits on the six ASCII whitespace characters; runs of them, and leading or trailing ones,
// produce no empty words.
std::vector<std::string_view> wordsOf(std::string_view text) {
    std::vector<std::string_view> out;
    for (size_t i = 0; i < text.size();) {
        if (isSpace(text[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && !isSpace(text[end])) ++end;
        out.push_back(text.substr(i, end - i));
        i = end;
    }
    return out;
}

// checkMnemonic binary-searches this list, so its entries must be in ascending order; a word's
// position is its 11-bit value.
constexpr std::string_view kWords[] = {
#include "ethlib/crypto/mnemonic_words.inc"
};
static_assert(std::size(kWords) == 2048);

}  // namespace

Result<SecretBytes> mnemonicSeed(std::string_view mnemonic, std::string_view passphrase) {
    std::string words;
    // Rejoining with single spaces makes every whitespace layout of the same words give the same
    // seed.
    for (std::string_view w : wordsOf(mnemonic)) {
        if (!words.empty()) words.push_back(' ');
        words.append(w);
    }
    if (words.empty()) return Error("empty mnemonic");
    // Any byte of 0x80 or above in the words or passphrase is rejected, as no Unicode
    // normalization is applied before hashing.
    for (unsigned char c : std::string(words) + std::string(passphrase))
        if (c >= 0x80) return Error("mnemonic is not ASCII");
    std::string salt = "mnemonic" + std::string(passphrase);
    // PBKDF2 takes int lengths, so longer inputs are refused here rather than cut by the casts
    // below.
    if (words.size() > INT_MAX || salt.size() > INT_MAX) return Error("mnemonic too long");
    SecretBytes seed(64);
    // Password is the rejoined words, salt is "mnemonic" plus the passphrase, with 2048 rounds of
    // HMAC-SHA512 and a 64-byte output.
    const int ok = PKCS5_PBKDF2_HMAC(words.data(), static_cast<int>(words.size()),
                                     reinterpret_cast<const unsigned char*>(salt.data()),
                                     static_cast<int>(salt.size()), 2048, EVP_sha512(),
                                     static_cast<int>(seed.size()), seed.data());
    // These are wiped before the result is checked, so the failure path wipes them too.
    cleanse(words.data(), words.size());
    cleanse(salt.data(), salt.size());
    if (ok != 1) return Error("pbkdf2 failed");
    return seed;
}

Status checkMnemonic(std::string_view mnemonic) {
    const auto words = wordsOf(mnemonic);
    const size_t n = words.size();
    if (n < 12 || n > 24 || n % 3 != 0)
        return Error("mnemonic has " + std::to_string(n) + " words, want 12, 15, 18, 21 or 24");
    // Every word is 11 bits: the entropy (32 bits per 3 words) followed by its checksum, the
    // first (entropy bits / 32) bits of its SHA-256.
    std::vector<uint8_t> bits;
    bits.reserve(n * 11);
    for (std::string_view w : words) {
        const auto* it = std::lower_bound(std::begin(kWords), std::end(kWords), w);
        if (it == std::end(kWords) || *it != w)
            return Error("unknown mnemonic word \"" + std::string(w) + "\"");
        const auto index = static_cast<unsigned>(it - std::begin(kWords));
        for (int b = 10; b >= 0; --b) bits.push_back(static_cast<uint8_t>((index >> b) & 1));
    }
    // n words carry 11n bits: 32n/3 of entropy and n/3 of checksum; 12 words give 132 bits, 128 of
    // entropy and 4 of checksum.
    const size_t entropyBits = n / 3 * 32;
    std::vector<uint8_t> entropy(entropyBits / 8);
    for (size_t i = 0; i < entropyBits; ++i)
        entropy[i / 8] = static_cast<uint8_t>(entropy[i / 8] | bits[i] << (7 - i % 8));
    const Hash h = sha256(BytesView(entropy.data(), entropy.size()));
    cleanse(entropy.data(), entropy.size());
    bool ok = true;
    // Every checksum bit is compared before deciding, with no early exit.
    for (size_t i = 0; i < entropyBits / 32; ++i)
        ok &= bits[entropyBits + i] == ((h[i / 8] >> (7 - i % 8)) & 1);
    cleanse(bits.data(), bits.size());
    if (!ok) return Error("invalid mnemonic checksum");
    return {};
}

Result<ExtendedKey> masterKey(BytesView seed) {
    // Seeds of 16 to 64 bytes are accepted; mnemonicSeed yields 64.
    if (seed.size() < 16 || seed.size() > 64) return Error("invalid seed length");
    static constexpr char kKey[] = "Bitcoin seed";
    uint8_t i[64];
    if (Status s =
            hmacSha512(BytesView(reinterpret_cast<const uint8_t*>(kKey), sizeof kKey - 1), seed, i);
        !s)
        return s.error();
    Halves h = split(i);
    cleanse(i, sizeof i);
    ExtendedKey k;
    k.key = SecretKey(h.left);
    k.chainCode = h.right;
    cleanse(h.left.data(), h.left.size());
    // If IL fails isValidSecretKey, the seed gives no master key and an error is returned.
    if (!isValidSecretKey(k.key)) return Error("unusable seed");
    return k;
}

Result<ExtendedKey> deriveChild(const ExtendedKey& parent, uint32_t index) {
    // Child depth is stored as a uint8_t, so depth 255 cannot be exceeded.
    if (parent.depth == 255) return Error("maximum depth reached");
    uint8_t data[37];
    // Hardened indexes hash 0x00 and the 32-byte private key, others the 33-byte compressed public
    // key; either way 33 bytes precede the big-endian index, filling all 37.
    if (index >= kHardenedKey) {
        data[0] = 0;
        std::memcpy(data + 1, parent.key.data(), 32);
    } else {
        auto pub = compressedPublicKeyOf(parent.key);
        if (!pub) return pub.error();
        std::memcpy(data, pub->data(), 33);
    }
    putBE32(data + 33, index);
    uint8_t i[64];
    Status mac = hmacSha512(parent.chainCode.view(), BytesView(data, sizeof data), i);
    // data may hold the private key, so it is wiped before the HMAC result is checked.
    cleanse(data, sizeof data);
    if (!mac) return mac.error();
    Halves h = split(i);
    cleanse(i, sizeof i);
    // The child key is the parent key plus IL via addToSecretKey; a failure there is returned, not
    // skipped to another index.
    auto key = addToSecretKey(parent.key, h.left);
    cleanse(h.left.data(), h.left.size());
    if (!key) return key.error();
    auto fingerprint = fingerprintOf(parent.key);
    if (!fingerprint) return fingerprint.error();
    ExtendedKey child;
    child.key = *key;
    child.chainCode = h.right;
    child.depth = static_cast<uint8_t>(parent.depth + 1);
    child.parentFingerprint = *fingerprint;
    child.childNumber = index;
    return child;
}

Result<std::vector<uint32_t>> parseDerivationPath(std::string_view path) {
    auto bad = [&] { return Error("invalid derivation path \"" + std::string(path) + "\""); };
    // Paths must start with "m"; "m" alone gives no indexes, and derivePath then returns the
    // master unchanged.
    if (path.empty() || path[0] != 'm') return bad();
    std::vector<uint32_t> out;
    size_t i = 1;
    while (i < path.size()) {
        // Each segment is '/' plus at least one digit, so "m/", "m//1" and "m/1/" all fail.
        if (path[i] != '/' || i + 1 >= path.size()) return bad();
        ++i;
        uint64_t n = 0;
        size_t digits = 0;
        while (i < path.size() && path[i] >= '0' && path[i] <= '9') {
            n = n * 10 + static_cast<uint64_t>(path[i] - '0');
            // Checking after each digit keeps n below kHardenedKey, so long digit runs cannot
            // overflow before the hardened marker is added.
            if (n >= kHardenedKey) return bad();
            ++i;
            ++digits;
        }
        if (digits == 0) return bad();
        // A trailing ', h or H marks a hardened index; e.g. "m/44'/0" gives {44 + kHardenedKey,
        // 0}.
        if (i < path.size() && (path[i] == '\'' || path[i] == 'h' || path[i] == 'H')) {
            n += kHardenedKey;
            ++i;
        }
        out.push_back(static_cast<uint32_t>(n));
    }
    return out;
}

Result<ExtendedKey> derivePath(const ExtendedKey& master, std::string_view path) {
    auto indexes = parseDerivationPath(path);
    if (!indexes) return indexes.error();
    ExtendedKey k = master;
    for (uint32_t index : *indexes) {
        auto child = deriveChild(k, index);
        if (!child) return child.error();
        k = *child;
    }
    return k;
}

std::string encodeExtendedPrivate(const ExtendedKey& k) {
    std::vector<uint8_t> bytes = serializedHeader(k, kVersionPrivate);
    // Private keys are stored as 0x00 followed by the 32 key bytes, filling 45..77.
    bytes[45] = 0;
    std::memcpy(bytes.data() + 46, k.key.data(), 32);
    std::string out = base58Check(bytes);
    cleanse(bytes.data(), bytes.size());
    return out;
}

Result<std::string> encodeExtendedPublic(const ExtendedKey& k) {
    auto pub = compressedPublicKeyOf(k.key);
    if (!pub) return pub.error();
    std::vector<uint8_t> bytes = serializedHeader(k, kVersionPublic);
    // The 33-byte compressed public key fills 45..77 on its own.
    std::memcpy(bytes.data() + 45, pub->data(), 33);
    return base58Check(std::move(bytes));
}

Result<std::vector<SecretKey>> mnemonicAccountKeys(std::string_view mnemonic, size_t count,
                                                   std::string_view passphrase) {
    auto seed = mnemonicSeed(mnemonic, passphrase);
    if (!seed) return seed.error();
    auto master = masterKey(seed->view());
    if (!master) return master.error();
    auto parent = derivePath(*master, kEthereumAccountPath);
    if (!parent) return parent.error();
    std::vector<SecretKey> keys;
    keys.reserve(count);
    // Account keys are the non-hardened children 0..count-1 of the key at kEthereumAccountPath;
    // count 0 still derives that key and returns an empty list.
    for (size_t i = 0; i < count; ++i) {
        // An index at or above kHardenedKey would select a hardened child, so the loop stops with
        // an error there.
        if (i >= kHardenedKey) return Error("too many accounts");
        auto child = deriveChild(*parent, static_cast<uint32_t>(i));
        if (!child) return child.error();
        keys.push_back(child->key);
    }
    return keys;
}

}  // namespace ethlib::crypto
