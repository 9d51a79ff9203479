// Suite `keyaddr`: BasicTests/keyaddrtest.json. Each entry gives a brain-wallet seed, its secret
// key (Keccak-256 of the seed), the key's address, and "sig_of_emptystring" ("v" 27 or 28, "r"
// and "s" in decimal).
//
// Despite its name, that signature was made by the "empty string" brain-wallet key, SHA-256 of
// the empty string, over the entry's 32-byte key taken as the digest (the generator had message
// and key the other way round). We check it as what it is: it must recover to the address of the
// SHA-256("") key, and signing the same digest with that key (RFC 6979 nonces) must give the same
// r, with s equal or, where the fixture kept the high-s form, its low-s twin n - s with the other
// recovery id.

#include <nlohmann/json.hpp>

#include "ethlib/base/hex.hpp"
#include "ethlib/base/keccak.hpp"
#include "ethlib/crypto/secp256k1.hpp"
#include "ethlib/crypto/sha256.hpp"
#include "tests/ethtest/suite.hpp"

namespace {

using ethlib::Error;
using ethlib::Hash;
using ethlib::Result;
using ethlib::Status;
using ethlib::uint256;
namespace crypto = ethlib::crypto;

Result<uint256> decimal(const nlohmann::json& j) {
    if (!j.is_string()) return Error("expected a decimal string");
    return uint256::fromString(j.get<std::string>());
}

Status runCase(const nlohmann::json& c) {
    auto key = crypto::SecretKey::fromHex(c.value("key", ""));
    if (!key) return Error("bad key: " + key.error().text());
    auto want = ethlib::Address::fromHex(c.value("addr", ""));
    if (!want) return Error("bad addr: " + want.error().text());

    if (c.contains("seed")) {
        if (!c["seed"].is_string()) return Error("bad seed");
        if (ethlib::keccak256(ethlib::toBytes(c["seed"].get<std::string>())) != Hash(*key))
            return Error("key is not the Keccak-256 hash of the seed");
    }

    auto pub = crypto::publicKeyOf(*key);
    if (!pub) return pub.error();
    ethlib::Address addr = crypto::toAddress(*pub);
    if (addr != *want) return Error("address " + addr.hex() + ", want " + want->hex());

    if (!c.contains("sig_of_emptystring")) return {};
    const auto& sj = c["sig_of_emptystring"];
    auto v = decimal(sj["v"]);
    auto r = decimal(sj["r"]);
    auto s = decimal(sj["s"]);
    if (!v || !r || !s) return Error("bad signature values");
    if (*v != 27 && *v != 28) return Error("fixture v is not 27 or 28");
    crypto::Signature fixture{*r, *s, static_cast<uint8_t>(v->low64() - 27)};

    const crypto::SecretKey signer(crypto::sha256(ethlib::BytesView()));
    auto signerPub = crypto::publicKeyOf(signer);
    if (!signerPub) return signerPub.error();
    const ethlib::Address signerAddr = crypto::toAddress(*signerPub);
    const Hash digest(*key);
    auto recovered = crypto::recoverAddress(digest, fixture);
    if (!recovered) return Error("fixture signature does not recover: " + recovered.error().text());
    if (*recovered != signerAddr)
        return Error("fixture signature recovers " + recovered->hex() + ", want " +
                     signerAddr.hex());

    auto ours = crypto::sign(digest, signer);
    if (!ours) return ours.error();
    crypto::Signature lowForm = fixture;
    if (fixture.s > crypto::kSecp256k1HalfN) {
        lowForm.s = crypto::kSecp256k1N - fixture.s;
        lowForm.recoveryId ^= 1;
    }
    if (!(*ours == lowForm))
        return Error("signed r=" + ours->r.toString() + " s=" + ours->s.toString() +
                     " v=" + std::to_string(27 + ours->recoveryId));
    return {};
}

void runFile(const std::string&, const nlohmann::json& file, const ethtest::Options& options,
             ethtest::Outcome& outcome) {
    if (!file.is_array()) {
        outcome.failures.push_back("expected a JSON array of keys");
        return;
    }
    for (size_t i = 0; i < file.size(); ++i) {
        const auto& c = file[i];
        std::string name = c.value("seed", "#" + std::to_string(i));
        if (!ethtest::selected(options, name)) {
            ++outcome.skipped;
            continue;
        }
        Status st = runCase(c);
        if (st) {
            ++outcome.passed;
        } else {
            outcome.failures.push_back(name + ": " + st.error().text());
        }
    }
}

}  // namespace

BRIVANE_ETHTEST_SUITE("keyaddr",
                      "BasicTests/keyaddrtest.json: key to address, signature of the empty "
                      "string",
                      runFile);
