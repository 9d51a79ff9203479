#include "tools/devengine/devchain.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "ethlib/core/genesis.hpp"
#include "ethlib/crypto/secp256k1.hpp"

namespace brivane::devengine {
namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(DevChain, WritesAFundedGenesisAndAPrivateKeyOnce) {
    const fs::path dir = fs::temp_directory_path() / ("devchain-" + std::to_string(getpid()));
    fs::remove_all(dir);
    std::ostringstream out;
    const ethlib::uint256 balance = ethlib::uint256(1000000000000000000ull) * 1000000;
    auto files = initDevChain(dir.string(), kDevChainId, balance, out);
    ASSERT_TRUE(files) << files.error().text();

    struct stat st {};
    ASSERT_EQ(stat(files->keyPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The key file holds the key of the funded account, and the printed text shows both.
    std::string keyText = readFile(files->keyPath);
    ASSERT_EQ(keyText.size(), 2 + 64 + 1u);
    auto key = ethlib::crypto::SecretKey::fromHex(keyText.substr(0, 66));
    ASSERT_TRUE(key);
    EXPECT_EQ(ethlib::crypto::toAddress(*ethlib::crypto::publicKeyOf(*key)), files->account);
    EXPECT_NE(out.str().find(files->account.hex()), std::string::npos);
    EXPECT_NE(out.str().find(keyText.substr(0, 66)), std::string::npos);

    auto genesis = ethlib::core::decodeGenesisJson(readFile(files->genesisPath));
    ASSERT_TRUE(genesis) << genesis.error().text();
    ASSERT_TRUE(genesis->config);
    EXPECT_EQ(genesis->config->chainIdOrZero(), kDevChainId);
    for (uint64_t n : {0ull, 1ull, 1000000ull}) {
        EXPECT_TRUE(genesis->config->isHomestead(n));
        EXPECT_TRUE(genesis->config->isEIP150(n));
        EXPECT_TRUE(genesis->config->isEIP155(n));
        EXPECT_TRUE(genesis->config->isEIP158(n));
        EXPECT_TRUE(genesis->config->isMetropolis(n));
        EXPECT_FALSE(genesis->config->isDAOFork(n));
    }
    EXPECT_EQ(genesis->gasLimit, 30000000u);
    EXPECT_NE(out.str().find("block gas limit at genesis: 30000000"), std::string::npos);
    ASSERT_EQ(genesis->alloc.size(), 1u);
    EXPECT_EQ(genesis->alloc.at(files->account).balance, balance);

    // A second run keeps the first key.
    std::ostringstream again;
    auto second = initDevChain(dir.string(), kDevChainId, balance, again);
    EXPECT_FALSE(second);
    EXPECT_EQ(readFile(files->keyPath), keyText);
    EXPECT_EQ(again.str(), "");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace brivane::devengine
