#include <iostream>

#include "version/version.hpp"

// Placeholder entry point; the command line arrives with the foundation work.
int main() {
    std::cout << brivane::Version() << "\n";
    return 0;
}
