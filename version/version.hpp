#pragma once
// The program's version: "0.3.0", with "-" and the first 8 characters of the build's commit
// appended when the build was stamped with one of at least 8 characters.

#include <string>
#include <string_view>

namespace brivane {

inline constexpr std::string_view kVersionBase = "0.3.0";

// The commit the build was stamped with (empty when unknown).
std::string_view GitCommit();
// The version string computed once from kVersionBase and GitCommit().
const std::string& Version();
// The rule itself, exposed for tests.
std::string versionFor(std::string_view commit);

}  // namespace brivane
