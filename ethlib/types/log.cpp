/*
 * Encodes an event log as an RLP list in two shapes and decodes both. encodeCommon and
 * decodeCommon handle the address, topic list and data that open either shape. The consensus pair
 * wraps just those three in a list, while the storage pair appends block number, transaction hash,
 * transaction index, block hash and log index inside the same list. The decoders prefix errors
 * with "log" or "stored log" and call finish last.
 */
#include "ethlib/types/log.hpp"

#include "ethlib/types/rlp_util.hpp"

namespace ethlib::types {

namespace {

// Writes three items into a list the caller has already opened, so both forms share an identical
// prefix.
void encodeCommon(Bytes& out, const Log& log) {
    rlp::appendBytes(out, log.address.view());
    size_t topics = rlp::beginList(out);
    for (const Hash& t : log.topics) rlp::appendBytes(out, t.view());
    rlp::endList(out, topics);
    rlp::appendBytes(out, log.data);
}

Status decodeCommon(rlp::ListReader& r, Log& log) {
    auto addr = r.nextAddress();
    if (!addr) return addr.error();
    log.address = *addr;
    auto topics = r.nextList();
    if (!topics) return topics.error();
    // Any number of topics is accepted, each read as a hash. They are appended, so the caller
    // passes a fresh Log.
    while (!topics->atEnd()) {
        auto t = topics->nextHash();
        if (!t) return t.error();
        log.topics.push_back(*t);
    }
    auto data = r.nextBytes();
    if (!data) return data.error();
    log.data = std::move(*data);
    return {};
}

}  // namespace

void Log::encodeConsensus(Bytes& out) const {
    size_t m = rlp::beginList(out);
    encodeCommon(out, *this);
    rlp::endList(out, m);
}

void Log::encodeStorage(Bytes& out) const {
    size_t m = rlp::beginList(out);
    encodeCommon(out, *this);
    rlp::appendUint(out, blockNumber);
    rlp::appendBytes(out, txHash.view());
    rlp::appendUint(out, txIndex);
    rlp::appendBytes(out, blockHash.view());
    rlp::appendUint(out, index);
    rlp::endList(out, m);
}

Result<Log> Log::decodeConsensus(const rlp::Item& item) {
    auto r = listReader(item, "log");
    if (!r) return r.error();
    Log log;
    if (Status s = decodeCommon(*r, log); !s) return withContext("log", s.error());
    if (Status s = r->finish(); !s) return withContext("log", s.error());
    return log;
}

Result<Log> Log::decodeStorage(const rlp::Item& item) {
    auto r = listReader(item, "stored log");
    if (!r) return r.error();
    Log log;
    Status s = decodeCommon(*r, log);
    if (s) s = readInto(*r, log.blockNumber);
    if (s) s = readInto(*r, log.txHash);
    if (s) s = readInto(*r, log.txIndex);
    if (s) s = readInto(*r, log.blockHash);
    if (s) s = readInto(*r, log.index);
    if (s) s = r->finish();
    if (!s) return withContext("stored log", s.error());
    return log;
}

}  // namespace ethlib::types
