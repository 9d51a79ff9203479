/*
 * Resolves block tags (pending, latest, earliest or a number) against a Backend and pairs a header
 * with a world state opened at its state root. Pending reads the backend's pending block rather
 * than the chain. The chain-administration defaults answer each call with an error for backends
 * without a chain of their own.
 */
#include "ethlib/api/backend.hpp"

namespace ethlib::api {

std::optional<types::Header> headerByNumber(const Backend& b, const BlockNumber& n) {
    switch (n.kind) {
        case BlockNumber::Kind::Pending: {
            auto p = b.pending();
            // A failed pending() drops its error here and looks like a missing block.
            if (!p) return std::nullopt;
            return p->block.header();
        }
        case BlockNumber::Kind::Latest:
            return b.headBlock()->header();
        case BlockNumber::Kind::Earliest:
            return b.headerByNumber(0);
        case BlockNumber::Kind::Number:
            break;
    }
    return b.headerByNumber(n.number);
}

std::optional<types::Block> blockByNumber(const Backend& b, const BlockNumber& n) {
    switch (n.kind) {
        case BlockNumber::Kind::Pending: {
            auto p = b.pending();
            if (!p) return std::nullopt;
            return std::move(p->block);
        }
        case BlockNumber::Kind::Latest:
            // This uses currentBlock rather than headBlock because the whole block, with its
            // transactions, is returned.
            return b.currentBlock();
        case BlockNumber::Kind::Earliest:
            return b.blockByNumber(0);
        case BlockNumber::Kind::Number:
            break;
    }
    return b.blockByNumber(n.number);
}

Result<StateAndHeader> stateAndHeaderByNumber(const Backend& b, const BlockNumber& n) {
    if (n.isPending()) {
        auto p = b.pending();
        // Unlike headerByNumber, the pending path keeps the backend's own error text.
        if (!p) return p.error();
        return StateAndHeader{p->block.header(), std::move(p->state)};
    }
    auto h = headerByNumber(b, n);
    // Any nullopt header becomes the fixed "block not found", whatever the tag or number.
    if (!h) return Error("block not found");
    auto s = b.stateAt(h->stateRoot);
    if (!s) return s.error();
    return StateAndHeader{std::move(*h), std::move(*s)};
}

Result<StateAndHeader> stateAndHeaderByHash(const Backend& b, const Hash& hash) {
    auto h = b.headerByHash(hash);
    if (!h) return Error("block not found");
    auto s = b.stateAt(h->stateRoot);
    if (!s) return s.error();
    return StateAndHeader{std::move(*h), std::move(*s)};
}

Result<std::string> Backend::importChain(const std::string&) {
    return Error("this node has no chain to import into");
}

Status Backend::setHead(uint64_t) {
    return Error("this node has no chain to rewind");
}

Result<std::string> Backend::chaindbProperty(const std::string&) const {
    return Error("this node has no chain database");
}

Status Backend::chaindbCompact() {
    return Error("this node has no chain database");
}

}  // namespace ethlib::api
