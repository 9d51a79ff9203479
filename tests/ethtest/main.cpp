// ethtest SUITE [--fork A,B] [--filter TEXT] [-v] PATH...
//
// Runs one public Ethereum test suite over the .json files found under each PATH (a file or a
// directory, searched recursively), prints one line per failing case with its reason and ends
// with "N passed, M failed". Exit status 1 when any case failed or a file could not be read.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tests/ethtest/suite.hpp"

namespace fs = std::filesystem;

namespace ethtest {

// A function-local static, so the registrars of other translation units can add to the map during
// static initialisation whatever order those units start in.
std::map<std::string, Suite>& registry() {
    static std::map<std::string, Suite> r;
    return r;
}

// An empty filter selects every case; otherwise it is a plain substring match, so "add" selects
// "addmod" too.
bool selected(const Options& options, const std::string& caseName) {
    return options.filter.empty() || caseName.find(options.filter) != std::string::npos;
}

bool forkSelected(const Options& options, const std::string& fork) {
    return options.forks.empty() ||
           std::find(options.forks.begin(), options.forks.end(), fork) != options.forks.end();
}

}  // namespace ethtest

namespace {

// Lists every registered suite with its description and returns 2, the exit status for bad usage.
int usage() {
    std::cerr << "usage: ethtest SUITE [--fork A,B] [--filter TEXT] [-v] PATH...\nsuites:\n";
    for (const auto& [name, suite] : ethtest::registry())
        std::cerr << "  " << name << "\t" << suite.description << "\n";
    return 2;
}

// Empty items are dropped, so "A,,B," gives {"A", "B"}.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, sep))
        if (!item.empty()) out.push_back(item);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // At least a suite name and one further argument are needed.
    if (argc < 3) return usage();
    auto it = ethtest::registry().find(argv[1]);
    if (it == ethtest::registry().end()) {
        std::cerr << "unknown suite " << argv[1] << "\n";
        return usage();
    }
    ethtest::Options options;
    std::vector<fs::path> files;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // An option given as the last argument has no value to take and falls through to be
        // treated as a path.
        if (a == "--fork" && i + 1 < argc) {
            options.forks = split(argv[++i], ',');
        } else if (a == "--filter" && i + 1 < argc) {
            options.filter = argv[++i];
        } else if (a == "-v") {
            options.verbose = true;
        } else {
            fs::path p(a);
            std::error_code ec;
            // The error_code form does not throw: a missing path is simply not a directory, goes
            // in as a file, and is later reported as unreadable.
            if (fs::is_directory(p, ec)) {
                for (const auto& e : fs::recursive_directory_iterator(p))
                    if (e.is_regular_file() && e.path().extension() == ".json") files.push_back(e.path());
            } else {
                files.push_back(p);
            }
        }
    }
    // Sorting gives a stable run order and output whatever order the directory walk yields.
    std::sort(files.begin(), files.end());

    size_t passed = 0, failed = 0, skipped = 0;
    std::map<std::string, std::pair<size_t, size_t>> groups;
    std::map<std::string, size_t> skippedBy;
    for (const auto& f : files) {
        ethtest::Outcome out;
        std::ifstream in(f);
        nlohmann::json j;
        // A file that cannot be opened or parsed counts as one failure and is not handed to the
        // suite.
        try {
            if (!in) throw std::runtime_error("cannot open");
            in >> j;
        } catch (const std::exception& e) {
            std::cout << f.string() << ": unreadable: " << e.what() << "\n";
            ++failed;
            continue;
        }
        // An exception from the suite becomes one more failure line, while the counts the suite
        // already recorded in `out` are still added to the totals.
        try {
            it->second.run(f.string(), j, options, out);
        } catch (const std::exception& e) {
            out.failures.push_back(std::string("exception: ") + e.what());
        }
        for (const auto& msg : out.failures) std::cout << f.string() << ": " << msg << "\n";
        passed += out.passed;
        failed += out.failures.size();
        skipped += out.skipped;
        for (const auto& [g, c] : out.groups) {
            groups[g].first += c.first;
            groups[g].second += c.second;
        }
        for (const auto& [why, n] : out.skippedBy) skippedBy[why] += n;
    }
    for (const auto& [g, c] : groups) std::cout << "  " << g << ": " << c.first << " passed, " << c.second << " failed\n";
    for (const auto& [why, n] : skippedBy) std::cout << "  " << n << " skipped: " << why << "\n";
    if (skipped) std::cout << skipped << " skipped\n";
    std::cout << passed << " passed, " << failed << " failed\n";
    // Skipped cases never affect the exit status; only failures do.
    return failed > 0 ? 1 : 0;
}
