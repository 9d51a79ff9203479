/*
 * Sets up and reads back a development chain kept in one directory. The directory holds
 * genesis.json, which funds the accounts, and either a mnemonic file, whose phrase derives the
 * accounts, or dev.key, which holds one random key. Both init functions refuse to run if any of
 * the three files already exists. They make the directory owner-only, then write the secret before
 * the genesis, each through an exclusive create. readDevChain parses the genesis back and, when
 * the phrase is present, derives the keys again and checks them against the alloc addresses in
 * order. printDevChainSummary turns the result into text for the user.
 */
#include "tools/devengine/devchain.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ethlib/api/encoding.hpp"
#include "ethlib/crypto/hd_key.hpp"
#include "ethlib/crypto/secp256k1.hpp"

namespace brivane::devengine {
namespace {

// Creates `path` (not there before) with `mode` and writes `text` to it.
Status writeNew(const std::string& path, const std::string& text, mode_t mode) {
    // O_CREAT with O_EXCL fails if anything already sits at the path, so an existing key or
    // genesis is never overwritten.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return Error("open " + path + ": " + std::strerror(errno));
    // The mode given to open is filtered by the umask; the key file must be 0600 whatever it is.
    if (::fchmod(fd, mode) != 0) {
        int e = errno;
        ::close(fd);
        return Error("chmod " + path + ": " + std::strerror(e));
    }
    size_t done = 0;
    // write may store fewer bytes than asked, so the loop resumes from `done` until all of `text`
    // is out, and retries when a signal interrupts the call. A failure here leaves the created
    // file in place, so a rerun stops at prepareDir with "already set up".
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = errno;
            ::close(fd);
            return Error("write " + path + ": " + std::strerror(e));
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) return Error("close " + path + ": " + std::strerror(errno));
    return {};
}

Result<std::string> readText(const std::string& path) {
    std::ifstream f(path);
    // The whole file is read as one string; a missing file comes back as an error, not as empty
    // text.
    if (!f) return Error("open " + path + ": " + std::strerror(errno));
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Strips whitespace at both ends, so "  word word\n" becomes "word word". It undoes the newline
// that initDevChainFromMnemonic appends to the phrase.
std::string trimmed(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(i);
}

struct Paths {
    std::string genesis, mnemonic, key;
};
// The three file names are fixed inside `dir`, so the init and read functions agree on where each
// file lives.
Paths pathsOf(const std::string& dir) {
    namespace fs = std::filesystem;
    return {(fs::path(dir) / "genesis.json").string(), (fs::path(dir) / "mnemonic").string(),
            (fs::path(dir) / "dev.key").string()};
}

// Makes `dir` (owner only) unless the chain is already set up there.
Status prepareDir(const std::string& dir, const Paths& p) {
    // Any of the three files counts as already set up, including a lone dev.key or mnemonic left
    // by a setup that failed partway. An error while checking is reported by exists as absent.
    std::error_code ec;
    for (const auto& path : {p.genesis, p.key, p.mnemonic})
        if (std::filesystem::exists(path, ec))
            return Error(path + " exists: the development chain is already set up");
    // An existing directory is accepted. Its mode is still replaced with owner_all (0700).
    std::filesystem::create_directories(dir, ec);
    if (ec) return Error("mkdir " + dir + ": " + ec.message());
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    return {};
}

}  // namespace

ethlib::uint256 defaultDevBalance() {
    // 10^18 wei is one ether, so this is 10^22 wei, or 10000 ether.
    return ethlib::uint256(1000000000000000000ull) * 10000;
}

std::string devGenesisJson(uint64_t chainId, const std::vector<ethlib::Address>& accounts,
                           const ethlib::uint256& balance) {
    // ordered_json keeps keys in insertion order. This matters because readDevChain pairs alloc
    // position i with derived key i.
    nlohmann::ordered_json g;
    // Every rule set from block 0, up to Cancun (Shanghai and Cancun go by block time).
    g["config"] = {{"chainId", chainId},       {"homesteadBlock", 0},   {"eip150Block", 0},
                   {"eip155Block", 0},         {"eip158Block", 0},      {"metropolisBlock", 0},
                   {"constantinopleBlock", 0}, {"petersburgBlock", 0},  {"istanbulBlock", 0},
                   {"muirGlacierBlock", 0},    {"berlinBlock", 0},      {"londonBlock", 0},
                   {"arrowGlacierBlock", 0},   {"grayGlacierBlock", 0}, {"shanghaiTime", 0},
                   {"cancunTime", 0}};
    g["nonce"] = "0x0";
    g["timestamp"] = "0x0";
    g["extraData"] = "0x";
    // Room for over a thousand transfers in one block; blocks rise toward the node's target gas
    // limit from here.
    g["gasLimit"] = ethlib::uint256(kDevGenesisGasLimit).toHex();
    g["difficulty"] = "0x20000";
    g["coinbase"] = "0x0000000000000000000000000000000000000000";
    g["alloc"] = nlohmann::ordered_json::object();
    for (const auto& a : accounts)
        g["alloc"][ethlib::toHex(a.view(), false)] = {{"balance", balance.toHex()}};
    return g.dump(2) + "\n";
}

Result<DevChainFiles> initDevChainFromMnemonic(const std::string& dir, uint64_t chainId,
                                               std::string_view mnemonic, size_t count,
                                               const ethlib::uint256& balance) {
    // Mnemonic setup: the phrase is checked and the keys are derived before prepareDir runs, so a
    // bad phrase or count leaves the disk untouched. With count 3, accounts 0 to 2 are derived,
    // and their keys are returned in `files`.
    if (count == 0) return Error("no accounts asked for");
    // A mistyped phrase would silently give other accounts than the user expects.
    if (Status s = ethlib::crypto::checkMnemonic(mnemonic); !s) return s.error();
    const Paths p = pathsOf(dir);
    auto keys = ethlib::crypto::mnemonicAccountKeys(mnemonic, count);
    if (!keys) return keys.error();
    if (Status s = prepareDir(dir, p); !s) return s.error();
    DevChainFiles files;
    files.genesisPath = p.genesis;
    files.secretPath = p.mnemonic;
    std::vector<ethlib::Address> addresses;
    for (const auto& k : *keys) {
        auto pub = ethlib::crypto::publicKeyOf(k);
        if (!pub) return pub.error();
        addresses.push_back(ethlib::crypto::toAddress(*pub));
        files.accounts.push_back({addresses.back(), k});
    }
    // The phrase first: a genesis without it would leave the accounts unknown.
    if (Status s = writeNew(p.mnemonic, std::string(mnemonic) + "\n", 0600); !s) return s.error();
    if (Status s = writeNew(p.genesis, devGenesisJson(chainId, addresses, balance), 0644); !s)
        return s.error();
    return files;
}

Result<DevChainFiles> initDevChain(const std::string& dir, uint64_t chainId,
                                   const ethlib::uint256& balance, std::ostream& out) {
    const Paths p = pathsOf(dir);
    if (Status s = prepareDir(dir, p); !s) return s.error();
    DevChainFiles files;
    files.genesisPath = p.genesis;
    files.secretPath = p.key;

    auto key = ethlib::crypto::generateSecretKey();
    if (!key) return key.error();
    auto pub = ethlib::crypto::publicKeyOf(*key);
    if (!pub) return pub.error();
    const ethlib::Address account = ethlib::crypto::toAddress(*pub);
    files.accounts.push_back({account, std::nullopt});

    // The key first: a genesis without its key would fund an account nobody can use.
    if (Status s = writeNew(p.key, key->hex() + "\n", 0600); !s) return s.error();
    if (Status s = writeNew(p.genesis, devGenesisJson(chainId, account, balance), 0644); !s)
        return s.error();

    out << "Development chain " << chainId << ": one funded account\n"
        << "  address:     " << account.hex() << "\n"
        << "  private key: " << key->hex() << "\n"
        << "  block gas limit at genesis: " << kDevGenesisGasLimit << "\n"
        << "The key is shown only this once; it is kept in " << p.key
        << " (mode 0600). Use it for development only.\n";
    return files;
}

// Reading back: the chain id comes from the genesis config, and the balance comes only from the
// first alloc entry. The balances of later entries are not read.
Result<DevChainInfo> readDevChain(const std::string& dir) {
    const Paths p = pathsOf(dir);
    auto text = readText(p.genesis);
    if (!text) return text.error();
    DevChainInfo info;
    std::vector<ethlib::Address> funded;
    try {
        const auto g = nlohmann::ordered_json::parse(*text);
        info.chainId = g.at("config").at("chainId").get<uint64_t>();
        for (const auto& [addr, account] : g.at("alloc").items()) {
            auto a = ethlib::Address::fromHex(addr);
            if (!a) return Error(p.genesis + ": invalid address " + addr);
            funded.push_back(*a);
            // The first entry's balance stands for every account, matching devGenesisJson, which
            // gives all accounts the same amount.
            if (funded.size() == 1) {
                auto b = ethlib::uint256::fromString(account.at("balance").get<std::string>());
                if (!b) return Error(p.genesis + ": invalid balance of " + addr);
                info.balance = *b;
            }
        }
    } catch (const nlohmann::json::exception& e) {
        return Error(p.genesis + ": " + e.what());
    }

    std::error_code ec;
    if (std::filesystem::exists(p.mnemonic, ec)) {
        auto phrase = readText(p.mnemonic);
        if (!phrase) return phrase.error();
        info.mnemonic = trimmed(*phrase);
        // As many keys are derived as there are funded accounts, and each must give the address at
        // the same alloc position. Otherwise the phrase is rejected as not belonging to this
        // genesis.
        auto keys = ethlib::crypto::mnemonicAccountKeys(*info.mnemonic, funded.size());
        if (!keys) return Error(p.mnemonic + ": " + keys.error().text());
        for (size_t i = 0; i < funded.size(); ++i) {
            auto pub = ethlib::crypto::publicKeyOf((*keys)[i]);
            if (!pub) return pub.error();
            if (ethlib::crypto::toAddress(*pub) != funded[i])
                return Error(p.mnemonic + " does not match the accounts of " + p.genesis);
            info.accounts.push_back({funded[i], (*keys)[i]});
        }
    } else {
        // Without a phrase file, the chain came from initDevChain, and its key lives only in
        // dev.key, so the accounts carry no key.
        for (const auto& a : funded) info.accounts.push_back({a, std::nullopt});
    }
    return info;
}

void printDevChainSummary(const DevChainInfo& info, std::ostream& out) {
    const ethlib::uint256 ether(1000000000000000000ull);
    // The balance is shown in whole ether when it divides exactly. 10^22 wei prints as "10000
    // ETH", while 1.5×10^18 wei gives whole = 1, 1×10^18 ≠ 1.5×10^18, and so prints in wei.
    const ethlib::uint256 whole = info.balance / ether;
    const bool exact = whole * ether == info.balance;
    out << "Chain id: " << info.chainId << "\n\n"
        << "Accounts (" << (exact ? whole.toString() + " ETH" : info.balance.toString() + " wei")
        << " each at genesis)\n";
    for (size_t i = 0; i < info.accounts.size(); ++i) {
        const auto& a = info.accounts[i];
        out << "  (" << i << ") " << ethlib::api::checksumAddress(a.address) << "\n";
        // Only accounts derived from a phrase have a key here, so the key lines appear only for
        // mnemonic chains.
        if (a.key) out << "      private key: " << a.key->hex() << "\n";
    }
    if (info.mnemonic) {
        out << "\nMnemonic: " << *info.mnemonic << "\n"
            << "Derivation path: " << ethlib::crypto::kEthereumAccountPath << "/<index>\n\n"
            << "WARNING: these are publicly known development keys. Anything sent to these\n"
               "accounts on a real network can be taken by anyone. Use them for development "
               "only.\n";
    } else {
        out << "\nThe account's key was shown once, when the chain was set up; it is kept in "
               "dev.key.\n";
    }
}

}  // namespace brivane::devengine
