/*
 * Two abort paths. Each writes a prefixed message line to standard error and calls abort, which
 * ends the process without running destructors or atexit handlers.
 */
#include "common/panic.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace brivane {
namespace {
[[noreturn]] void abortWith(std::string_view prefix, std::string_view value) {
    // Building the whole line first lets it go out in a single fwrite.
    std::string line = std::string(prefix) + std::string(value) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::abort();
}
}  // namespace

void PanicSanity(std::string_view value) {
    abortWith("Panicked on a Sanity Check: ", value);
}
void PanicCrisis(std::string_view value) {
    abortWith("Panicked on a Crisis: ", value);
}

}  // namespace brivane
