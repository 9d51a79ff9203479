/*
 * Encodes and decodes transaction receipts in consensus and storage form, and whole per-block
 * receipt lists for storage. A shared helper pair writes and parses the first item, which is
 * either a post-state root or an EIP-658 status. The consensus form puts the EIP-2718 type byte
 * before the list, while the storage form appends the type as a trailing item. The item decoders
 * take a parsed rlp::Item; the BytesView overloads first require exactly one RLP item through
 * decodeExactWith.
 */
#include "ethlib/types/receipt.hpp"

#include "ethlib/base/hex.hpp"
#include "ethlib/types/rlp_util.hpp"

namespace ethlib::types {

namespace {

// A set postState takes precedence and status is ignored. Otherwise true becomes the byte 01 and
// false the empty string.
void appendPostStateOrStatus(Bytes& out, const Receipt& r) {
    if (r.postState) {
        rlp::appendBytes(out, r.postState->view());
    } else {
        static constexpr uint8_t kSuccess[1] = {0x01};
        rlp::appendBytes(out, r.status ? BytesView(kSuccess, 1) : BytesView());
    }
}

Status readPostStateOrStatus(rlp::ListReader& r, Receipt& out) {
    auto b = r.nextBytesView();
    if (!b) return b.error();
    // Length decides the meaning: 32 bytes is a post state (status stays false), 0 bytes is
    // failure, and the single byte 01 is success. Anything else, such as 00 or 0101, is an error.
    if (b->size() == 32) {
        out.postState = Hash::fromView(*b);
    } else if (b->empty()) {
        out.status = false;
    } else if (b->size() == 1 && (*b)[0] == 0x01) {
        out.status = true;
    } else {
        return Error("invalid receipt status " + toHex(*b, false));
    }
    return {};
}

Status readBloom(rlp::ListReader& r, Bloom& bloom) {
    return readFixed(r, bloom, "bloom");
}

// Takes the item decoder as a pointer so one helper serves both item overloads. RLP errors pass
// through without a prefix.
Result<Receipt> decodeExactWith(BytesView encoded, Result<Receipt> (*fn)(const rlp::Item&)) {
    auto item = rlp::decodeExact(encoded);
    if (!item) return item.error();
    return fn(*item);
}

}  // namespace

void Receipt::encodeConsensus(Bytes& out) const {
    // The type byte sits outside the RLP list, so a typed receipt's bytes are not a single RLP
    // item.
    if (type != 0) out.push_back(type);
    size_t m = rlp::beginList(out);
    appendPostStateOrStatus(out, *this);
    rlp::appendUint(out, cumulativeGasUsed);
    rlp::appendBytes(out, bloom.view());
    size_t l = rlp::beginList(out);
    for (const Log& log : logs) log.encodeConsensus(out);
    rlp::endList(out, l);
    rlp::endList(out, m);
}

Bytes Receipt::encodeConsensus() const {
    Bytes out;
    encodeConsensus(out);
    return out;
}

void Receipt::encodeStorage(Bytes& out) const {
    size_t m = rlp::beginList(out);
    appendPostStateOrStatus(out, *this);
    rlp::appendUint(out, cumulativeGasUsed);
    rlp::appendBytes(out, bloom.view());
    rlp::appendBytes(out, txHash.view());
    rlp::appendBytes(out, contractAddress.view());
    size_t l = rlp::beginList(out);
    for (const Log& log : logs) log.encodeStorage(out);
    rlp::endList(out, l);
    rlp::appendUint(out, gasUsed);
    // Type 0 is written as no item at all, which keeps legacy records at seven items.
    if (type != 0) rlp::appendUint(out, uint64_t{type});
    rlp::endList(out, m);
}

Bytes Receipt::encodeStorage() const {
    Bytes out;
    encodeStorage(out);
    return out;
}

Result<Receipt> Receipt::decodeConsensus(const rlp::Item& item) {
    auto r = listReader(item, "receipt");
    if (!r) return r.error();
    Receipt rc;
    Status s = readPostStateOrStatus(*r, rc);
    if (s) s = readInto(*r, rc.cumulativeGasUsed);
    if (s) s = readBloom(*r, rc.bloom);
    if (s) {
        auto logs = r->nextList();
        if (!logs) return withContext("receipt", logs.error());
        while (!logs->atEnd()) {
            auto li = logs->next();
            if (!li) return withContext("receipt", li.error());
            auto log = Log::decodeConsensus(*li);
            if (!log) return withContext("receipt", log.error());
            rc.logs.push_back(std::move(*log));
        }
    }
    if (s) s = r->finish();
    if (!s) return withContext("receipt", s.error());
    return rc;
}

Result<Receipt> Receipt::decodeConsensus(BytesView encoded) {
    // A leading byte below 0x80 cannot start an RLP list, whose prefix is at least 0xc0, so it
    // marks a typed receipt. For example, 02 c0... gives type 2 and the rest is decoded as the
    // list. Empty input falls through to the legacy path.
    if (!encoded.empty() && encoded[0] < 0x80) {
        const uint8_t type = encoded[0];
        if (type == 0 || type > 3) return Error("receipt: unknown type " + std::to_string(type));
        auto rc = decodeExactWith(encoded.subspan(1), &Receipt::decodeConsensus);
        if (rc) rc->type = type;
        return rc;
    }
    return decodeExactWith(encoded, &Receipt::decodeConsensus);
}

Result<Receipt> Receipt::decodeStorage(const rlp::Item& item) {
    auto r = listReader(item, "stored receipt");
    if (!r) return r.error();
    Receipt rc;
    Status s = readPostStateOrStatus(*r, rc);
    if (s) s = readInto(*r, rc.cumulativeGasUsed);
    if (s) s = readBloom(*r, rc.bloom);
    if (s) s = readInto(*r, rc.txHash);
    if (s) s = readInto(*r, rc.contractAddress);
    if (s) {
        auto logs = r->nextList();
        if (!logs) return withContext("stored receipt", logs.error());
        while (!logs->atEnd()) {
            auto li = logs->next();
            if (!li) return withContext("stored receipt", li.error());
            auto log = Log::decodeStorage(*li);
            if (!log) return withContext("stored receipt", log.error());
            rc.logs.push_back(std::move(*log));
        }
    }
    if (s) s = readInto(*r, rc.gasUsed);
    if (s && !r->atEnd()) {
        uint64_t type = 0;
        s = readInto(*r, type);
        // Rejecting a stored type 0 keeps a single encoding per receipt, since encodeStorage never
        // writes 0.
        if (s && (type == 0 || type > 255)) s = Error("invalid type " + std::to_string(type));
        if (s) rc.type = static_cast<uint8_t>(type);
    }
    if (s) s = r->finish();
    if (!s) return withContext("stored receipt", s.error());
    return rc;
}

Result<Receipt> Receipt::decodeStorage(BytesView encoded) {
    return decodeExactWith(encoded, &Receipt::decodeStorage);
}

// An empty span gives an empty RLP list, which decodes back to an empty vector.
Bytes encodeReceiptsForStorage(std::span<const Receipt> receipts) {
    Bytes out;
    size_t m = rlp::beginList(out);
    for (const Receipt& r : receipts) r.encodeStorage(out);
    rlp::endList(out, m);
    return out;
}

Result<std::vector<Receipt>> decodeReceiptsFromStorage(BytesView encoded) {
    auto item = rlp::decodeExact(encoded);
    if (!item) return item.error();
    auto r = listReader(*item, "stored receipts");
    if (!r) return r.error();
    std::vector<Receipt> out;
    while (!r->atEnd()) {
        auto it = r->next();
        if (!it) return withContext("stored receipts", it.error());
        auto rc = Receipt::decodeStorage(*it);
        // Returned unprefixed, because decodeStorage already adds "stored receipt".
        if (!rc) return rc.error();
        out.push_back(std::move(*rc));
    }
    return out;
}

}  // namespace ethlib::types
