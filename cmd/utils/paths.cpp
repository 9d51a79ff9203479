/*
 * Resolves the directory values of the command line. homeDir prefers a non-empty $HOME and falls
 * back to the password entry of the current user. DefaultDataDir cleans <home>/.ethereum.
 * expandPath applies the "~/" expansion, then expandEnv, then cleanPath. cleanPath works on the
 * text alone and never looks at the file system.
 */
#include "cmd/utils/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <vector>

namespace brivane::utils {

std::string homeDir() {
    if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
    struct passwd pw {};
    struct passwd* found = nullptr;
    // 16384 bytes for the strings of the password entry. If the entry needs more, getpwuid_r
    // returns non-zero and the home is reported as empty.
    std::vector<char> buf(16384);
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return {};
}

std::string DefaultDataDir() {
    std::string home = homeDir();
    if (home.empty()) return {};
    return cleanPath(home + "/.ethereum");
}

std::string expandEnv(std::string_view s) {
    auto nameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        // Any character other than "$", and a "$" that ends the input, is copied as it is.
        if (s[i] != '$' || i + 1 >= s.size()) {
            out += s[i++];
            continue;
        }
        std::string_view name;
        size_t next = i;
        if (s[i + 1] == '{') {
            size_t close = s.find('}', i + 2);
            // An unclosed "${" or an empty "${}" is literal text: only the dollar is copied here,
            // and the rest follows one character at a time.
            if (close == std::string_view::npos || close == i + 2) {
                out += s[i++];  // not a reference: keep the dollar
                continue;
            }
            name = s.substr(i + 2, close - i - 2);
            next = close + 1;
        } else {
            size_t end = i + 1;
            while (end < s.size() && nameChar(s[end])) ++end;
            // A dollar not followed by a letter, digit or underscore stays literal, as in "$/x".
            if (end == i + 1) {
                out += s[i++];
                continue;
            }
            name = s.substr(i + 1, end - i - 1);
            next = end;
        }
        // An unset name adds nothing, so "$NONE/z" becomes "/z".
        if (const char* v = std::getenv(std::string(name).c_str())) out += v;
        i = next;
    }
    return out;
}

std::string cleanPath(std::string_view path) {
    if (path.empty()) return ".";
    const bool rooted = path.front() == '/';
    std::vector<std::string_view> parts;
    size_t i = 0;
    // The <= reads the piece after the last slash, which is empty when the path ends in "/". Then
    // i = j + 1 passes the end and stops the loop.
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view part = path.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // ".." removes a real element. In a rooted path with nothing left to remove it is
            // dropped, so "/.." and "/a/b/../../.." both clean to "/".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(part);  // a relative path may climb above its start
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string out = rooted ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '/';
        out += parts[k];
    }
    return out.empty() ? "." : out;
}

std::string expandPath(std::string_view path) {
    std::string p(path);
    // Only "~/" and "~\" are expanded. A lone "~" and "~user" stay as given, and so does the tilde
    // when there is no home directory.
    if (p.size() >= 2 && p[0] == '~' && (p[1] == '/' || p[1] == '\\')) {
        if (std::string home = homeDir(); !home.empty()) p = home + p.substr(1);
    }
    return cleanPath(expandEnv(p));
}

}  // namespace brivane::utils
