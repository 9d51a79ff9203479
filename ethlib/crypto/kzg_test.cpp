// The KZG point evaluation: every verify_kzg_proof vector of the consensus specification tests,
// the precompile's framing (versioned hash, length, output), and the embedded setup point
// against the ceremony's file.
#include "ethlib/crypto/kzg.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ethlib/base/hex.hpp"
#include "ethlib/crypto/sha256.hpp"

namespace ethlib::crypto {
namespace {

const std::string kShared = std::string(BRIVANE_SOURCE_DIR) + "/../shared/kzg/";

// The flat "key: value" lines of a vector's data.yaml (quotes removed).
std::map<std::string, std::string> readYaml(const std::filesystem::path& path) {
    std::map<std::string, std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon), value = line.substr(colon + 1);
        key.erase(0, key.find_first_not_of(' '));
        value.erase(0, value.find_first_not_of(' '));
        std::erase(value, '\'');
        out[key] = value;
    }
    return out;
}

Bytes hex(const std::string& s) {
    Result<Bytes> b = fromHex(s);
    return b ? *b : Bytes{};
}

TEST(Kzg, EveryVerifyKzgProofVector) {
    size_t seen = 0;
    for (const auto& dir :
         std::filesystem::directory_iterator(kShared + "verify_kzg_proof/kzg-mainnet")) {
        auto v = readYaml(dir.path() / "data.yaml");
        const std::string name = dir.path().filename().string();
        ++seen;
        const Bytes c = hex(v["commitment"]), z = hex(v["z"]), y = hex(v["y"]),
                    pi = hex(v["proof"]);
        Result<bool> got = verifyKzgProof(c, z, y, pi);
        if (v["output"] == "null") {
            EXPECT_FALSE(got.ok()) << name;
            continue;
        }
        ASSERT_TRUE(got.ok()) << name << ": " << got.error().text();
        EXPECT_EQ(*got, v["output"] == "true") << name;

        // The same through the precompile: success exactly for a valid proof.
        if (c.size() != 48 || z.size() != 32 || y.size() != 32 || pi.size() != 48) continue;
        Bytes input(32);
        const Hash h = sha256(c);
        std::copy(h.bytes.begin(), h.bytes.end(), input.begin());
        input[0] = 0x01;
        for (const Bytes* part : {&z, &y, &c, &pi})
            input.insert(input.end(), part->begin(), part->end());
        Result<Bytes> out = kzgPointEvaluation(input);
        EXPECT_EQ(out.ok(), *got) << name;
        if (out.ok()) {
            EXPECT_EQ(toHex(*out, false),
                      "0000000000000000000000000000000000000000000000000000000000001000"
                      "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001");
        }
        // A wrong versioned hash, a wrong version byte, a short input: rejected.
        for (size_t at : {size_t(0), size_t(31)}) {
            Bytes bad = input;
            bad[at] ^= 0x01;
            EXPECT_FALSE(kzgPointEvaluation(bad).ok()) << name << " byte " << at;
        }
        EXPECT_FALSE(kzgPointEvaluation(BytesView(input).first(191)).ok());
    }
    EXPECT_EQ(seen, 122u);
}

// The embedded [s]G2 is the second G2 point of trusted_setup.txt (the file lists the number of G1
// points, the number of G2 points, the G1 points, then the G2 points).
TEST(Kzg, SetupPointMatchesTheCeremonyFile) {
    std::ifstream in(kShared + "trusted_setup.txt");
    ASSERT_TRUE(in.good());
    size_t g1 = 0, g2 = 0;
    in >> g1 >> g2;
    ASSERT_GE(g2, 2u);
    std::string line;
    for (size_t i = 0; i < g1 + 2; ++i) in >> line;
    EXPECT_EQ(toHex(kzgSetupG2Compressed(), false), line);
}

}  // namespace
}  // namespace ethlib::crypto
