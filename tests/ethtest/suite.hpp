#pragma once
// The public Ethereum test suites runner. Each suite lives in its own suite_<name>.cpp and
// registers itself with BRIVANE_ETHTEST_SUITE; the runner walks the given paths for .json files,
// hands each file to the suite, prints one line per failing case and the totals.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ethtest {

struct Options {
    std::vector<std::string> forks;  // --fork A,B: only these forks (empty: all the suite runs)
    std::string filter;              // --filter TEXT: only cases whose name contains TEXT
    bool verbose = false;            // -v: print passing cases too
};

// What a suite reports for one file.
struct Outcome {
    size_t passed = 0;
    size_t skipped = 0;
    // One entry per failing case: "<case name>: <reason>".
    std::vector<std::string> failures;
    // Optional per-group counts (for example per fork): name -> {passed, failed}.
    std::map<std::string, std::pair<size_t, size_t>> groups;
    // Optional reasons for skipped cases: reason -> count (for example a fork the chain lacks).
    std::map<std::string, size_t> skippedBy;
};

using SuiteFn = std::function<void(const std::string& path, const nlohmann::json& file,
                                   const Options& options, Outcome& out)>;

struct Suite {
    std::string name;
    std::string description;
    SuiteFn run;
};

std::map<std::string, Suite>& registry();

struct Registrar {
    Registrar(std::string name, std::string description, SuiteFn fn) {
        std::string key = name;
        registry()[key] = Suite{std::move(name), std::move(description), std::move(fn)};
    }
};

// True when the options select this case name.
bool selected(const Options& options, const std::string& caseName);
// True when the options select this fork (an empty fork list selects every fork).
bool forkSelected(const Options& options, const std::string& fork);

}  // namespace ethtest

#define BRIVANE_ETHTEST_CONCAT2(a, b) a##b
#define BRIVANE_ETHTEST_CONCAT(a, b) BRIVANE_ETHTEST_CONCAT2(a, b)
#define BRIVANE_ETHTEST_SUITE(name, description, fn) \
    static ::ethtest::Registrar BRIVANE_ETHTEST_CONCAT(ethtest_registrar_, __LINE__)(name, description, fn)
