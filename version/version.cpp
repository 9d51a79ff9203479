/*
 * Builds the version from kVersionBase and the commit stamped at compile time through
 * BRIVANE_GIT_COMMIT, which defaults to empty.
 */
#include "version/version.hpp"

#ifndef BRIVANE_GIT_COMMIT
#define BRIVANE_GIT_COMMIT ""
#endif

namespace brivane {

std::string_view GitCommit() { return BRIVANE_GIT_COMMIT; }

std::string versionFor(std::string_view commit) {
    std::string v(kVersionBase);
    if (commit.size() >= 8) v += "-" + std::string(commit.substr(0, 8));
    return v;
}

const std::string& Version() {
    // Computed once, on the first call.
    static const std::string v = versionFor(GitCommit());
    return v;
}

}  // namespace brivane
