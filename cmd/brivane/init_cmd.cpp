#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "cmd/brivane/commands.hpp"
#include "common/fatal.hpp"

namespace brivane::cmd {
namespace {

// An open failure in the system's words: "open genesis.json: no such file or directory".
std::string openError(const std::string& path, int err) {
    std::string text = std::strerror(err);
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return "open " + path + ": " + text;
}

}  // namespace

Status initCmd(const utils::Context& ctx) {
    if (ctx.args.empty() || ctx.args.front().empty())
        Fatal("must supply path to genesis JSON file");
    const std::string& path = ctx.args.front();
    std::ifstream file(path, std::ios::binary);
    if (!file) Fatalf("Failed to read genesis file: {}", openError(path, errno));

    // Decoding the genesis file, opening the chain database under --datadir and writing the
    // genesis block join here with the chain code.
    Fatal("genesis initialisation is not available in this build yet");
}

}  // namespace brivane::cmd
