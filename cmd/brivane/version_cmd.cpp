/*
 * Prints the version string and a newline, flushing standard output straight away.
 */
#include <iostream>

#include "cmd/brivane/commands.hpp"
#include "version/version.hpp"

namespace brivane::cmd {

Status versionCmd(const utils::Context&) {
    std::cout << Version() << "\n" << std::flush;
    return {};
}

}  // namespace brivane::cmd
