/*
 * Reads a genesis description from JSON, builds block 0 from it, and stores that block with its
 * chain configuration. decodeGenesisJson walks the document's keys, matching them with equalFold
 * and ignoring unknown ones, and requires gasLimit, difficulty, alloc and each account's balance.
 * genesisToBlock applies the alloc to an empty world state, commits it, and fills a header with
 * the fields of the forks active at block 0. setupGenesisBlock then reconciles the database with
 * the given genesis: it writes block 0 when none is stored, refuses one whose hash differs,
 * repairs a missing configuration, and lets a new configuration replace the stored one only when
 * checkCompatible accepts it at the chain's current height.
 */
#include "ethlib/core/genesis.hpp"

#include <string>

#include "ethlib/core/block_rules.hpp"
#include "ethlib/core/chain_config_json.hpp"
#include "ethlib/core/json_fields.hpp"
#include "ethlib/core/json_tree.hpp"
#include "ethlib/db/chain_db.hpp"
#include "ethlib/kv/memory_store.hpp"
#include "ethlib/state/world_state.hpp"
#include "log/root.hpp"

namespace ethlib::core {

namespace detail {
// The main network's genesis file, generated into the build from the shared data.
extern const unsigned char kMainnetGenesisJson[];
extern const size_t kMainnetGenesisJsonSize;
}  // namespace detail

namespace {

// Gives the one error text used for every required field that is absent or null.
Error missing(std::string_view field, std::string_view type) {
    return Error("missing required field '" + std::string(field) + "' for " + std::string(type));
}

Result<GenesisAccount> decodeAccount(const JsonValue& v) {
    GenesisAccount a;
    // A null account is treated as one without a balance.
    if (v.isNull()) return missing("balance", "GenesisAccount");
    if (!v.isObject()) return typeError(v, "Genesis.alloc", "GenesisAccount");
    // Tracked apart from a.balance because a null balance counts as missing, which only the check
    // after the loop reports.
    bool haveBalance = false;
    for (const auto& [key, value] : v.members) {
        if (equalFold(key, "balance")) {
            haveBalance = !value.isNull();
            if (!haveBalance) continue;
            auto b = decodeQuantity256(value, "GenesisAccount.balance");
            if (!b) return b.error();
            a.balance = *b;
        } else if (equalFold(key, "code")) {
            if (value.isNull()) {
                a.code.clear();
                continue;
            }
            auto c = decodeHexBytes(value);
            if (!c) return c.error();
            a.code = std::move(*c);
        } else if (equalFold(key, "storage")) {
            // Cleared first, so a repeated storage key replaces the earlier slots instead of
            // merging with them.
            a.storage.clear();
            if (value.isNull()) continue;
            if (!value.isObject()) return typeError(value, "GenesisAccount.storage", "object");
            for (const auto& [slot, word] : value.members) {
                // The slot comes from the object's key text and the word from its JSON value,
                // which is why two different decoders are used.
                auto k = decodeHashText(slot);
                if (!k) return k.error();
                auto w = decodeHash(word);
                if (!w) return w.error();
                a.storage[*k] = *w;
            }
        } else if (equalFold(key, "nonce")) {
            if (value.isNull()) {
                a.nonce = 0;
                continue;
            }
            auto n = decodeQuantity64(value, "GenesisAccount.nonce");
            if (!n) return n.error();
            a.nonce = *n;
        }
    }
    if (!haveBalance) return missing("balance", "GenesisAccount");
    return a;
}

// Entries go into a map keyed by address, so a repeated address keeps its last account, and
// genesisToBlock later applies accounts in address order.
Result<std::map<Address, GenesisAccount>> decodeAlloc(const JsonValue& v) {
    if (!v.isObject()) return typeError(v, "Genesis.alloc", "object");
    std::map<Address, GenesisAccount> alloc;
    for (const auto& [key, value] : v.members) {
        auto address = decodeUnprefixedAddress(key);
        if (!address) return address.error();
        auto account = decodeAccount(value);
        if (!account) return account.error();
        alloc[*address] = std::move(*account);
    }
    return alloc;
}

// Decodes one of the hex-text fields, null leaving it at its zero value.
template <class T, class F>
Status readField(const JsonValue& v, T& slot, F&& decode) {
    if (v.isNull()) {
        slot = T{};
        return {};
    }
    // On a decode failure the slot is left as it was and the error is passed on.
    auto r = decode(v);
    if (!r) return r.error();
    slot = std::move(*r);
    return {};
}

std::string hashPrefix(const Hash& h) {
    // The first 8 bytes of the hash as hex, enough to tell two genesis hashes apart in an error
    // message.
    return toHex(BytesView(h.data(), 8), false);
}

// The main network's configuration, for a main-network database stored without one.
const types::ChainConfig& mainnetConfig() {
    // mainnetGenesis aborts when the embedded file has no configuration, so the dereference always
    // has a value.
    return *mainnetGenesis().config;
}

// Every fork from block 0: the configuration of a chain whose stored configuration is lost and
// that is not the main network.
types::ChainConfig allForksConfig() {
    // Chain id 1 and every listed fork block at 0, with ethash set.
    types::ChainConfig c;
    c.chainId = uint256(1);
    c.homesteadBlock = 0;
    c.eip150Block = 0;
    c.eip155Block = 0;
    c.eip158Block = 0;
    c.metropolisBlock = 0;
    c.ethash = true;
    return c;
}

Status writeConfig(db::KeyValueStore& kv, const Hash& genesisHash, const types::ChainConfig& c) {
    db::WriteBatch b;
    // Writes only the configuration entry under this genesis hash, in a single batch.
    db::writeChainConfigJson(b, genesisHash, encodeChainConfigJson(c));
    return kv.write(b);
}

}  // namespace

Result<Genesis> decodeGenesisJson(std::string_view text) {
    auto tree = parseJson(text);
    if (!tree) return tree.error();
    const JsonValue& root = *tree;
    // A null document is not rejected here; it still has to supply gasLimit, difficulty and alloc
    // below.
    if (!root.isNull() && !root.isObject()) return typeError(root, "the genesis", "object");

    Genesis g;
    bool haveGasLimit = false, haveDifficulty = false, haveAlloc = false;
    for (const auto& [key, value] : root.members) {
        // Starts as success, so keys that match no branch, and branches that set no status, pass
        // the check after the chain of branches.
        Status st;
        if (equalFold(key, "config")) {
            // A null config also clears one set by an earlier config key.
            if (value.isNull()) {
                g.config.reset();
                continue;
            }
            auto c = decodeChainConfig(value);
            if (!c) return c.error();
            g.config = *c;
        } else if (equalFold(key, "nonce")) {
            st = readField(value, g.nonce,
                           [](const JsonValue& x) { return decodeQuantity64(x, "Genesis.nonce"); });
        } else if (equalFold(key, "timestamp")) {
            st = readField(value, g.timestamp, [](const JsonValue& x) {
                return decodeQuantity64(x, "Genesis.timestamp");
            });
        } else if (equalFold(key, "parentHash")) {
            st = readField(value, g.parentHash, decodeHash);
        } else if (equalFold(key, "extraData")) {
            st = readField(value, g.extraData, decodeHexBytes);
        } else if (equalFold(key, "gasLimit")) {
            haveGasLimit = !value.isNull();
            st = readField(value, g.gasLimit, [](const JsonValue& x) {
                return decodeQuantity64(x, "Genesis.gasLimit");
            });
        } else if (equalFold(key, "difficulty")) {
            haveDifficulty = !value.isNull();
            st = readField(value, g.difficulty, [](const JsonValue& x) {
                return decodeQuantity256(x, "Genesis.difficulty");
            });
        } else if (equalFold(key, "mixHash")) {
            st = readField(value, g.mixHash, decodeHash);
        } else if (equalFold(key, "baseFeePerGas")) {
            // A null base fee leaves g.baseFee unset; the fee is stored only when it decodes.
            if (!value.isNull()) {
                uint256 fee;
                st = readField(value, fee, [](const JsonValue& x) {
                    return decodeQuantity256(x, "Genesis.baseFeePerGas");
                });
                if (st) g.baseFee = fee;
            }
        } else if (equalFold(key, "coinbase")) {
            st = readField(value, g.coinbase, decodeAddress);
        } else if (equalFold(key, "alloc")) {
            // A null alloc counts as missing, and readField resets the map to empty.
            haveAlloc = !value.isNull();
            st = readField(value, g.alloc, decodeAlloc);
        }
        if (!st) return st.error();
    }
    // These come after the loop, so a malformed field is reported before any missing one, and
    // gasLimit before difficulty before alloc.
    if (!haveGasLimit) return missing("gasLimit", "Genesis");
    if (!haveDifficulty) return missing("difficulty", "Genesis");
    if (!haveAlloc) return missing("alloc", "Genesis");
    return g;
}

const Genesis& mainnetGenesis() {
    // A function-local static is built once, on the first call, and C++ makes that first
    // initialisation safe across threads.
    static const Genesis g = [] {
        std::string_view text(reinterpret_cast<const char*>(detail::kMainnetGenesisJson),
                              detail::kMainnetGenesisJsonSize);
        auto r = decodeGenesisJson(text);
        // The file is part of the program: failing to read it is a broken build.
        if (!r || !r->config) std::abort();
        return std::move(*r);
    }();
    return g;
}

Result<types::Block> genesisToBlock(const Genesis& genesis,
                                    const std::shared_ptr<state::StateDatabase>& db) {
    // Starts from the empty root, so the committed root reflects the alloc alone.
    auto opened = state::WorldState::open(db, state::kEmptyRoot);
    if (!opened) return opened.error();
    state::WorldState& s = **opened;
    for (const auto& [address, account] : genesis.alloc) {
        s.addBalance(address, account.balance);
        // Code is set only when present, while the nonce is always written, as 0 when the JSON had
        // none.
        if (!account.code.empty()) s.setCode(address, account.code);
        s.setNonce(address, account.nonce);
        for (const auto& [slot, word] : account.storage)
            s.setStorage(address, uint256::fromHash(slot), uint256::fromHash(word));
    }
    // The committed root becomes the header's state root, so the block hash depends on every alloc
    // entry.
    auto root = s.commit(false);
    if (!root) return root.error();

    types::Header h;
    h.number = 0;
    h.nonce = types::BlockNonce::fromUint64(genesis.nonce);
    h.time = genesis.timestamp;
    h.parentHash = genesis.parentHash;
    h.extra = genesis.extraData;
    // A gas limit of 0 falls back to kGenesisGasLimit; decoding still requires the key, so this
    // case arises only from an explicit zero or a Genesis built in code.
    h.gasLimit = genesis.gasLimit == 0 ? kGenesisGasLimit : genesis.gasLimit;
    h.gasUsed = 0;
    h.difficulty = genesis.difficulty;
    h.mixDigest = genesis.mixHash;
    h.coinbase = genesis.coinbase;
    h.stateRoot = *root;
    // The fields of the forks active at block 0, with their empty values.
    if (genesis.config && genesis.config->isLondon(0)) {
        h.baseFee = genesis.baseFee ? *genesis.baseFee : uint256(kInitialBaseFee);
        if (genesis.config->isShanghai(0, h.time)) h.withdrawalsRoot = types::kEmptyRootHash;
        if (genesis.config->isCancun(0, h.time)) {
            h.blobGasUsed = 0;
            h.excessBlobGas = 0;
            h.parentBeaconRoot = Hash();
        }
    }
    return types::Block(std::move(h), std::vector<types::Transaction>{});
}

Status writeGenesisBlock(db::KeyValueStore& kv, const types::Block& block,
                         const types::ChainConfig& config) {
    // Block 0 gets a total difficulty equal to its own difficulty, empty receipts, the canonical
    // slot for 0 and both head pointers, all in one batch so they land together.
    const Hash hash = block.hash();
    db::WriteBatch b;
    db::writeTd(b, hash, 0, block.header().difficulty);
    db::writeBlock(b, block);
    db::writeReceipts(b, hash, 0, {});
    db::writeCanonicalHash(b, 0, hash);
    db::writeHeadBlockHash(b, hash);
    db::writeHeadHeaderHash(b, hash);
    db::writeChainConfigJson(b, hash, encodeChainConfigJson(config));
    return kv.write(b);
}

Result<types::Block> commitGenesis(const Genesis& genesis,
                                   const std::shared_ptr<db::KeyValueStore>& kv) {
    // The alloc's state goes into the same store through a StateDatabase before the block records
    // are written.
    auto block = genesisToBlock(genesis, std::make_shared<state::StateDatabase>(kv));
    if (!block) return block.error();
    // With no configuration of its own, the genesis is stored with the main network's;
    // setupGenesisBlock never gets here without one, since it rejects such a genesis first.
    const types::ChainConfig& config = genesis.config ? *genesis.config : mainnetConfig();
    if (auto st = writeGenesisBlock(*kv, *block, config); !st) return st.error();
    return block;
}

Result<GenesisSetup> setupGenesisBlock(const std::shared_ptr<db::KeyValueStore>& kv,
                                       const Genesis* genesis) {
    // Rejected before the database is read or written.
    if (genesis && !genesis->config) return Error("genesis has no chain configuration");

    auto stored = db::readCanonicalHash(*kv, 0);
    if (!stored) return stored.error();
    // An empty answer means no block 0 is stored yet; the given genesis, or the main network's, is
    // then written.
    if (!*stored) {
        if (!genesis) {
            brivane::log::info("Writing default main-net genesis block");
            genesis = &mainnetGenesis();
        } else {
            brivane::log::info("Writing custom genesis block");
        }
        auto block = commitGenesis(*genesis, kv);
        if (!block) return block.error();
        return GenesisSetup{*genesis->config, block->hash()};
    }
    const Hash storedHash = **stored;

    if (genesis) {
        // Rebuilt over a throwaway memory store, so the check writes nothing to the real database;
        // only the hash is compared.
        auto scratch = std::make_shared<state::StateDatabase>(std::make_shared<db::MemoryStore>());
        auto block = genesisToBlock(*genesis, scratch);
        if (!block) return block.error();
        if (block->hash() != storedHash)
            return Error("database already contains an incompatible genesis block (have " +
                         hashPrefix(storedHash) + ", new " + hashPrefix(block->hash()) + ")");
    }

    // The configuration the chain should run with from now on.
    const types::ChainConfig next = genesis                             ? *genesis->config
                                    : storedHash == kMainnetGenesisHash ? mainnetConfig()
                                                                        : allForksConfig();
    auto storedJson = db::readChainConfigJson(*kv, storedHash);
    if (!storedJson) return storedJson.error();
    // The repair writes `next`, chosen above, as the configuration.
    if (!*storedJson) {
        // Block 0 was written but its configuration was not (an interrupted write).
        brivane::log::warn("Found genesis block without chain config");
        if (auto st = writeConfig(*kv, storedHash, next); !st) return st.error();
        return GenesisSetup{next, storedHash};
    }
    auto storedConfig = decodeChainConfigJson(**storedJson);
    if (!storedConfig)
        return Error("invalid stored chain configuration: " + storedConfig.error().text());

    // Without a genesis, a chain of its own keeps the configuration it was made with.
    if (!genesis && storedHash != kMainnetGenesisHash)
        return GenesisSetup{*storedConfig, storedHash};

    auto headHash = db::readHeadHeaderHash(*kv);
    if (!headHash) return headHash.error();
    std::optional<uint64_t> height;
    if (*headHash) {
        auto n = db::readHeaderNumber(*kv, **headHash);
        if (!n) return n.error();
        height = *n;
    }
    // A stored head header is needed to know how far the chain has gone before any configuration
    // can change.
    if (!height) return Error("missing block number for head header hash");

    // A fork that moves across blocks already in the chain would make those blocks wrong.
    if (*height > 0) {
        // checkCompatible reports a fork that would move below the current height; at height 0 no
        // block depends on the configuration, so any configuration is accepted.
        if (auto conflict = checkCompatible(*storedConfig, next, *height))
            return Error(conflict->text());
    }
    // `next` is written even when it matches the stored configuration.
    if (auto st = writeConfig(*kv, storedHash, next); !st) return st.error();
    return GenesisSetup{next, storedHash};
}

}  // namespace ethlib::core
