/*
 * Decodes the JSON criteria of log filters and finds the logs of the chain that meet them.
 * logMatches tests one log exactly, while bloomMatches tests a bloom, which can rule a block out
 * but never proves a match. findLogs reads either one block named by hash or a span of block
 * numbers clamped to the head. In that span it uses the backend's range blooms, one per level of
 * db::kBloomLevels, to jump over whole ranges, and each header's bloom before reading receipts. A
 * pending toBlock then appends logs taken from the pending state. Each log found is a copy stamped
 * with its block's hash and number.
 */
#include "ethlib/api/filter.hpp"

#include <array>
#include <limits>

#include "ethlib/db/chain_db.hpp"

namespace ethlib::api {

namespace {

// null, or a null anywhere inside a list, gives an empty position, which matches any topic; for
// example, ["0xaa…", null] matches anything. A string gives one topic, and a list gives
// alternatives.
Result<std::vector<Hash>> decodeTopicPosition(const json& v) {
    if (v.is_null()) return std::vector<Hash>{};
    if (v.is_string()) {
        auto h = decodeHash(v);
        if (!h) return h.error();
        return std::vector<Hash>{*h};
    }
    if (!v.is_array()) return Error("expected a topic, a list of topics or null");
    std::vector<Hash> out;
    for (const auto& t : v) {
        if (t.is_null()) return std::vector<Hash>{};  // matches anything
        auto h = decodeHash(t);
        if (!h) return h.error();
        out.push_back(*h);
    }
    return out;
}

// The logs of a canonical block's receipts that meet the criteria, positioned in that block.
std::vector<types::Log> receiptLogs(const Backend& backend, const types::Header& header,
                                    const Hash& hash, const FilterCriteria& c) {
    std::vector<types::Log> out;
    // A block without stored receipts gives no logs instead of an error.
    auto receipts = backend.receipts(hash);
    if (!receipts) return out;
    for (const auto& r : *receipts)
        for (const auto& l : r.logs)
            if (logMatches(c, l)) {
                out.push_back(l);
                // Only blockHash and blockNumber are set on the copy; the other fields stay as
                // they are in the stored receipt.
                out.back().blockHash = hash;
                out.back().blockNumber = header.number;
            }
    return out;
}

std::vector<types::Log> pendingLogs(const PendingBlock& p, const FilterCriteria& c) {
    std::vector<types::Log> out;
    // The pending block's header bloom is checked first, so non-matching criteria skip the state's
    // log list.
    if (!bloomMatches(c, p.block.header().bloom)) return out;
    for (const auto& l : p.state->allLogs())
        if (logMatches(c, l)) {
            out.push_back(l);
            // The pending block has no hash yet, so its logs carry a zero hash and only the
            // pending number.
            out.back().blockHash = Hash{};
            out.back().blockNumber = p.block.number();
        }
    return out;
}

}  // namespace

Result<FilterCriteria> decodeFilterCriteria(const json& v) {
    if (!v.is_object()) return Error("expected a filter object");
    FilterCriteria c;
    // Returns null for a missing key and for a key set to JSON null, so {"fromBlock": null}
    // behaves as if fromBlock were absent.
    auto field = [&](const char* key) -> const json* {
        auto it = v.find(key);
        return it == v.end() || it->is_null() ? nullptr : &*it;
    };
    if (const json* bh = field("blockHash")) {
        // blockHash excludes the number bounds; this is checked before anything is decoded.
        if (field("fromBlock") || field("toBlock"))
            return Error(
                "cannot specify both BlockHash and FromBlock/ToBlock, choose one or the other");
        auto h = decodeHash(*bh);
        if (!h) return Error("blockHash: " + h.error().text());
        c.blockHash = *h;
    }
    if (const json* f = field("fromBlock")) {
        auto n = decodeBlockNumber(*f);
        if (!n) return Error("fromBlock: " + n.error().text());
        c.fromBlock = *n;
    }
    if (const json* t = field("toBlock")) {
        auto n = decodeBlockNumber(*t);
        if (!n) return Error("toBlock: " + n.error().text());
        c.toBlock = *n;
    }
    // One address or a list; an empty list adds none and so leaves addresses unconstrained.
    if (const json* a = field("address")) {
        if (a->is_array()) {
            for (const auto& e : *a) {
                auto addr = decodeAddress(e);
                if (!addr) return Error("address: " + addr.error().text());
                c.addresses.push_back(*addr);
            }
        } else {
            auto addr = decodeAddress(*a);
            if (!addr) return Error("address: " + addr.error().text());
            c.addresses.push_back(*addr);
        }
    }
    if (const json* t = field("topics")) {
        // Each error is prefixed with its field name, which gives messages such as "topics:
        // expected a list".
        if (!t->is_array()) return Error("topics: expected a list");
        for (const auto& pos : *t) {
            auto p = decodeTopicPosition(pos);
            if (!p) return Error("topics: " + p.error().text());
            c.topics.push_back(std::move(*p));
        }
    }
    return c;
}

bool logMatches(const FilterCriteria& c, const types::Log& log) {
    if (!c.addresses.empty()) {
        bool found = false;
        for (const auto& a : c.addresses)
            if (a == log.address) {
                found = true;
                break;
            }
        if (!found) return false;
    }
    // A log with fewer topics than the criteria have positions fails even when the extra positions
    // are wildcards; for example, two positions against a one-topic log returns false.
    if (c.topics.size() > log.topics.size()) return false;
    for (size_t i = 0; i < c.topics.size(); ++i) {
        if (c.topics[i].empty()) continue;
        bool found = false;
        for (const auto& t : c.topics[i])
            if (t == log.topics[i]) {
                found = true;
                break;
            }
        if (!found) return false;
    }
    return true;
}

// Topics are checked only for membership in the bloom, not for their position or count, so true
// means only that a match is possible.
bool bloomMatches(const FilterCriteria& c, const types::Bloom& bloom) {
    if (!c.addresses.empty()) {
        bool any = false;
        for (const auto& a : c.addresses)
            if (bloom.mayContain(a.view())) {
                any = true;
                break;
            }
        if (!any) return false;
    }
    for (const auto& position : c.topics) {
        if (position.empty()) continue;
        bool any = false;
        for (const auto& t : position)
            if (bloom.mayContain(t.view())) {
                any = true;
                break;
            }
        if (!any) return false;
    }
    return true;
}

std::vector<types::Log> blockLogs(const Backend& backend, const types::Block& block,
                                  const FilterCriteria& c) {
    // A header bloom that rules the criteria out avoids reading the receipts.
    if (!bloomMatches(c, block.header().bloom)) return {};
    return receiptLogs(backend, block.header(), block.hash(), c);
}

Result<std::vector<types::Log>> findLogs(const Backend& backend, const FilterCriteria& c) {
    if (c.blockHash) {
        auto header = backend.headerByHash(*c.blockHash);
        if (!header) return Error("unknown block");
        if (!bloomMatches(c, header->bloom)) return std::vector<types::Log>{};
        return receiptLogs(backend, *header, *c.blockHash, c);
    }

    // Latest and pending both resolve to this head number, as does any tag not listed below.
    const uint64_t head = backend.headBlock()->number();
    auto resolve = [&](const BlockNumber& n) -> uint64_t {
        switch (n.kind) {
            case BlockNumber::Kind::Earliest:
                return 0;
            case BlockNumber::Kind::Number:
                return n.number;
            default:
                return head;
        }
    };
    std::vector<types::Log> out;
    // A pending fromBlock skips the chain entirely, leaving only the pending block's logs.
    if (!c.fromBlock.isPending()) {
        const uint64_t from = resolve(c.fromBlock);
        // The upper end is clamped to the head; when from is above to, the loop below never runs.
        const uint64_t to = std::min(resolve(c.toBlock), head);

        // One cached answer of the bloom index per level: the range it covers and whether its
        // bloom rules the criteria out.
        struct Range {
            // The maximum start means no range is cached yet, so the first check at each level
            // always fetches.
            uint64_t start = std::numeric_limits<uint64_t>::max();
            bool skip = false;
        };
        std::array<Range, db::kBloomLevels.size()> ranges{};
        uint64_t n = from;
        while (n <= to) {
            bool skipped = false;
            for (size_t i = 0; i < db::kBloomLevels.size(); ++i) {
                const uint64_t level = db::kBloomLevels[i];
                // The range containing n starts at a multiple of the level; with a level of 1000,
                // n = 2500 gives a start of 2000, and a skip jumps n to 3000.
                const uint64_t start = n - n % level;
                if (ranges[i].start != start) {
                    auto bloom = backend.rangeBloom(level, n);
                    // A missing range bloom counts as not ruling anything out, so the search falls
                    // through to finer levels and then to the header.
                    ranges[i] = Range{start, bloom && !bloomMatches(c, *bloom)};
                }
                // The first level whose bloom rules the range out decides; the finer levels are
                // not consulted for this n.
                if (ranges[i].skip) {
                    n = start + level;
                    skipped = true;
                    break;
                }
            }
            if (skipped) continue;
            auto header = backend.headerByNumber(n);
            // The search stops at the first number with no header.
            if (!header) break;
            if (bloomMatches(c, header->bloom)) {
                auto logs = receiptLogs(backend, *header, header->hash(), c);
                out.insert(out.end(), logs.begin(), logs.end());
            }
            ++n;
        }
    }
    // After the chain's span, the pending block's logs are appended, and a failure to read it
    // fails the whole search.
    if (c.toBlock.isPending()) {
        auto p = backend.pending();
        if (!p) return p.error();
        auto logs = pendingLogs(*p, c);
        out.insert(out.end(), logs.begin(), logs.end());
    }
    return out;
}

}  // namespace ethlib::api
