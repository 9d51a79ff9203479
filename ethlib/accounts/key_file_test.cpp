// Key files: encryption round trips, the MAC check, the JSON layout, the accepted variants and
// the errors of malformed files.
#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "ethlib/accounts/key_file.hpp"
#include "ethlib/base/hex.hpp"
#include "ethlib/base/keccak.hpp"
#include "ethlib/crypto/kdf.hpp"

namespace ethlib::accounts {
namespace {

using json = nlohmann::json;

// Small enough to keep each derivation at a few milliseconds.
constexpr ScryptParams kTestScrypt{1024, 8, 1};

// Checks the key-file functions against files this code writes, edited copies of them, and one
// PBKDF2 file from another tool. Each test starts from testKey, which builds a Key from a fixed
// secret through keyFromSecret, so every encrypted file holds the same 32-byte secret and the
// address the first test expects. Files are encrypted with small scrypt costs, and decryptKey
// reads those costs back from the file. Failures are matched by KeyErrc code and by whole message
// text, so changing an error string in the key-file code means changing the tables here as well.
Key testKey() {
    auto secret = crypto::SecretKey::fromHex(
        "7a28b5ba57c53603b0b07b56bba752f7784bf506fa95edc395f5cf6c7514fe9d");
    // EXPECT rather than ASSERT because gtest's ASSERT macros return from the enclosing function,
    // which must then return void, and this one returns a Key.
    EXPECT_TRUE(secret.ok());
    auto key = keyFromSecret(*secret);
    EXPECT_TRUE(key.ok());
    return *key;
}

TEST(KeyFile, RoundTripKeepsSecretAddressAndId) {
    const Key key = testKey();
    auto text = encryptKey(key, "foo bar", kTestScrypt);
    ASSERT_TRUE(text.ok()) << text.error().text();
    // Only encryptKey is given kTestScrypt: decryptKey takes n, r and p from the file's kdfparams.
    auto back = decryptKey(*text, "foo bar");
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(back->secret, key.secret);
    EXPECT_EQ(back->address, key.address);
    // The id must survive the round trip: the file holds it as UUID text, and decryptKey parses
    // that text back into the 16 bytes.
    EXPECT_EQ(back->id, key.id);
    EXPECT_EQ(back->address.hex(), "0x008aeeda4d805471df9b2a5b0f38a0c3bcba786b");
}

TEST(KeyFile, LayoutOfANewFile) {
    const Key key = testKey();
    auto text = encryptKey(key, "pass", ScryptParams{2048, 4, 2});
    ASSERT_TRUE(text.ok());
    const json f = json::parse(*text);
    // The file's address has no "0x" prefix, unlike Address::hex() above.
    EXPECT_EQ(f["address"], "008aeeda4d805471df9b2a5b0f38a0c3bcba786b");
    EXPECT_EQ(f["version"], 3);
    // A third group starting with 4 and a fourth group starting with 8, 9, a or b are the version
    // and variant digits of a random (version 4) UUID.
    EXPECT_TRUE(
        std::regex_match(f["id"].get<std::string>(),
                         std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                    "[0-9a-f]{12}")))
        << f["id"];
    const json& c = f["crypto"];
    EXPECT_EQ(c["cipher"], "aes-128-ctr");
    EXPECT_EQ(c["kdf"], "scrypt");
    EXPECT_EQ(c["kdfparams"]["n"], 2048);
    EXPECT_EQ(c["kdfparams"]["r"], 4);
    EXPECT_EQ(c["kdfparams"]["p"], 2);
    EXPECT_EQ(c["kdfparams"]["dklen"], 32);
    // Each hex length is twice a byte count: a 32-byte salt, a 16-byte IV, a 32-byte ciphertext
    // for the 32-byte secret (CTR mode adds no padding) and a 32-byte Keccak-256 MAC.
    EXPECT_EQ(c["kdfparams"]["salt"].get<std::string>().size(), 64u);
    EXPECT_EQ(c["cipherparams"]["iv"].get<std::string>().size(), 32u);
    EXPECT_EQ(c["ciphertext"].get<std::string>().size(), 64u);
    EXPECT_EQ(c["mac"].get<std::string>().size(), 64u);
    // The secret never appears in the file.
    EXPECT_EQ(text->find(toHex(key.secret.view(), false)), std::string::npos);
    // Salt and IV are fresh for every file: the same key and passphrase give other bytes.
    auto again = encryptKey(key, "pass", ScryptParams{2048, 4, 2});
    ASSERT_TRUE(again.ok());
    const json g = json::parse(*again);
    EXPECT_NE(g["crypto"]["kdfparams"]["salt"], c["kdfparams"]["salt"]);
    EXPECT_NE(g["crypto"]["ciphertext"], c["ciphertext"]);
}

TEST(KeyFile, WrongPassphraseAndTamperingFailTheMac) {
    auto text = encryptKey(testKey(), "right", kTestScrypt);
    ASSERT_TRUE(text.ok());
    const json good = json::parse(*text);

    // Changes only the final hex digit, so the value stays valid hex of the same length, and only
    // the MAC check can notice the change.
    auto flipLast = [](std::string hex) {
        hex.back() = hex.back() == '0' ? '1' : '0';
        return hex;
    };
    json badMac = good;
    badMac["crypto"]["mac"] = flipLast(good["crypto"]["mac"]);
    json badCiphertext = good;
    badCiphertext["crypto"]["ciphertext"] = flipLast(good["crypto"]["ciphertext"]);
    json badSalt = good;
    badSalt["crypto"]["kdfparams"]["salt"] = flipLast(good["crypto"]["kdfparams"]["salt"]);

    // A wrong passphrase, an empty one, and single-digit edits to the MAC, the ciphertext and the
    // salt. A changed salt gives another derived key, so every case must fail at the MAC check
    // with KeyErrc::Decrypt rather than with a parse error.
    const std::pair<std::string, std::string> cases[] = {
        {good.dump(), "wrong"},          {good.dump(), ""},         {badMac.dump(), "right"},
        {badCiphertext.dump(), "right"}, {badSalt.dump(), "right"},
    };
    for (const auto& [file, pass] : cases) {
        auto r = decryptKey(file, pass);
        // The streamed passphrase identifies the failing case; the three tampered files all use
        // "right".
        ASSERT_FALSE(r.ok()) << pass;
        EXPECT_EQ(r.code(), KeyErrc::Decrypt);
        EXPECT_EQ(r.error().message, "could not decrypt key with given passphrase");
    }
}

// A file written by another tool: PBKDF2, a 16-byte salt, "Crypto" capitalised and a version
// member inside it. The values are those of the public key-store test "python generated test
// with odd iv"; member names do not enter the MAC.
constexpr std::string_view kPbkdf2File = R"({
  "version": 3,
  "Crypto": {
    "ciphertext": "ee75456c006b1e468133c5d2a916bacd3cf515ced4d9b021b5c59978007d1e87",
    "version": 1,
    "kdf": "pbkdf2",
    "kdfparams": {"dklen": 32, "c": 262144, "prf": "hmac-sha256",
                  "salt": "504490577620f64f43d73f29479c2cf0"},
    "mac": "196815708465de9af7504144a1360d08874fc3c30bb0e648ce88fbc36830d35d",
    "cipherparams": {"iv": "514ccc8c4fb3e60e5538e0cf1e27c233"},
    "cipher": "aes-128-ctr"
  },
  "id": "98d193c7-5174-4c7c-5345-c1daf95477b5"
})";

TEST(KeyFile, ReadsPbkdf2AndCapitalisedCrypto) {
    auto key = decryptKey(kPbkdf2File, "foo");
    ASSERT_TRUE(key.ok()) << key.error().message;
    std::string want;
    // The expected secret is the byte 0x01 repeated 32 times, written as 64 hex digits.
    for (int i = 0; i < 32; ++i) want += "01";
    EXPECT_EQ(toHex(key->secret.view(), false), want);
    // The fourth group starts with 5, outside the variant digits that new ids get, and decryptKey
    // still accepts the id and keeps its text unchanged.
    EXPECT_EQ(uuidText(key->id), "98d193c7-5174-4c7c-5345-c1daf95477b5");
    // A passphrase one letter short must fail the MAC check rather than yield some other key.
    EXPECT_EQ(decryptKey(kPbkdf2File, "fo").code(), KeyErrc::Decrypt);
}

TEST(KeyFile, MalformedFilesAreErrorsNotCrashes) {
    auto text = encryptKey(testKey(), "p", kTestScrypt);
    ASSERT_TRUE(text.ok());
    const json good = json::parse(*text);
    // Copies the good file, applies one edit and serialises it, so each case differs from a
    // decryptable file in exactly one member.
    auto with = [&](auto edit) {
        json f = good;
        edit(f);
        return f.dump();
    };
    struct Case {
        std::string file;
        std::string error;
    };
    // Messages are compared whole, so each edit must reach the check that names it. A negative n
    // is rejected as a non-integer before any scrypt check; n = 1000 fails the scrypt parameter
    // check; with r = 8, scrypt needs about 128·r·n bytes, which for n = 2^40 is 2^50 bytes, the
    // memory error.
    const Case cases[] = {
        {"", "invalid key file: not a JSON object"},
        {"[1,2]", "invalid key file: not a JSON object"},
        {"{\"version\":3", "invalid key file: not a JSON object"},
        {with([](json& f) { f["version"] = 1; }), "unsupported key file version 1, want 3"},
        {with([](json& f) { f.erase("version"); }), "unsupported key file version (none), want 3"},
        {with([](json& f) { f.erase("crypto"); }), "invalid key file: missing \"crypto\""},
        {with([](json& f) { f["crypto"]["cipher"] = "aes-256-cbc"; }),
         "cipher not supported: aes-256-cbc"},
        {with([](json& f) { f["crypto"]["kdf"] = "argon2"; }), "kdf not supported: argon2"},
        {with([](json& f) { f["crypto"]["cipherparams"]["iv"] = "00ff"; }),
         "invalid key file: \"iv\" is not 16 bytes"},
        {with([](json& f) { f["crypto"]["ciphertext"] = "xyz"; }),
         "invalid key file: \"ciphertext\": hex string of odd length"},
        {with([](json& f) { f["crypto"]["mac"] = 5; }),
         "invalid key file: missing or non-string \"mac\""},
        {with([](json& f) { f["crypto"]["kdfparams"]["dklen"] = 16; }),
         "invalid key file: \"dklen\" below 32"},
        {with([](json& f) { f["crypto"]["kdfparams"]["n"] = -1024; }),
         "invalid key file: missing or non-integer \"n\""},
        {with([](json& f) { f["crypto"]["kdfparams"]["n"] = 1000; }), "invalid scrypt parameters"},
        {with([](json& f) { f["crypto"]["kdfparams"]["n"] = uint64_t{1} << 40; }),
         "scrypt parameters need too much memory"},
        {with([](json& f) { f["crypto"]["kdfparams"]["r"] = uint64_t{1} << 33; }),
         "invalid scrypt parameters"},
    };
    for (const auto& c : cases) {
        auto r = decryptKey(c.file, "p");
        ASSERT_FALSE(r.ok()) << c.file;
        EXPECT_EQ(r.code(), KeyErrc::Other) << c.file;
        EXPECT_EQ(r.error().message, c.error) << c.file;
    }
}

TEST(KeyFile, PlaintextOfTheWrongLengthIsRejected) {
    // A well-formed file whose ciphertext (and MAC) cover 31 bytes instead of a 32-byte key.
    const Key key = testKey();
    auto text = encryptKey(key, "p", kTestScrypt);
    ASSERT_TRUE(text.ok());
    json f = json::parse(*text);
    // Derives the file's key again with the same passphrase, salt and kTestScrypt costs, so that a
    // valid MAC can be computed over the shortened ciphertext.
    const auto derived = crypto::scrypt(
        "p", *fromHex(f["crypto"]["kdfparams"]["salt"].get<std::string>()), 1024, 8, 1, 32);
    ASSERT_TRUE(derived.ok());
    Bytes ct = *fromHex(f["crypto"]["ciphertext"].get<std::string>());
    ct.pop_back();
    f["crypto"]["ciphertext"] = toHex(ct, false);
    // The MAC is Keccak-256 of derived bytes 16 to 31 followed by the ciphertext, so this file
    // passes the MAC check, and only the length check rejects it.
    f["crypto"]["mac"] = toHex(keccak256(concat(derived->view(16, 16), ct)).view(), false);
    auto r = decryptKey(f.dump(), "p");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "invalid key file: the private key is not 32 bytes");
}

TEST(KeyFile, AddressMemberWithoutDecrypting) {
    // Only the "address" member is read, so no "crypto" member is needed.
    auto a = keyFileAddress(R"({"address":"008aeeda4d805471df9b2a5b0f38a0c3bcba786b"})");
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a->hex(), "0x008aeeda4d805471df9b2a5b0f38a0c3bcba786b");
    // Both the capitalised member name and the "0x" prefix are accepted.
    EXPECT_TRUE(keyFileAddress(R"({"Address":"0x008aeeda4d805471df9b2a5b0f38a0c3bcba786b"})").ok());
    EXPECT_FALSE(keyFileAddress(R"({"crypto":{}})").ok());
    // Three bytes of hex are not a 20-byte address.
    EXPECT_FALSE(keyFileAddress(R"({"address":"008aee"})").ok());
    EXPECT_FALSE(keyFileAddress("not json").ok());
}

TEST(KeyFile, FileName) {
    using namespace std::chrono;
    // 2017-06-23 10:43:11 UTC and 123456789 ns.
    const system_clock::time_point t{
        duration_cast<system_clock::duration>(seconds(1498214591) + nanoseconds(123456789))};
    auto address = Address::fromHex("0x008aeeda4d805471df9b2a5b0f38a0c3bcba786b");
    ASSERT_TRUE(address.ok());
    EXPECT_EQ(keyFileName(t, *address),
              "UTC--2017-06-23T10-43-11.123456789Z--008aeeda4d805471df9b2a5b0f38a0c3bcba786b");
    const system_clock::time_point whole{seconds(1498214591)};
    // The first 35 characters are "UTC--" plus the 30-character time. A whole second still gets
    // nine zero digits in the fraction, so every name has the same width.
    EXPECT_EQ(keyFileName(whole, *address).substr(0, 35), "UTC--2017-06-23T10-43-11.000000000Z");
}

}  // namespace
}  // namespace ethlib::accounts
