/*
 * Serializes a block header to RLP, hashes it, and parses it back. encode writes the fifteen fixed
 * fields and then the optional tail as a chain, in which each optional field is written only when
 * every earlier one is set. hash runs Keccak-256 over the buffer returned by encode() and
 * recomputes it on each call. fromItem reads the fields in the same order and fills an optional
 * field only while items remain; decodeExact first requires the bytes to hold exactly one RLP
 * item.
 */
#include "ethlib/types/header.hpp"

#include "ethlib/base/keccak.hpp"
#include "ethlib/types/rlp_util.hpp"

namespace ethlib::types {

void Header::encode(Bytes& out) const {
    size_t m = rlp::beginList(out);
    rlp::appendBytes(out, parentHash.view());
    rlp::appendBytes(out, uncleHash.view());
    rlp::appendBytes(out, coinbase.view());
    rlp::appendBytes(out, stateRoot.view());
    rlp::appendBytes(out, txHash.view());
    rlp::appendBytes(out, receiptHash.view());
    rlp::appendBytes(out, bloom.view());
    rlp::appendUint(out, difficulty);
    rlp::appendUint(out, number);
    rlp::appendUint(out, gasLimit);
    rlp::appendUint(out, gasUsed);
    rlp::appendUint(out, time);
    rlp::appendBytes(out, extra);
    rlp::appendBytes(out, mixDigest.view());
    rlp::appendBytes(out, nonce.view());
    // Each later field only follows the ones before it.
    if (baseFee) {
        rlp::appendUint(out, *baseFee);
        if (withdrawalsRoot) {
            rlp::appendBytes(out, withdrawalsRoot->view());
            // Both blob fields must be set for either to be written. If one is missing, neither is
            // written and parentBeaconRoot is dropped too, so a field that is set can vanish from
            // the encoding.
            if (blobGasUsed && excessBlobGas) {
                rlp::appendUint(out, *blobGasUsed);
                rlp::appendUint(out, *excessBlobGas);
                if (parentBeaconRoot) rlp::appendBytes(out, parentBeaconRoot->view());
            }
        }
    }
    rlp::endList(out, m);
}

Bytes Header::encode() const {
    Bytes out;
    // The reserve is only a capacity hint; the bytes come out the same without it.
    out.reserve(512 + extra.size());
    encode(out);
    return out;
}

Hash Header::hash() const {
    return keccak256(encode());
}

Result<Header> Header::fromItem(const rlp::Item& item) {
    auto r = listReader(item, "header");
    if (!r) return r.error();
    Header h;
    Status s = readInto(*r, h.parentHash);
    if (s) s = readInto(*r, h.uncleHash);
    if (s) s = readInto(*r, h.coinbase);
    if (s) s = readInto(*r, h.stateRoot);
    if (s) s = readInto(*r, h.txHash);
    if (s) s = readInto(*r, h.receiptHash);
    // Bloom and nonce go through readFixed, which rejects any length other than the exact size of
    // the type.
    if (s) s = readFixed(*r, h.bloom, "bloom");
    if (s) s = readInto(*r, h.difficulty);
    if (s) s = readInto(*r, h.number);
    if (s) s = readInto(*r, h.gasLimit);
    if (s) s = readInto(*r, h.gasUsed);
    if (s) s = readInto(*r, h.time);
    if (s) s = readInto(*r, h.extra);
    if (s) s = readInto(*r, h.mixDigest);
    if (s) s = readFixed(*r, h.nonce, "nonce");
    // The tail is positional: the sixteenth item, if any, is always taken as baseFee and the next
    // as withdrawalsRoot, so a decoded header re-encodes with the same set of fields.
    if (s && !r->atEnd()) {
        uint256 v;
        s = readInto(*r, v);
        if (s) h.baseFee = v;
    }
    if (s && !r->atEnd()) {
        Hash v;
        s = readInto(*r, v);
        if (s) h.withdrawalsRoot = v;
    }
    if (s && !r->atEnd()) {
        uint64_t used = 0, excess = 0;
        s = readInto(*r, used);
        // The blob fields are read as a pair: a list that ends after blobGasUsed still attempts
        // excessBlobGas, and neither is set unless both reads succeed.
        if (s) s = readInto(*r, excess);
        if (s) {
            h.blobGasUsed = used;
            h.excessBlobGas = excess;
        }
    }
    if (s && !r->atEnd()) {
        Hash v;
        s = readInto(*r, v);
        if (s) h.parentBeaconRoot = v;
    }
    // Items left after parentBeaconRoot reach finish, and its failure becomes the returned error.
    if (s) s = r->finish();
    if (!s) return withContext("header", s.error());
    return h;
}

Result<Header> Header::decodeExact(BytesView encoded) {
    auto item = rlp::decodeExact(encoded);
    // Errors from the RLP layer get the "header" prefix here; fromItem's list error already
    // carries it.
    if (!item) return withContext("header", item.error());
    return fromItem(*item);
}

}  // namespace ethlib::types
