/*
 * Implements the init command. It reads the genesis JSON named by the first argument, decodes it,
 * opens the chain database under the data directory and writes the genesis block into it. A
 * failure at any step is a fatal stop. systemError supplies the system's text for open and read
 * failures.
 */
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cmd/brivane/commands.hpp"
#include "cmd/utils/paths.hpp"
#include "common/fatal.hpp"
#include "ethlib/core/genesis.hpp"
#include "ethlib/db/chain_db.hpp"
#include "log/root.hpp"

namespace brivane::cmd {
namespace {

// A system error in the system's words, lower-case first: "no such file or directory".
std::string systemError(int err) {
    std::string text = std::strerror(err);
    // Only the first character is lowered, so "No such file" reads naturally after "open path: ".
    // An empty message is returned as it is.
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace

Status initCmd(const utils::Context& ctx) {
    // An empty first argument counts as a missing one.
    if (ctx.args.empty() || ctx.args.front().empty())
        Fatal("must supply path to genesis JSON file");
    const std::string& path = ctx.args.front();

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) Fatalf("Failed to read genesis file: open {}: {}", path, systemError(errno));
    std::string text;
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file.get())) > 0) text.append(buf, n);
    if (std::ferror(file.get()))
        Fatalf("invalid genesis file: read {}: {}", path, systemError(errno));
    // The file is closed before decoding, so it is not held open through the database work.
    file.reset();

    auto genesis = ethlib::core::decodeGenesisJson(text);
    if (!genesis) Fatalf("invalid genesis file: {}", genesis.error().text());

    const std::string dataDir = ctx.string(utils::DataDirFlag);
    if (dataDir.empty())
        Fatal("Cannot determine default data directory, please set manually (--datadir)");
    // With --datadir /tmp/x the database lives at /tmp/x/brivane/chaindata, as cleanPath leaves
    // it.
    const std::string dbPath = utils::cleanPath(dataDir + "/brivane/chaindata");

    // Cache and handles 0: the database's minimums.
    auto opened = ethlib::db::openChainDatabase(dbPath, 0, 0);
    if (!opened) Fatalf("could not open database: {}", opened.error().text());
    std::shared_ptr<ethlib::db::KeyValueStore> store = std::move(*opened);

    auto setup = ethlib::core::setupGenesisBlock(store, &*genesis);
    if (!setup) Fatalf("failed to write genesis block: {}", setup.error().text());
    log::info("successfully wrote genesis block and/or chain rule set", "hash", setup->hash);
    return {};
}

}  // namespace brivane::cmd
