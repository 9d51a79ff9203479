// Suite "block": the BlockchainTests. Each case gives a pre-state and genesis header, a list of
// blocks in RLP, and the expected head hash and post-state. The genesis is set up in a fresh
// chain database, every block is imported with proof of work off (a block the case marks invalid
// must be refused, every other one accepted), and then the head must be the case's last block hash
// and the head's state the case's post-state.
//
// Networks run: Frontier, Homestead, EIP150, EIP158 and the transitions between them with this
// chain's own reward and difficulty rules (the same as the main network's up to there); Byzantium,
// London, Paris, Shanghai and Cancun with the main network's (config.mainnetConsensus). Other
// networks are skipped and counted.

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "ethlib/base/hex.hpp"
#include "ethlib/core/blockchain.hpp"
#include "ethlib/core/genesis.hpp"
#include "ethlib/kv/memory_store.hpp"
#include "ethlib/state/world_state.hpp"
#include "ethlib/types/block.hpp"
#include "ethlib/types/chain_config.hpp"
#include "tests/ethtest/suite.hpp"

namespace {

using namespace ethlib;

// The chain configuration of a fixture network; nothing for the networks this chain lacks.
std::optional<types::ChainConfig> networkConfig(const std::string& network) {
    types::ChainConfig c;
    c.chainId = uint256(1);
    if (network == "Frontier") return c;
    if (network == "FrontierToHomesteadAt5") {
        c.homesteadBlock = 5;
        return c;
    }
    c.homesteadBlock = 0;
    if (network == "Homestead") return c;
    if (network == "HomesteadToDaoAt5") {
        c.daoForkBlock = 5;
        c.daoForkSupport = true;
        return c;
    }
    if (network == "HomesteadToEIP150At5") {
        c.eip150Block = 5;
        return c;
    }
    c.eip150Block = 0;
    if (network == "EIP150") return c;
    c.eip155Block = 0;
    c.eip158Block = 0;
    if (network == "EIP158") return c;
    if (network == "Byzantium" || network == "EIP158ToByzantiumAt5") {
        c.mainnetConsensus = true;
        c.metropolisBlock = network == "Byzantium" ? 0 : 5;
        return c;
    }
    // Every fork up to the named one from block 0, under the main network's rules.
    static const char* const kLater[] = {"London", "Paris", "Shanghai", "Cancun"};
    const auto* last = std::find(std::begin(kLater), std::end(kLater), network);
    if (last == std::end(kLater)) return std::nullopt;
    c.mainnetConsensus = true;
    c.metropolisBlock = c.constantinopleBlock = c.petersburgBlock = c.istanbulBlock =
        c.muirGlacierBlock = c.berlinBlock = c.londonBlock = 0;
    if (last >= &kLater[1]) c.mergeNetsplitBlock = 0;
    if (last >= &kLater[2]) c.shanghaiTime = 0;
    if (last >= &kLater[3]) c.cancunTime = 0;
    return c;
}

const std::string& str(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) throw std::runtime_error(std::string("missing ") + key);
    return it->get_ref<const std::string&>();
}

uint256 num(const std::string& s) {
    if (s.empty() || s == "0x") return uint256(0);
    auto v = uint256::fromString(s);
    if (!v) throw std::runtime_error("bad number " + s + ": " + v.error().text());
    return *v;
}

Bytes bytes(const std::string& s) {
    auto v = fromHex(s);
    if (!v) throw std::runtime_error("bad hex: " + v.error().text());
    return std::move(*v);
}

template <class T>
T fixed(const std::string& s) {
    auto v = T::fromHex(s);
    if (!v) throw std::runtime_error("bad hex value " + s + ": " + v.error().text());
    return *v;
}

std::map<Address, core::GenesisAccount> accounts(const nlohmann::json& j) {
    std::map<Address, core::GenesisAccount> out;
    for (const auto& [addr, acc] : j.items()) {
        core::GenesisAccount a;
        a.balance = num(str(acc, "balance"));
        a.nonce = num(str(acc, "nonce")).low64();
        a.code = bytes(str(acc, "code"));
        for (const auto& [k, v] : acc.at("storage").items())
            a.storage[uint256::fromString(k).value().toHash()] = num(v.get<std::string>()).toHash();
        out[fixed<Address>(addr)] = std::move(a);
    }
    return out;
}

// The state root of `alloc`.
Hash rootOf(const std::map<Address, core::GenesisAccount>& alloc) {
    auto db = std::make_shared<state::StateDatabase>(std::make_shared<db::MemoryStore>());
    auto opened = state::WorldState::open(db, state::kEmptyRoot);
    if (!opened) throw std::runtime_error(opened.error().text());
    state::WorldState& w = **opened;
    for (const auto& [address, a] : alloc) {
        w.setBalance(address, a.balance);
        w.setNonce(address, a.nonce);
        if (!a.code.empty()) w.setCode(address, a.code);
        for (const auto& [k, v] : a.storage)
            w.setStorage(address, uint256::fromHash(k), uint256::fromHash(v));
    }
    return w.intermediateRoot(false);
}

// The first accounts of `want` that differ in `have`.
std::string describeDiff(const std::map<Address, core::GenesisAccount>& want,
                         state::WorldState& have) {
    std::string out;
    for (const auto& [address, a] : want) {
        std::string d;
        if (!have.exist(address)) {
            d = "missing";
        } else {
            if (have.balance(address) != a.balance)
                d += " balance " + have.balance(address).toString() + " want " +
                     a.balance.toString();
            if (have.nonce(address) != a.nonce)
                d += " nonce " + std::to_string(have.nonce(address)) + " want " +
                     std::to_string(a.nonce);
            if (*have.code(address) != a.code) d += " code differs";
            for (const auto& [k, v] : a.storage)
                if (have.storage(address, uint256::fromHash(k)) != uint256::fromHash(v))
                    d += " storage " + k.hex() + " differs";
        }
        if (!d.empty()) out += " [" + address.hex() + ": " + d + "]";
        if (out.size() > 400) break;
    }
    return out.empty() ? " (accounts beyond the expected ones, or storage not listed)" : out;
}

// Runs one case; an empty result is a pass.
std::string runCase(const nlohmann::json& test, const types::ChainConfig& config) {
    auto genesisBlock = types::Block::decodeExact(bytes(str(test, "genesisRLP")));
    if (!genesisBlock) return "genesis RLP: " + genesisBlock.error().text();
    const types::Header& gh = genesisBlock->header();
    core::Genesis g;
    g.config = config;
    g.nonce = gh.nonce.toUint64();
    g.timestamp = gh.time;
    g.parentHash = gh.parentHash;
    g.extraData = gh.extra;
    g.gasLimit = gh.gasLimit;
    g.difficulty = gh.difficulty;
    g.mixHash = gh.mixDigest;
    g.coinbase = gh.coinbase;
    g.alloc = accounts(test.at("pre"));

    // Block 0 as the case gives it (its header may carry fields a genesis file has not), over
    // the state of the case's accounts.
    auto kv = std::make_shared<db::MemoryStore>();
    auto built = core::genesisToBlock(g, std::make_shared<state::StateDatabase>(kv));
    if (!built) return "genesis: " + built.error().text();
    if (built->header().stateRoot != gh.stateRoot)
        return "genesis state root " + built->header().stateRoot.hex() + ", expected " +
               gh.stateRoot.hex();
    const Hash wantGenesis = fixed<Hash>(str(test.at("genesisBlockHeader"), "hash"));
    if (genesisBlock->hash() != wantGenesis)
        return "genesis hash " + genesisBlock->hash().hex() + ", expected " + wantGenesis.hex();
    if (auto st = core::writeGenesisBlock(*kv, *genesisBlock, config); !st)
        return "genesis: " + st.error().text();
    auto chain = core::Blockchain::open(kv, config);
    if (!chain) return "open: " + chain.error().text();

    const auto& blocks = test.at("blocks");
    for (size_t i = 0; i < blocks.size(); ++i) {
        const auto& b = blocks[i];
        const bool valid = b.contains("blockHeader");
        auto block = types::Block::decodeExact(bytes(str(b, "rlp")));
        Status st = block ? (*chain)->importBlock(*block) : Status(block.error());
        if (valid && !st) return "block " + std::to_string(i) + " refused: " + st.error().text();
        if (!valid && st) return "block " + std::to_string(i) + " accepted, expected invalid";
    }

    const types::Block head = (*chain)->currentBlock();
    const Hash wantHead = fixed<Hash>(str(test, "lastblockhash"));
    if (head.hash() != wantHead)
        return "head " + head.hash().hex() + " (number " + std::to_string(head.number()) +
               "), expected " + wantHead.hex();
    // Large cases give only the post-state root.
    if (!test.contains("postState")) {
        const Hash want = fixed<Hash>(str(test, "postStateHash"));
        if (head.header().stateRoot != want)
            return "post-state root " + head.header().stateRoot.hex() + ", expected " + want.hex();
        return {};
    }
    const auto post = accounts(test.at("postState"));
    if (rootOf(post) != head.header().stateRoot) {
        auto s = (*chain)->state();
        if (!s) return "head state: " + s.error().text();
        return "post-state differs:" + describeDiff(post, **s);
    }
    return {};
}

// Whether a block of the case is invalid only for its proof of work, which this chain does not
// check (its blocks are ordered by the consensus engine).
bool expectsSealFailure(const nlohmann::json& test) {
    for (const auto& b : test.at("blocks"))
        for (const auto& [key, value] : b.items())
            if (key.rfind("expectException", 0) == 0 && value == "InvalidBlockNonce") return true;
    return false;
}

void runFile(const std::string&, const nlohmann::json& file, const ethtest::Options& options,
             ethtest::Outcome& out) {
    for (const auto& [name, test] : file.items()) {
        if (!ethtest::selected(options, name)) continue;
        const std::string network = str(test, "network");
        auto config = networkConfig(network);
        if (!config) {
            ++out.skipped;
            ++out.skippedBy["network " + network + " (not run)"];
            continue;
        }
        if (!ethtest::forkSelected(options, network)) {
            ++out.skipped;
            continue;
        }
        if (expectsSealFailure(test)) {
            ++out.skipped;
            ++out.skippedBy["invalid proof of work (not checked by this chain)"];
            continue;
        }
        auto& group = out.groups[network];
        std::string why;
        try {
            why = runCase(test, *config);
        } catch (const std::exception& e) {
            why = std::string("malformed case: ") + e.what();
        }
        if (why.empty()) {
            ++out.passed;
            ++group.first;
        } else {
            out.failures.push_back(name + ": " + why);
            ++group.second;
        }
    }
}

BRIVANE_ETHTEST_SUITE("block",
                      "BlockchainTests: import every block with proof of work off; head hash and "
                      "post-state",
                      runFile);

}  // namespace
