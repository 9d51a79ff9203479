/*
 * Reads and writes version-3 JSON key files. encryptKey derives 32 bytes with scrypt from the
 * passphrase and a random salt, encrypts the secret with AES-128-CTR under the first 16, and sets
 * the MAC to Keccak-256 of the second 16 followed by the ciphertext. decryptKey reverses this: it
 * parses the file, checks the version, cipher and the sizes of iv and MAC, and derives the key
 * with scrypt or PBKDF2 as the file names. It then compares the MAC before decrypting and rebuilds
 * the key and its address from the secret. Member names match exactly or else ignoring ASCII case.
 */
#include "ethlib/accounts/key_file.hpp"

#include <openssl/crypto.h>

#include <ctime>

#include <nlohmann/json.hpp>

#include "ethlib/base/hex.hpp"
#include "ethlib/base/keccak.hpp"
#include "ethlib/crypto/aes_ctr.hpp"
#include "ethlib/crypto/kdf.hpp"
#include "ethlib/crypto/random.hpp"
#include "ethlib/crypto/secret.hpp"

namespace ethlib::accounts {
namespace {

using json = nlohmann::json;

// The first 16 bytes are the AES key and the next 16 the MAC key, so files asking for fewer are
// refused.
constexpr size_t kDerivedKeyLength = 32;

// Folds only ASCII A–Z; every other byte must match exactly.
bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The member `name` of an object: the exact name first, else one that differs only in letter
// case. Null when absent.
const json* member(const json& obj, std::string_view name) {
    if (!obj.is_object()) return nullptr;
    if (auto it = obj.find(std::string(name)); it != obj.end()) return &*it;
    // The fallback scans linearly, and the first case-insensitive match in the object's iteration
    // order wins.
    for (auto it = obj.begin(); it != obj.end(); ++it)
        if (equalFold(it.key(), name)) return &*it;
    return nullptr;
}

// Every format problem gets code Other and a common prefix, which keeps them apart from Decrypt.
KeyError invalid(std::string what) {
    return errOther("invalid key file: " + std::move(what));
}

KeyResult<std::string> stringField(const json& obj, std::string_view name) {
    const json* v = member(obj, name);
    if (!v || !v->is_string())
        return invalid("missing or non-string \"" + std::string(name) + "\"");
    return v->get<std::string>();
}

KeyResult<Bytes> hexField(const json& obj, std::string_view name) {
    auto s = stringField(obj, name);
    if (!s) return s.error();
    auto b = fromHex(*s);
    // fromHex's own error text is kept, prefixed with the field's name.
    if (!b) return invalid("\"" + std::string(name) + "\": " + b.error().text());
    return std::move(*b);
}

KeyResult<uint64_t> uintField(const json& obj, std::string_view name) {
    const json* v = member(obj, name);
    // Accepts unsigned values and non-negative signed ones. Floats, strings and negatives such as
    // "n": -1 are refused, while "n": 262144 passes.
    if (!v || !v->is_number_integer() || (!v->is_number_unsigned() && v->get<int64_t>() < 0))
        return invalid("missing or non-integer \"" + std::string(name) + "\"");
    return v->get<uint64_t>();
}

// Reads the kdf name and its params, checks salt and dklen, and runs the named function to produce
// dklen bytes. An unknown kdf name is refused.
KeyResult<crypto::SecretBytes> deriveKey(const json& cryptoObj, std::string_view passphrase) {
    auto kdf = stringField(cryptoObj, "kdf");
    if (!kdf) return kdf.error();
    const json* params = member(cryptoObj, "kdfparams");
    if (!params || !params->is_object()) return invalid("missing \"kdfparams\"");
    auto salt = hexField(*params, "salt");
    if (!salt) return salt.error();
    auto dklen = uintField(*params, "dklen");
    if (!dklen) return dklen.error();
    // The AES key and the MAC key are the first two 16-byte halves.
    if (*dklen < kDerivedKeyLength) return invalid("\"dklen\" below 32");

    // A placeholder that each branch not returning early overwrites.
    Result<crypto::SecretBytes> derived = Error("");
    if (*kdf == "scrypt") {
        auto n = uintField(*params, "n");
        auto r = uintField(*params, "r");
        auto p = uintField(*params, "p");
        if (!n) return n.error();
        if (!r) return r.error();
        if (!p) return p.error();
        // r and p must fit in 32 bits before they are narrowed; n is passed through unchanged.
        if (*r > UINT32_MAX || *p > UINT32_MAX) return errOther("invalid scrypt parameters");
        derived = crypto::scrypt(passphrase, *salt, *n, static_cast<uint32_t>(*r),
                                 static_cast<uint32_t>(*p), *dklen);
    } else if (*kdf == "pbkdf2") {
        auto prf = stringField(*params, "prf");
        if (!prf) return prf.error();
        if (*prf != "hmac-sha256") return errOther("unsupported PBKDF2 PRF: " + *prf);
        auto c = uintField(*params, "c");
        if (!c) return c.error();
        derived = crypto::pbkdf2HmacSha256(passphrase, *salt, *c, *dklen);
    } else {
        return errOther("kdf not supported: " + *kdf);
    }
    // Any derivation failure comes back as Other with its text.
    if (!derived) return errOther(derived.error().text());
    return std::move(*derived);
}

}  // namespace

// Wipes the secret when a Key is destroyed.
Key::~Key() {
    crypto::cleanse(secret.data(), secret.size());
}

// The address comes from the secret's public key; the id is 16 fresh random bytes.
Result<Key> keyFromSecret(const crypto::SecretKey& secret) {
    auto pub = crypto::publicKeyOf(secret);
    if (!pub) return pub.error();
    Key key;
    key.secret = secret;
    key.address = crypto::toAddress(*pub);
    if (Status st = crypto::randomBytes(key.id); !st) return st.error();
    // RFC 4122 version 4 (random) in the high nibble of byte 6, variant 10 in byte 8.
    key.id[6] = static_cast<uint8_t>((key.id[6] & 0x0f) | 0x40);
    key.id[8] = static_cast<uint8_t>((key.id[8] & 0x3f) | 0x80);
    return key;
}

Result<Key> generateKey() {
    auto secret = crypto::generateSecretKey();
    if (!secret) return secret.error();
    auto key = keyFromSecret(*secret);
    // Wipes the local secret after keyFromSecret has copied it into the key.
    crypto::cleanse(secret->data(), secret->size());
    return key;
}

Result<std::string> encryptKey(const Key& key, std::string_view passphrase,
                               const ScryptParams& params) {
    // Salt and iv are drawn anew on each call, so two encryptions of one key differ.
    std::array<uint8_t, 32> salt;
    std::array<uint8_t, 16> iv;
    if (Status st = crypto::randomBytes(salt); !st) return st.error();
    if (Status st = crypto::randomBytes(iv); !st) return st.error();
    auto derived =
        crypto::scrypt(passphrase, salt, params.n, params.r, params.p, kDerivedKeyLength);
    if (!derived) return derived.error();
    auto ciphertext = crypto::aes128Ctr(derived->view(0, 16), iv, key.secret.view());
    if (!ciphertext) return ciphertext.error();
    // decryptKey recomputes the same Keccak-256 over the MAC half and the ciphertext, and compares
    // the result with this value.
    const Hash mac = keccak256(concat(derived->view(16, 16), ciphertext->view()));

    json kdfparams = {{"dklen", kDerivedKeyLength},
                      {"n", params.n},
                      {"p", params.p},
                      {"r", params.r},
                      {"salt", toHex(salt, false)}};
    json cryptoObj = {{"cipher", "aes-128-ctr"},
                      {"ciphertext", toHex(ciphertext->view(), false)},
                      {"cipherparams", {{"iv", toHex(iv, false)}}},
                      {"kdf", "scrypt"},
                      {"kdfparams", std::move(kdfparams)},
                      {"mac", toHex(mac.view(), false)}};
    json file = {{"address", toHex(key.address.view(), false)},
                 {"crypto", std::move(cryptoObj)},
                 {"id", uuidText(key.id)},
                 {"version", 3}};
    return file.dump();
}

KeyResult<Key> decryptKey(std::string_view text, std::string_view passphrase) {
    // Parsing without exceptions: malformed text yields a discarded value instead of throwing.
    const json file = json::parse(text.begin(), text.end(), nullptr, false);
    if (file.is_discarded() || !file.is_object()) return invalid("not a JSON object");
    const json* version = member(file, "version");
    // The version must be the integer 3; "3" as a string or 3.0 as a float are refused.
    if (!version || !version->is_number_integer() || version->get<int64_t>() != 3)
        return errOther("unsupported key file version " + (version ? version->dump() : "(none)") +
                        ", want 3");
    const json* cryptoObj = member(file, "crypto");
    if (!cryptoObj || !cryptoObj->is_object()) return invalid("missing \"crypto\"");

    auto cipher = stringField(*cryptoObj, "cipher");
    if (!cipher) return cipher.error();
    if (*cipher != "aes-128-ctr") return errOther("cipher not supported: " + *cipher);
    const json* cipherparams = member(*cryptoObj, "cipherparams");
    if (!cipherparams || !cipherparams->is_object()) return invalid("missing \"cipherparams\"");
    auto iv = hexField(*cipherparams, "iv");
    if (!iv) return iv.error();
    if (iv->size() != 16) return invalid("\"iv\" is not 16 bytes");
    auto ciphertext = hexField(*cryptoObj, "ciphertext");
    if (!ciphertext) return ciphertext.error();
    auto mac = hexField(*cryptoObj, "mac");
    if (!mac) return mac.error();
    if (mac->size() != 32) return invalid("\"mac\" is not 32 bytes");

    // The MAC is checked before any decryption, so a wrong passphrase ends as Decrypt while
    // malformed files end as Other.
    auto derived = deriveKey(*cryptoObj, passphrase);
    if (!derived) return derived.error();
    const Hash want = keccak256(concat(derived->view(16, 16), *ciphertext));
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    if (CRYPTO_memcmp(want.data(), mac->data(), 32) != 0) return errDecrypt();

    auto plain = crypto::aes128Ctr(derived->view(0, 16), *iv, *ciphertext);
    if (!plain) return errOther(plain.error().text());
    // CTR output is as long as the ciphertext, so this refuses ciphertexts of any length other
    // than a secret key's.
    if (plain->size() != crypto::SecretKey::kSize)
        return invalid("the private key is not 32 bytes");
    crypto::SecretKey secret(crypto::SecretKey::fromView(plain->view()));
    // The address is recomputed from the secret; the file's "address" member is never consulted
    // here.
    auto key = keyFromSecret(secret);
    crypto::cleanse(secret.data(), secret.size());
    if (!key) return errOther(key.error().text());

    // Keep the file's id when it has a readable one; the id is only a label.
    if (auto id = stringField(file, "id"); id) {
        // Strips the dashes, so a 36-character id becomes 32 hex digits, or 16 bytes. Any other
        // result leaves the random id in place.
        std::string hex;
        for (char c : *id)
            if (c != '-') hex += c;
        if (auto b = fromHex(hex); b && b->size() == 16)
            std::copy(b->begin(), b->end(), key->id.begin());
    }
    return std::move(*key);
}

// Reads only the "address" member, with no passphrase and no check against the encrypted key.
Result<Address> keyFileAddress(std::string_view text) {
    const json file = json::parse(text.begin(), text.end(), nullptr, false);
    if (file.is_discarded() || !file.is_object()) return Error("not a JSON object");
    const json* address = member(file, "address");
    if (!address || !address->is_string()) return Error("no \"address\" member");
    return Address::fromHex(address->get<std::string>());
}

// Builds "UTC--<date>T<hh-mm-ss>.<nanoseconds>Z--<address hex>". For example, 1.5 s after the
// epoch gives "UTC--1970-01-01T00-00-01.500000000Z--…".
std::string keyFileName(std::chrono::system_clock::time_point time, const Address& address) {
    using namespace std::chrono;
    const auto since = time.time_since_epoch();
    auto secs = duration_cast<seconds>(since);
    auto nanos = duration_cast<nanoseconds>(since - secs).count();
    if (nanos < 0) {  // before 1970: floor to the second below
        // The cast truncates toward zero, so −0.25 s gives 0 s and −250,000,000 ns. This step
        // turns that into −1 s and 750,000,000 ns, which formats as
        // 1969-12-31T23-59-59.750000000Z.
        secs -= seconds(1);
        nanos += 1000000000;
    }
    const std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d-%02d-%02d.%09lldZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<long long>(nanos));
    return "UTC--" + std::string(buf) + "--" + toHex(address.view(), false);
}

std::string uuidText(const std::array<uint8_t, 16>& id) {
    // Splits the 32 hex digits into groups of 8, 4, 4, 4 and 12 joined by dashes.
    const std::string hex = toHex(id, false);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

}  // namespace ethlib::accounts
