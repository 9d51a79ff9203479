#include "tools/devengine/devchain.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "ethlib/crypto/secp256k1.hpp"

namespace brivane::devengine {
namespace {

// Creates `path` (not there before) with `mode` and writes `text` to it.
Status writeNew(const std::string& path, const std::string& text, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return Error("open " + path + ": " + std::strerror(errno));
    // The mode given to open is filtered by the umask; the key file must be 0600 whatever it is.
    if (::fchmod(fd, mode) != 0) {
        int e = errno;
        ::close(fd);
        return Error("chmod " + path + ": " + std::strerror(e));
    }
    size_t done = 0;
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

}  // namespace

std::string devGenesisJson(uint64_t chainId, const ethlib::Address& account,
                           const ethlib::uint256& balance) {
    nlohmann::ordered_json g;
    g["config"] = {{"chainId", chainId}, {"homesteadBlock", 0}, {"eip150Block", 0},
                   {"eip155Block", 0},   {"eip158Block", 0},    {"metropolisBlock", 0}};
    g["nonce"] = "0x0";
    g["timestamp"] = "0x0";
    g["extraData"] = "0x";
    // Room for over a thousand transfers in one block; blocks rise toward the node's target gas
    // limit from here.
    g["gasLimit"] = ethlib::uint256(kDevGenesisGasLimit).toHex();
    g["difficulty"] = "0x20000";
    g["coinbase"] = "0x0000000000000000000000000000000000000000";
    g["alloc"] = {{ethlib::toHex(account.view(), false), {{"balance", balance.toHex()}}}};
    return g.dump(2) + "\n";
}

Result<DevChainFiles> initDevChain(const std::string& dir, uint64_t chainId,
                                   const ethlib::uint256& balance, std::ostream& out) {
    DevChainFiles files;
    files.keyPath = (std::filesystem::path(dir) / "dev.key").string();
    files.genesisPath = (std::filesystem::path(dir) / "genesis.json").string();
    std::error_code ec;
    if (std::filesystem::exists(files.keyPath, ec))
        return Error(files.keyPath + " exists: the development chain is already set up");
    std::filesystem::create_directories(dir, ec);
    if (ec) return Error("mkdir " + dir + ": " + ec.message());
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);

    auto key = ethlib::crypto::generateSecretKey();
    if (!key) return key.error();
    auto pub = ethlib::crypto::publicKeyOf(*key);
    if (!pub) return pub.error();
    files.account = ethlib::crypto::toAddress(*pub);

    // The genesis first: a key file without its genesis would block a second attempt.
    std::filesystem::remove(files.genesisPath, ec);
    if (Status s =
            writeNew(files.genesisPath, devGenesisJson(chainId, files.account, balance), 0644);
        !s)
        return s.error();
    if (Status s = writeNew(files.keyPath, key->hex() + "\n", 0600); !s) return s.error();

    out << "Development chain " << chainId << ": one funded account\n"
        << "  address:     " << files.account.hex() << "\n"
        << "  private key: " << key->hex() << "\n"
        << "  block gas limit at genesis: " << kDevGenesisGasLimit << "\n"
        << "The key is shown only this once; it is kept in " << files.keyPath
        << " (mode 0600). Use it for development only.\n";
    return files;
}

}  // namespace brivane::devengine
