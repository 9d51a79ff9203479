/*
 * Encodes and decodes blocks and block bodies as RLP lists; both shapes share the same two inner
 * lists, transactions and then uncle headers. encodeLists and decodeLists handle those inner
 * lists. Body wraps them in one outer list. Block puts its header first and, when the header has a
 * withdrawals root, an empty withdrawals list last. Decoding reads the header before the lists
 * because the header decides whether a withdrawals list may follow, and every decode must use up
 * the whole input.
 */
#include "ethlib/types/block.hpp"

#include "ethlib/types/rlp_util.hpp"

namespace ethlib::types {

namespace {

// Writes the transaction list before the uncle list, the order decodeLists reads them in; each
// beginList mark must be closed by its own endList, so the two lists stay siblings rather than
// nested.
void encodeLists(Bytes& out, const std::vector<Transaction>& txs,
                 const std::vector<Header>& uncles) {
    size_t t = rlp::beginList(out);
    for (const Transaction& tx : txs) tx.encodeTo(out);
    rlp::endList(out, t);
    size_t u = rlp::beginList(out);
    for (const Header& h : uncles) h.encode(out);
    rlp::endList(out, u);
}

// Only a reservation estimate for the output vector: each transaction adds its own size and each
// uncle a fixed allowance, and a low guess just lets the vector grow.
size_t sizeHint(const std::vector<Transaction>& txs, const std::vector<Header>& uncles) {
    size_t n = 16 + uncles.size() * 560;
    for (const Transaction& tx : txs) n += tx.size();
    return n;
}

// `withdrawals`: a list of withdrawals may follow the uncles (a block whose header has a
// withdrawals root); it must be empty.
Status decodeLists(rlp::ListReader& r, std::vector<Transaction>& txs, std::vector<Header>& uncles,
                   bool withdrawals) {
    auto tl = r.nextList();
    if (!tl) return tl.error();
    while (!tl->atEnd()) {
        auto it = tl->next();
        if (!it) return it.error();
        auto tx = Transaction::fromItem(*it);
        // txs.size() is the count decoded so far, so it is the index of the failing item: a bad
        // third transaction reports "transaction 2".
        if (!tx) return withContext("transaction " + std::to_string(txs.size()), tx.error());
        txs.push_back(std::move(*tx));
    }
    auto ul = r.nextList();
    if (!ul) return ul.error();
    while (!ul->atEnd()) {
        auto it = ul->next();
        if (!it) return it.error();
        auto h = Header::fromItem(*it);
        if (!h) return withContext("uncle " + std::to_string(uncles.size()), h.error());
        uncles.push_back(std::move(*h));
    }
    // From Shanghai a list of withdrawals follows; this chain makes none.
    if (withdrawals && !r.atEnd()) {
        auto wl = r.nextList();
        if (!wl) return withContext("withdrawals", wl.error());
        // A present but non-empty list is refused. An absent list is accepted too, because this
        // branch runs only when items remain after the uncles.
        if (!wl->atEnd()) return Error("withdrawals are not supported");
    }
    // Fails if items remain, for example a third list in a body decoded with withdrawals false.
    return r.finish();
}

}  // namespace

void Body::encode(Bytes& out) const {
    size_t m = rlp::beginList(out);
    encodeLists(out, transactions, uncles);
    rlp::endList(out, m);
}

Bytes Body::encode() const {
    Bytes out;
    out.reserve(sizeHint(transactions, uncles));
    encode(out);
    return out;
}

Result<Body> Body::fromItem(const rlp::Item& item) {
    auto r = listReader(item, "body");
    if (!r) return r.error();
    Body b;
    // Bodies are decoded with withdrawals false, so any list after the uncles is left over and
    // rejected by finish.
    if (Status s = decodeLists(*r, b.transactions, b.uncles, false); !s)
        return withContext("body", s.error());
    return b;
}

Result<Body> Body::decodeExact(BytesView encoded) {
    auto item = rlp::decodeExact(encoded);
    if (!item) return withContext("body", item.error());
    return fromItem(*item);
}

void Block::encode(Bytes& out) const {
    size_t m = rlp::beginList(out);
    header_.encode(out);
    encodeLists(out, transactions_, uncles_);
    // appendHeader(out, true, 0) writes the header of a list of length zero, the empty withdrawals
    // list that decodeLists accepts.
    if (header_.withdrawalsRoot) rlp::appendHeader(out, true, 0);  // no withdrawals
    rlp::endList(out, m);
}

Bytes Block::encode() const {
    Bytes out;
    // Adds room for the block's own header on top of the lists, growing with the extra-data
    // length.
    out.reserve(sizeHint(transactions_, uncles_) + 560 + header_.extra.size());
    encode(out);
    return out;
}

// Yields the same bytes as body().encode() without copying the vectors; the fixture test checks
// the two match.
void Block::encodeBody(Bytes& out) const {
    size_t m = rlp::beginList(out);
    encodeLists(out, transactions_, uncles_);
    rlp::endList(out, m);
}

Result<Block> Block::decodeExact(BytesView encoded) {
    auto item = rlp::decodeExact(encoded);
    if (!item) return withContext("block", item.error());
    auto r = listReader(*item, "block");
    if (!r) return r.error();
    auto hi = r->next();
    if (!hi) return withContext("block", hi.error());
    auto header = Header::fromItem(*hi);
    if (!header) return withContext("block", header.error());
    std::vector<Transaction> txs;
    std::vector<Header> uncles;
    // Whether a withdrawals list may follow comes from the header just decoded.
    if (Status s = decodeLists(*r, txs, uncles, header->withdrawalsRoot.has_value()); !s)
        return withContext("block", s.error());
    // The new block's hash cache starts empty and is filled on the first hash() call.
    return Block(std::move(*header), std::move(txs), std::move(uncles));
}

}  // namespace ethlib::types
