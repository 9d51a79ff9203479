// Suite "difficulty": the BasicTests difficulty files. Each case gives a parent (time, difficulty)
// and a new block (time, number); the difficulty rule must give the expected difficulty. The file
// names the network whose rules apply; this chain has the Frontier and Homestead rules, so cases
// at or after a network's Byzantium block are skipped, as are the files made with other rules.

#include <optional>
#include <string>

#include "ethlib/base/uint256.hpp"
#include "ethlib/core/block_rules.hpp"
#include "ethlib/types/chain_config.hpp"
#include "ethlib/types/header.hpp"
#include "tests/ethtest/suite.hpp"

namespace {

using namespace ethlib;

struct Network {
    const char* file;  // file name
    const char* name;  // group name
    std::optional<uint64_t> homestead;
    std::optional<uint64_t> byzantium;  // cases from here on are not this chain's rules
};

// The fork blocks of the networks the files were made for.
constexpr Network kNetworks[] = {
    {"difficultyFrontier.json", "Frontier", std::nullopt, std::nullopt},
    {"difficultyHomestead.json", "Homestead", 0, std::nullopt},
    {"difficulty.json", "MainNetwork", 1150000, 4370000},
    {"difficultyMainNetwork.json", "MainNetwork", 1150000, 4370000},
    {"difficultyMorden.json", "Morden", 494000, std::nullopt},
    {"difficultyRopsten.json", "Ropsten", 0, 1700000},
};

std::string baseName(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

uint256 number(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) throw std::runtime_error(std::string("missing ") + key);
    auto v = uint256::fromString(it->get<std::string>());
    if (!v) throw std::runtime_error(std::string("bad ") + key + ": " + v.error().text());
    return *v;
}

uint64_t number64(const nlohmann::json& j, const char* key) {
    uint256 v = number(j, key);
    if (!v.fitsUint64()) throw std::runtime_error(std::string(key) + " beyond 64 bits");
    return v.low64();
}

void runFile(const std::string& path, const nlohmann::json& file, const ethtest::Options& options,
             ethtest::Outcome& out) {
    const std::string name = baseName(path);
    if (name.rfind("difficulty", 0) != 0) return;  // another kind of basic test
    const Network* net = nullptr;
    for (const auto& n : kNetworks)
        if (name == n.file) net = &n;
    if (!net || !ethtest::forkSelected(options, net->name)) {
        out.skipped += file.size();
        out.skippedBy[net ? "network not selected" : "rules of another chain (" + name + ")"] +=
            file.size();
        return;
    }
    types::ChainConfig config;
    config.homesteadBlock = net->homestead;
    auto& group = out.groups[net->name];

    for (const auto& [caseName, c] : file.items()) {
        if (!ethtest::selected(options, caseName)) continue;
        types::Header parent;
        parent.time = number64(c, "parentTimestamp");
        parent.difficulty = number(c, "parentDifficulty");
        const uint64_t current = number64(c, "currentBlockNumber");
        if (current == 0) throw std::runtime_error(caseName + ": block number 0 has no parent");
        parent.number = current - 1;
        if (net->byzantium && current >= *net->byzantium) {
            ++out.skipped;
            ++out.skippedBy["Byzantium difficulty rule (not this chain's)"];
            continue;
        }
        const uint256 want = number(c, "currentDifficulty");
        const uint256 have = core::calcDifficulty(config, number64(c, "currentTimestamp"), parent);
        if (have == want) {
            ++out.passed;
            ++group.first;
        } else {
            out.failures.push_back(name + " " + caseName + ": difficulty " + have.toString() +
                                   ", expected " + want.toString());
            ++group.second;
        }
    }
}

BRIVANE_ETHTEST_SUITE("difficulty",
                      "BasicTests difficulty files: the Frontier and Homestead difficulty rules",
                      runFile);

}  // namespace
