/*
 * Handles fatal start-up errors. Fatal prints one prefixed line on standard output, then
 * exitProcess flushes every stream and calls _Exit, so no destructors run.
 */
#include "common/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace brivane {

void exitProcess(int status) {
    std::cout.flush();
    std::cerr.flush();
    // A null argument flushes every C output stream, including any opened by other code, before
    // _Exit discards the buffers.
    std::fflush(nullptr);
    std::_Exit(status);
}

void Fatal(std::string_view message) {
    // Flushing std::cout first keeps earlier output ahead of the Fatal line.
    std::cout.flush();
    std::string line = "Fatal: " + std::string(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    exitProcess(1);
}

}  // namespace brivane
