/*
 * Exercises both ways of setting up a development chain, each in a fresh directory under the
 * system temp path named with the process id. Each test calls an init function, checks the secret
 * file's mode and contents, and decodes the written genesis. It then reads the chain back with
 * readDevChain and renders the summary. Both tests show that a second set-up is refused and leaves
 * the files as they were, and the mnemonic test also shows that rejected input creates no
 * directory at all.
 */
#include "tools/devengine/devchain.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "ethlib/core/genesis.hpp"
#include "ethlib/core/revision.hpp"
#include "ethlib/crypto/secp256k1.hpp"

namespace brivane::devengine {
namespace {

namespace fs = std::filesystem;

// Reads a whole file into a string; a file that cannot be opened yields an empty string instead of
// an error.
std::string readFile(const std::string& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(DevChain, WritesAFundedGenesisAndAPrivateKeyOnce) {
    // The directory is removed first so that a leftover from an earlier run with the same pid does
    // not make the set-up refuse.
    const fs::path dir = fs::temp_directory_path() / ("devchain-" + std::to_string(getpid()));
    fs::remove_all(dir);
    std::ostringstream out;
    // 10^18 wei times 10^6 is one million ether, about 10^24, beyond uint64, so the multiplication
    // is done in uint256; the summary later shows it as "1000000 ETH".
    const ethlib::uint256 balance = ethlib::uint256(1000000000000000000ull) * 1000000;
    auto files = initDevChain(dir.string(), kDevChainId, balance, out);
    ASSERT_TRUE(files) << files.error().text();

    struct stat st {};
    ASSERT_EQ(stat(files->secretPath.c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits and drops the file-type bits of st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The key file holds the key of the funded account, and the printed text shows both.
    std::string keyText = readFile(files->secretPath);
    // "0x", 64 hex digits for a 32-byte key, and the line feed: 67 characters.
    ASSERT_EQ(keyText.size(), 2 + 64 + 1u);
    // The first 66 characters drop the trailing line feed before parsing.
    auto key = ethlib::crypto::SecretKey::fromHex(keyText.substr(0, 66));
    ASSERT_TRUE(key);
    ASSERT_EQ(files->accounts.size(), 1u);
    const ethlib::Address account = files->accounts[0].address;
    // Ties the stored key to the funded account: the address derived from its public key must be
    // the one in the genesis.
    EXPECT_EQ(ethlib::crypto::toAddress(*ethlib::crypto::publicKeyOf(*key)), account);
    EXPECT_NE(out.str().find(account.hex()), std::string::npos);
    EXPECT_NE(out.str().find(keyText.substr(0, 66)), std::string::npos);

    auto genesis = ethlib::core::decodeGenesisJson(readFile(files->genesisPath));
    ASSERT_TRUE(genesis) << genesis.error().text();
    ASSERT_TRUE(genesis->config);
    EXPECT_EQ(genesis->config->chainIdOrZero(), kDevChainId);
    // Blocks 0, 1 and a far one show the forks are active from genesis on and none is scheduled
    // later.
    for (uint64_t n : {0ull, 1ull, 1000000ull}) {
        EXPECT_TRUE(genesis->config->isHomestead(n));
        EXPECT_TRUE(genesis->config->isEIP150(n));
        EXPECT_TRUE(genesis->config->isEIP155(n));
        EXPECT_TRUE(genesis->config->isEIP158(n));
        EXPECT_TRUE(genesis->config->isMetropolis(n));
        EXPECT_FALSE(genesis->config->isDAOFork(n));
        // Every later rule set too, the time forks at any block time.
        EXPECT_EQ(ethlib::core::revisionAt(*genesis->config, n, 0), ethlib::vm::Revision::Cancun);
        EXPECT_FALSE(genesis->config->mainnetConsensus);
    }
    EXPECT_EQ(genesis->gasLimit, 30000000u);
    EXPECT_NE(out.str().find("block gas limit at genesis: 30000000"), std::string::npos);
    // Key mode funds exactly one account, the generated one.
    ASSERT_EQ(genesis->alloc.size(), 1u);
    EXPECT_EQ(genesis->alloc.at(account).balance, balance);

    // Read back later: the address, not the key, which was shown only once.
    auto info = readDevChain(dir.string());
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->chainId, kDevChainId);
    EXPECT_EQ(info->balance, balance);
    EXPECT_FALSE(info->mnemonic);
    ASSERT_EQ(info->accounts.size(), 1u);
    EXPECT_EQ(info->accounts[0].address, account);
    EXPECT_FALSE(info->accounts[0].key);
    std::ostringstream summary;
    printDevChainSummary(*info, summary);
    // Expects npos: after read-back the key is unknown, so the summary must not contain it.
    EXPECT_EQ(summary.str().find(keyText.substr(0, 66)), std::string::npos) << summary.str();
    EXPECT_NE(summary.str().find("1000000 ETH"), std::string::npos) << summary.str();

    // A second run, in either mode, keeps the first key.
    std::ostringstream again;
    auto second = initDevChain(dir.string(), kDevChainId, balance, again);
    // Refused because genesis.json already exists; the refusal prints nothing, as checked below.
    EXPECT_FALSE(second);
    EXPECT_FALSE(initDevChainFromMnemonic(dir.string(), kDevChainId, kDevMnemonic, 2, balance));
    EXPECT_EQ(readFile(files->secretPath), keyText);
    // The refused mnemonic-mode call must not have written its phrase file next to the key.
    EXPECT_FALSE(fs::exists(dir / "mnemonic"));
    EXPECT_EQ(again.str(), "");
    fs::remove_all(dir);
}

TEST(DevChain, FundsTheAccountsOfTheMnemonic) {
    const fs::path dir = fs::temp_directory_path() / ("devchain-m-" + std::to_string(getpid()));
    fs::remove_all(dir);
    auto files = initDevChainFromMnemonic(dir.string(), kDevChainId, kDevMnemonic, kDevAccountCount,
                                          defaultDevBalance());
    ASSERT_TRUE(files) << files.error().text();
    ASSERT_EQ(files->accounts.size(), 10u);
    // Fixed addresses for indexes 0 and 9 pin both the derivation and the order of the accounts.
    EXPECT_EQ(files->accounts[0].address.hex(), "0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266");
    EXPECT_EQ(files->accounts[9].address.hex(), "0xa0ee7a142d267c1f36714e4a8f75612f20a79720");
    struct stat st {};
    ASSERT_EQ(stat(files->secretPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto genesis = ethlib::core::decodeGenesisJson(readFile(files->genesisPath));
    ASSERT_TRUE(genesis) << genesis.error().text();
    EXPECT_EQ(genesis->config->chainIdOrZero(), kDevChainId);
    EXPECT_TRUE(genesis->config->isMetropolis(0));
    ASSERT_EQ(genesis->alloc.size(), 10u);
    // The same value as defaultDevBalance: 10^18 wei times 10,000.
    const ethlib::uint256 tenThousandEther = ethlib::uint256(1000000000000000000ull) * 10000;
    for (const auto& a : files->accounts) {
        ASSERT_TRUE(a.key);
        EXPECT_EQ(ethlib::crypto::toAddress(*ethlib::crypto::publicKeyOf(*a.key)), a.address);
        EXPECT_EQ(genesis->alloc.at(a.address).balance, tenThousandEther);
    }

    // Read back: the same accounts in the same order, with their keys, and a summary that
    // shows them (checksummed) and says they are public.
    auto info = readDevChain(dir.string());
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->mnemonic, std::string(kDevMnemonic));
    ASSERT_EQ(info->accounts.size(), 10u);
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(info->accounts[i].address, files->accounts[i].address);
        // Keys re-derived from the stored phrase must equal the ones returned at set-up.
        EXPECT_EQ(info->accounts[i].key, files->accounts[i].key);
    }
    std::ostringstream summary;
    printDevChainSummary(*info, summary);
    const std::string text = summary.str();
    // The summary shows addresses in mixed-case checksum form, while hex() above gives lowercase.
    for (const char* want :
         {"Chain id: 1337", "10000 ETH", "(0) 0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266",
          "private key: 0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80",
          "(9) 0xa0Ee7A142d267C1f36714E4a8F75612F20a79720", "publicly known development keys"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;

    // A phrase that does not fit the genesis is reported, not used.
    fs::remove(dir / "mnemonic");
    // A different valid-looking phrase with a line feed; its accounts are not the genesis
    // accounts, so reading must fail.
    std::ofstream(dir / "mnemonic")
        << "test test test test test test test test test test test test\n";
    auto mismatch = readDevChain(dir.string());
    ASSERT_FALSE(mismatch);
    EXPECT_NE(mismatch.error().text().find("does not match"), std::string::npos);

    // Setting up again is refused and changes nothing.
    const std::string before = readFile(files->genesisPath);
    // Refused even with another phrase and count; the genesis text is compared byte for byte
    // afterwards.
    EXPECT_FALSE(initDevChainFromMnemonic(dir.string(), kDevChainId, "other words here", 1,
                                          defaultDevBalance()));
    EXPECT_EQ(readFile(files->genesisPath), before);
    fs::remove_all(dir);

    // Nothing is written for a phrase that is mistyped or gives no accounts.
    for (const char* bad : {" ", "test test test test test test test test test test test jnuk",
                            "test test test test test test test test test test junk"}) {
        // The cases are a blank phrase, a misspelt word and a phrase one word short; the error
        // must name the mnemonic.
        auto r = initDevChainFromMnemonic(dir.string(), kDevChainId, bad, 10, defaultDevBalance());
        ASSERT_FALSE(r) << bad;
        EXPECT_NE(r.error().text().find("mnemonic"), std::string::npos) << r.error().text();
        // The directory was removed above, so its absence shows the phrase is rejected before
        // anything is created.
        EXPECT_FALSE(fs::exists(dir));
    }
    // A count of zero gives no accounts and is refused the same way.
    EXPECT_FALSE(
        initDevChainFromMnemonic(dir.string(), kDevChainId, kDevMnemonic, 0, defaultDevBalance()));
    EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
}  // namespace brivane::devengine
