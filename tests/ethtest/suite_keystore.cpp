// Suite `keystore`: KeyStoreTests. Each entry is a key file ("json"), its passphrase and the
// private key inside ("priv"). Decrypting with the passphrase must give that key; decrypting with
// the passphrase changed must fail the MAC check.

#include <nlohmann/json.hpp>

#include "ethlib/accounts/key_file.hpp"
#include "ethlib/base/hex.hpp"
#include "tests/ethtest/suite.hpp"

namespace {

using ethlib::Error;
using ethlib::Status;
namespace accounts = ethlib::accounts;

// Returns an empty Status when the case passes, otherwise an error naming the first check that
// failed. A non-object case, or one without "json", or with a non-string password or priv, fails
// before any decryption.
Status runCase(const nlohmann::json& c) {
    if (!c.is_object() || !c.contains("json") || !c["password"].is_string() ||
        !c["priv"].is_string())
        return Error("expected \"json\", \"password\" and \"priv\"");
    // The fixture holds the key file as nested JSON, so it is serialised back to text for
    // decryptKey.
    const std::string file = c["json"].dump();
    const std::string password = c["password"].get<std::string>();
    auto want = ethlib::fromHex(c["priv"].get<std::string>());
    if (!want) return Error("bad priv: " + want.error().text());

    auto key = accounts::decryptKey(file, password);
    if (!key) return Error("decrypt: " + key.error().message);
    // The decrypted secret is compared byte for byte with the hex-decoded "priv", so a length
    // difference fails too.
    if (ethlib::Bytes(key->secret.begin(), key->secret.end()) != *want)
        return Error("decrypted key " + ethlib::toHex(key->secret.view()) + ", want " +
                     ethlib::toHex(*want));

    // Appending "x" always gives a passphrase different from the right one.
    auto wrong = accounts::decryptKey(file, password + "x");
    if (wrong.ok()) return Error("a wrong passphrase decrypted the key");
    // Refusal alone is not enough: it must be the Decrypt code, so a refusal for another reason,
    // such as a malformed file, still fails the case.
    if (wrong.code() != accounts::KeyErrc::Decrypt)
        return Error("wrong passphrase gave \"" + wrong.error().message + "\"");
    return {};
}

void runFile(const std::string&, const nlohmann::json& file, const ethtest::Options& options,
             ethtest::Outcome& outcome) {
    // A file that is not an object is one failure, and none of its cases are counted as passed or
    // skipped.
    if (!file.is_object()) {
        outcome.failures.push_back("expected a JSON object of cases");
        return;
    }
    for (const auto& [name, c] : file.items()) {
        if (!ethtest::selected(options, name)) {
            ++outcome.skipped;
            continue;
        }
        if (Status st = runCase(c); st)
            ++outcome.passed;
        else
            outcome.failures.push_back(name + ": " + st.error().text());
    }
}

}  // namespace

BRIVANE_ETHTEST_SUITE("keystore",
                      "KeyStoreTests: decrypt version 3 key files (scrypt and pbkdf2) with their "
                      "passphrase",
                      runFile);
