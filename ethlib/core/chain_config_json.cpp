/*
 * Decodes and encodes the chain configuration's JSON form, and judges whether a new configuration
 * may replace a stored one. Decoding walks the object's members once, matches each key without
 * regard to case, and hands it to a reader that fills one ChainConfig field. The kLaterForks and
 * kTimeForks tables serve decoding and encoding alike, so both sides use the same keys in the same
 * order. For compatibility, checkOnce reports the first conflicting setting in fork order.
 * checkCompatible repeats that check at each rewind point until the report stops moving.
 */
#include "ethlib/core/chain_config_json.hpp"

#include <functional>
#include <string>

#include "ethlib/core/json_fields.hpp"

namespace ethlib::core {

namespace {

using types::ChainConfig;

// A fork block: a bare number, or null for none.
Status readForkBlock(const JsonValue& v, std::string_view field, std::optional<uint64_t>& out) {
    // Null clears any value set by an earlier duplicate key, so the last occurrence of a key wins.
    if (v.isNull()) {
        out.reset();
        return {};
    }
    // A non-integer such as "soon" fails here; the error names the field, and out is left
    // untouched.
    auto n = decodeInteger64(v, field);
    if (!n) return n.error();
    out = *n;
    return {};
}

Status readClique(const JsonValue& v, std::optional<types::CliqueConfig>& out) {
    if (v.isNull()) {
        out.reset();
        return {};
    }
    if (!v.isObject()) return typeError(v, "ChainConfig.clique", "object");
    // Starting from the existing value merges a repeated "clique" key into the earlier one. Edits
    // go to the copy c, so out is unchanged when a member fails to decode.
    types::CliqueConfig c = out.value_or(types::CliqueConfig{});
    for (const auto& [key, value] : v.members) {
        uint64_t* slot = equalFold(key, "period")  ? &c.period
                         : equalFold(key, "epoch") ? &c.epoch
                                                   : nullptr;
        // Members other than period and epoch, and null values, are skipped rather than rejected,
        // so those fields keep their previous or default value.
        if (!slot || value.isNull()) continue;
        auto n = decodeInteger64(value, "CliqueConfig." + key);
        if (!n) return n.error();
        *slot = *n;
    }
    out = c;
    return {};
}

// Writes "key":n with a leading comma unless first is set, then clears first so every later field
// gets a comma.
void appendNumber(std::string& out, std::string_view key, uint64_t n, bool& first) {
    out += first ? "" : ",";
    first = false;
    out += '"';
    out += key;
    out += "\":";
    out += std::to_string(n);
}

std::string nilOr(const std::optional<uint64_t>& n) {
    return n ? std::to_string(*n) : std::string("<nil>");
}

// A changed block matters only once the chain at head has reached the stored or the new block, as
// isForked judges; if both still lie ahead, the new value can simply take effect. An absent block
// differs from any present one.
bool forkIncompatible(const std::optional<uint64_t>& stored, const std::optional<uint64_t>& next,
                      uint64_t head) {
    return (ChainConfig::isForked(stored, head) || ChainConfig::isForked(next, head)) &&
           stored != next;
}

// An absent block counts as later than any present one. Stored 10 and new 8 give rewind 8 and
// rewindTo 7; stored absent and new 50 give 49. A rewind of 0, or none at all, leaves rewindTo at
// 0 instead of wrapping.
ConfigCompatError compatError(std::string what, const std::optional<uint64_t>& stored,
                              const std::optional<uint64_t>& next) {
    // Rewind to just below the earlier of the two fork blocks.
    std::optional<uint64_t> rewind;
    if (!stored)
        rewind = next;
    else if (!next || *stored < *next)
        rewind = stored;
    else
        rewind = next;
    ConfigCompatError e{std::move(what), stored, next, 0};
    if (rewind && *rewind > 0) e.rewindTo = *rewind - 1;
    return e;
}

// The block-numbered forks after Metropolis, with their genesis keys.
struct LaterFork {
    const char* key;
    const char* what;
    // A pointer to the ChainConfig field, so decoding, encoding and checking all reach a fork
    // through the same table entry.
    std::optional<uint64_t> ChainConfig::*member;
};
// Table order is fork order: checkOnce reports the first conflict in this order, and the encoder
// writes the keys in it.
const LaterFork kLaterForks[] = {
    {"constantinopleBlock", "Constantinople fork block", &ChainConfig::constantinopleBlock},
    {"petersburgBlock", "Petersburg fork block", &ChainConfig::petersburgBlock},
    {"istanbulBlock", "Istanbul fork block", &ChainConfig::istanbulBlock},
    {"muirGlacierBlock", "Muir Glacier fork block", &ChainConfig::muirGlacierBlock},
    {"berlinBlock", "Berlin fork block", &ChainConfig::berlinBlock},
    {"londonBlock", "London fork block", &ChainConfig::londonBlock},
    {"arrowGlacierBlock", "Arrow Glacier fork block", &ChainConfig::arrowGlacierBlock},
    {"grayGlacierBlock", "Gray Glacier fork block", &ChainConfig::grayGlacierBlock},
    {"mergeNetsplitBlock", "Merge netsplit block", &ChainConfig::mergeNetsplitBlock},
};
// The forks by block time.
const LaterFork kTimeForks[] = {
    {"shanghaiTime", "Shanghai fork timestamp", &ChainConfig::shanghaiTime},
    {"cancunTime", "Cancun fork timestamp", &ChainConfig::cancunTime},
};

// Returns the first conflict in fork order at this one head, which is not necessarily the lowest
// one; checkCompatible deals with that.
std::optional<ConfigCompatError> checkOnce(const ChainConfig& s, const ChainConfig& n,
                                           uint64_t head) {
    if (forkIncompatible(s.homesteadBlock, n.homesteadBlock, head))
        return compatError("Homestead fork block", s.homesteadBlock, n.homesteadBlock);
    if (forkIncompatible(s.daoForkBlock, n.daoForkBlock, head))
        return compatError("DAO fork block", s.daoForkBlock, n.daoForkBlock);
    // The support flag counts only once the stored configuration has passed its DAO block at head.
    // The error carries the DAO blocks, so the rewind lands just below that block.
    if (s.isDAOFork(head) && s.daoForkSupport != n.daoForkSupport)
        return compatError("DAO fork support flag", s.daoForkBlock, n.daoForkBlock);
    if (forkIncompatible(s.eip150Block, n.eip150Block, head))
        return compatError("EIP150 fork block", s.eip150Block, n.eip150Block);
    if (forkIncompatible(s.eip155Block, n.eip155Block, head))
        return compatError("EIP155 fork block", s.eip155Block, n.eip155Block);
    if (forkIncompatible(s.eip158Block, n.eip158Block, head))
        return compatError("EIP158 fork block", s.eip158Block, n.eip158Block);
    // A changed chain id counts only once the stored configuration is past EIP-158 at head, and it
    // rewinds to just below the EIP-158 block.
    if (s.isEIP158(head) && s.chainId != n.chainId)
        return compatError("EIP158 chain ID", s.eip158Block, n.eip158Block);
    if (forkIncompatible(s.metropolisBlock, n.metropolisBlock, head))
        return compatError("Metropolis fork block", s.metropolisBlock, n.metropolisBlock);
    for (const auto& f : kLaterForks) {
        if (forkIncompatible(s.*f.member, n.*f.member, head))
            return compatError(f.what, s.*f.member, n.*f.member);
    }
    // Every stored block was judged by the one reward and difficulty rule.
    if (head > 0 && s.mainnetConsensus != n.mainnetConsensus)
        return ConfigCompatError{"reward and difficulty rules", std::nullopt, std::nullopt, 0};
    return std::nullopt;
}

// A case-insensitive linear search of both tables, block forks first. The pointer refers to static
// storage. checkOnce walks only kLaterForks, so entries in kTimeForks are reached only through
// this lookup.
const LaterFork* laterFork(std::string_view key) {
    for (const auto& f : kLaterForks)
        if (equalFold(key, f.key)) return &f;
    for (const auto& f : kTimeForks)
        if (equalFold(key, f.key)) return &f;
    return nullptr;
}

}  // namespace

// A null config yields a default ChainConfig. Members are applied in document order, so a repeated
// key overwrites the earlier one, and unknown keys fall through every branch. Any error returns at
// once, so no partly filled configuration escapes.
Result<ChainConfig> decodeChainConfig(const JsonValue& v) {
    ChainConfig c;
    if (v.isNull()) return c;
    if (!v.isObject()) return typeError(v, "Genesis.config", "object");
    for (const auto& member : v.members) {
        // Named references, not a structured binding: the lambda below captures `value`.
        const std::string& key = member.first;
        const JsonValue& value = member.second;
        // Starts as success; only the fork and clique branches set it, and it is tested after
        // every member.
        Status st;
        // Captures st and value by reference, so each call reads the current member and leaves its
        // result in st.
        auto fork = [&](const char* name, std::optional<uint64_t>& slot) {
            st = readForkBlock(value, std::string("ChainConfig.") + name, slot);
        };
        if (equalFold(key, "chainId")) {
            if (value.isNull()) {
                c.chainId.reset();
            } else {
                // Uses decodeInteger rather than decodeInteger64, because the chain id may be
                // wider than 64 bits.
                auto id = decodeInteger(value, "ChainConfig.chainId");
                if (!id) return id.error();
                c.chainId = *id;
            }
        } else if (equalFold(key, "homesteadBlock")) {
            fork("homesteadBlock", c.homesteadBlock);
        } else if (equalFold(key, "daoForkBlock")) {
            fork("daoForkBlock", c.daoForkBlock);
        } else if (equalFold(key, "daoForkSupport")) {
            // Null leaves the flag as it was; any other non-bool value is a type error.
            if (value.kind == JsonValue::Kind::Bool)
                c.daoForkSupport = value.boolean;
            else if (!value.isNull())
                return typeError(value, "ChainConfig.daoForkSupport", "bool");
        } else if (equalFold(key, "eip150Block")) {
            fork("eip150Block", c.eip150Block);
        } else if (equalFold(key, "eip150Hash")) {
            // Null leaves the hash at its current value.
            if (!value.isNull()) {
                auto h = decodeHash(value);
                if (!h) return h.error();
                c.eip150Hash = *h;
            }
        } else if (equalFold(key, "eip155Block")) {
            fork("eip155Block", c.eip155Block);
        } else if (equalFold(key, "eip158Block")) {
            fork("eip158Block", c.eip158Block);
        } else if (equalFold(key, "metropolisBlock")) {
            fork("metropolisBlock", c.metropolisBlock);
        } else if (const LaterFork* f = laterFork(key)) {
            fork(f->key, c.*f->member);
        } else if (equalFold(key, "ethash")) {
            // Only presence counts: an object with any content sets the flag, and null clears it.
            if (value.isNull())
                c.ethash = false;
            else if (value.isObject())
                c.ethash = true;
            else
                return typeError(value, "ChainConfig.ethash", "object");
        } else if (equalFold(key, "mainnetConsensus")) {
            if (value.kind == JsonValue::Kind::Bool)
                c.mainnetConsensus = value.boolean;
            else if (!value.isNull())
                return typeError(value, "ChainConfig.mainnetConsensus", "bool");
        } else if (equalFold(key, "clique")) {
            st = readClique(value, c.clique);
        }
        if (!st) return st.error();
    }
    return c;
}

// Parse errors are passed through unchanged, before any field is looked at.
Result<ChainConfig> decodeChainConfigJson(std::string_view text) {
    auto tree = parseJson(text);
    if (!tree) return tree.error();
    return decodeChainConfig(*tree);
}

// chainId is always written first, as null when absent, so first is already false before any
// appendNumber call and every later field carries a comma. Absent forks and false flags are left
// out, and decoding leaves omitted keys at ChainConfig's defaults. eip150Hash is always written.
std::string encodeChainConfigJson(const ChainConfig& c) {
    std::string out = "{";
    bool first = true;
    out += "\"chainId\":";
    out += c.chainId ? c.chainId->toString() : std::string("null");
    first = false;
    auto fork = [&](std::string_view key, const std::optional<uint64_t>& n) {
        if (n) appendNumber(out, key, *n, first);
    };
    fork("homesteadBlock", c.homesteadBlock);
    fork("daoForkBlock", c.daoForkBlock);
    if (c.daoForkSupport) out += ",\"daoForkSupport\":true";
    fork("eip150Block", c.eip150Block);
    out += ",\"eip150Hash\":\"" + c.eip150Hash.hex() + "\"";
    fork("eip155Block", c.eip155Block);
    fork("eip158Block", c.eip158Block);
    fork("metropolisBlock", c.metropolisBlock);
    // Walks the same tables the decoder matches against, so every key written here is one that
    // decode recognises.
    for (const auto& f : kLaterForks) fork(f.key, c.*f.member);
    for (const auto& f : kTimeForks) fork(f.key, c.*f.member);
    if (c.ethash) out += ",\"ethash\":{}";
    if (c.mainnetConsensus) out += ",\"mainnetConsensus\":true";
    if (c.clique)
        out += ",\"clique\":{\"period\":" + std::to_string(c.clique->period) +
               ",\"epoch\":" + std::to_string(c.clique->epoch) + "}";
    out += "}";
    return out;
}

// Example: stored 10 and new 8 give "mismatching Homestead fork block in database (have 10, want
// 8, rewindto 7)".
std::string ConfigCompatError::text() const {
    return "mismatching " + what + " in database (have " + nilOr(storedBlock) + ", want " +
           nilOr(newBlock) + ", rewindto " + std::to_string(rewindTo) + ")";
}

// Trace: stored Homestead 10 and EIP-158 20, new 12 and 5, height 100. The first pass hits
// Homestead with rewindTo 9. At head 9, Homestead is unreached on both sides, but the new EIP-158
// block 5 has been passed, giving rewindTo 4. At head 4 nothing conflicts, so the EIP-158 error is
// returned.
std::optional<ConfigCompatError> checkCompatible(const ChainConfig& stored, const ChainConfig& next,
                                                 uint64_t height) {
    // A conflict found at the head may hide an earlier one: look again at the block the first
    // conflict rewinds to, until the rewind point no longer moves.
    std::optional<ConfigCompatError> last;
    uint64_t head = height;
    for (;;) {
        auto e = checkOnce(stored, next, head);
        // Stops when the rewind point shows no conflict, or when the rewind point repeats, as
        // happens at 0; last then holds the conflict with the lowest rewind point found.
        if (!e || (last && e->rewindTo == last->rewindTo)) break;
        last = e;
        head = e->rewindTo;
    }
    return last;
}

}  // namespace ethlib::core
