/*
 * Derives the node's identity text, endpoint addresses and on-disk paths from a Config's fields,
 * with free helpers for the home directory, the default data directory and host:port joining.
 * Every path method returns an empty string when its input is off or missing, so callers treat
 * empty as "none" rather than as an error. The anonymous helpers supply the fallbacks: the
 * executable's name from /proc/self/exe, and platform and compiler text fixed at build time.
 */
#include "ethlib/node/config.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace ethlib::node {
namespace fs = std::filesystem;

namespace {

// When the /proc/self/exe link can't be read, "ethlib" is used. Example: /usr/bin/node.bin gives
// "node", while ".hidden" stays whole because the dot must not be the first character.
std::string executableName() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return "ethlib";
    std::string name = exe.filename().string();
    // Drop an extension, as with the name of a program file on other systems.
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

std::string compilerText() {
#if defined(__clang__)
    return "clang" + std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__);
#elif defined(__GNUC__)
    return "gcc" + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__);
#else
    return "cxx";
#endif
}

std::string platformText() {
    std::string os = "linux";
#if defined(__APPLE__)
    os = "darwin";
#elif defined(_WIN32)
    os = "windows";
#endif
#if defined(__x86_64__)
    return os + "-amd64";
#elif defined(__aarch64__)
    return os + "-arm64";
#else
    return os + "-unknown";
#endif
}

}  // namespace

std::string Config::nodeName() const {
    return name.empty() ? executableName() : name;
}

// Example: name "n", userIdent "box", version "0.3.0" on x86-64 Linux built with gcc 13.2 gives
// "n/box/v0.3.0/linux-amd64/gcc13.2"; an empty part is skipped with its slash.
std::string Config::clientVersion() const {
    std::string text = nodeName();
    if (!userIdent.empty()) text += "/" + userIdent;
    if (!version.empty()) text += "/v" + version;
    return text + "/" + platformText() + "/" + compilerText();
}

std::string Config::ipcEndpoint() const {
    if (ipcPath.empty()) return {};
    // A bare file name lives in the data directory (or the temporary directory without one).
    if (fs::path(ipcPath).filename() == fs::path(ipcPath)) {
        if (dataDir.empty()) {
            std::error_code ec;
            // If the temporary directory can't be found, /tmp is used, so a bare name still gets a
            // directory.
            fs::path tmp = fs::temp_directory_path(ec);
            return ((ec ? fs::path("/tmp") : tmp) / ipcPath).string();
        }
        return (fs::path(dataDir) / ipcPath).string();
    }
    return ipcPath;
}

std::string Config::httpEndpoint() const {
    return httpHost.empty() ? std::string() : joinHostPort(httpHost, httpPort);
}

std::string Config::wsEndpoint() const {
    return wsHost.empty() ? std::string() : joinHostPort(wsHost, wsPort);
}

std::string Config::instanceDir() const {
    if (dataDir.empty()) return {};
    return (fs::path(dataDir) / nodeName()).string();
}

// A relative path gets an empty result without a data directory rather than being resolved against
// the working directory.
std::string Config::resolvePath(std::string_view path) const {
    if (fs::path(path).is_absolute()) return std::string(path);
    if (dataDir.empty()) return {};
    return (fs::path(instanceDir()) / path).string();
}

std::string Config::keyStorePath() const {
    if (!keyStoreDir.empty()) return keyStoreDir;
    if (dataDir.empty()) return {};
    return (fs::path(dataDir) / "keystore").string();
}

std::string homeDir() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

std::string defaultDataDir() {
    std::string home = homeDir();
    if (home.empty()) return {};
    return (fs::path(home) / ".ethereum").string();
}

Config defaultConfig() {
    Config c;
    c.dataDir = defaultDataDir();
    return c;
}

std::string joinHostPort(std::string_view host, uint16_t port) {
    std::string h(host);
    if (h.find(':') != std::string::npos) h = "[" + h + "]";
    return h + ":" + std::to_string(port);
}

}  // namespace ethlib::node
