/*
 * Tests receipts in both forms, plus bloom bit placement and merging. The helpers build hashes and
 * addresses with every byte set to one value. sampleReceipts gives one post-state receipt and two
 * status receipts, whose blooms come from their logs. The tests check round trips, exact byte
 * layouts, default storage fields after a consensus decode, and the rejection of malformed stored
 * records.
 */
#include "ethlib/types/receipt.hpp"

#include <gtest/gtest.h>

#include "ethlib/base/hex.hpp"
#include "ethlib/base/keccak.hpp"

namespace ethlib::types {
namespace {

Bytes hex(std::string_view s) {
    return *fromHex(s);
}

Hash h(uint8_t fill) {
    Hash x;
    x.bytes.fill(fill);
    return x;
}
Address a(uint8_t fill) {
    Address x;
    x.bytes.fill(fill);
    return x;
}

// Every field depends on seed so that logs differ. For example, seed 2 with four topics gives
// topics filled with 2, 3, 4 and 5, data of 2 % 5 = 2 bytes of 0x02, blockNumber 1002 and index
// 14.
Log sampleLog(uint8_t seed, size_t topics) {
    Log l;
    l.address = a(seed);
    for (size_t i = 0; i < topics; ++i) l.topics.push_back(h(static_cast<uint8_t>(seed + i)));
    l.data = Bytes(seed % 5, seed);
    l.blockNumber = 1000 + seed;
    l.txHash = h(0xee);
    l.txIndex = seed;
    l.blockHash = h(0xbb);
    l.index = 7u * seed;
    return l;
}

// Receipts of both eras: post state (before Metropolis), and status success / failure.
std::vector<Receipt> sampleReceipts() {
    Receipt pre;
    pre.postState = h(0x11);
    pre.cumulativeGasUsed = 21000;
    pre.logs = {sampleLog(1, 0), sampleLog(2, 4)};
    pre.bloom = logsBloom(pre.logs);
    pre.txHash = h(0x22);
    pre.gasUsed = 21000;

    // It has no logs, so its bloom stays zero, and its contract address exercises a non-zero
    // storage field.
    Receipt ok;
    ok.status = true;
    ok.cumulativeGasUsed = 0x1234567890ull;
    ok.contractAddress = a(0x33);
    ok.txHash = h(0x44);
    ok.gasUsed = 53000;

    Receipt failed;
    failed.status = false;
    failed.cumulativeGasUsed = 1;
    failed.logs = {sampleLog(3, 1)};
    failed.bloom = logsBloom(failed.logs);
    failed.txHash = h(0x55);
    failed.gasUsed = 1;
    return {pre, ok, failed};
}

TEST(Receipt, TypedReceiptsCarryTheirType) {
    for (uint8_t type : {1, 2, 3}) {
        SCOPED_TRACE(int(type));
        // Starting from the success receipt means the full equality after the storage round trip
        // also checks its contract address.
        Receipt r = sampleReceipts()[1];
        r.type = type;
        // Consensus bytes: the type byte, then the legacy list.
        const Bytes consensus = r.encodeConsensus();
        ASSERT_EQ(consensus[0], type);
        Receipt legacy = r;
        legacy.type = 0;
        EXPECT_EQ(Bytes(consensus.begin() + 1, consensus.end()), legacy.encodeConsensus());
        auto back = Receipt::decodeConsensus(consensus);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(back->type, type);
        EXPECT_EQ(back->cumulativeGasUsed, r.cumulativeGasUsed);
        // Stored: the type survives, and a legacy record keeps its seven items.
        auto stored = Receipt::decodeStorage(r.encodeStorage());
        ASSERT_TRUE(stored);
        EXPECT_EQ(*stored, r);
        EXPECT_LT(legacy.encodeStorage().size(), r.encodeStorage().size());
    }
    // Type 5 exceeds the accepted maximum of 3, and 02 alone leaves nothing for the exact RLP
    // decode of the body.
    EXPECT_FALSE(Receipt::decodeConsensus(hex("05c0")));  // unknown type
    EXPECT_FALSE(Receipt::decodeConsensus(hex("02")));    // type without a body
}

TEST(Receipt, StorageFormRoundTrip) {
    for (const Receipt& r : sampleReceipts()) {
        auto back = Receipt::decodeStorage(r.encodeStorage());
        ASSERT_TRUE(back) << back.error().text();
        // Full equality also covers each log's location fields, since encodeStorage uses the
        // stored log form.
        EXPECT_EQ(*back, r);
    }
    auto all = sampleReceipts();
    auto list = decodeReceiptsFromStorage(encodeReceiptsForStorage(all));
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, all);
    auto empty = decodeReceiptsFromStorage(encodeReceiptsForStorage({}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(Receipt, ConsensusFormKeepsOnlyConsensusFields) {
    for (const Receipt& r : sampleReceipts()) {
        auto back = Receipt::decodeConsensus(r.encodeConsensus());
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(back->postState, r.postState);
        EXPECT_EQ(back->status, r.status);
        EXPECT_EQ(back->cumulativeGasUsed, r.cumulativeGasUsed);
        EXPECT_EQ(back->bloom, r.bloom);
        ASSERT_EQ(back->logs.size(), r.logs.size());
        for (size_t i = 0; i < r.logs.size(); ++i) {
            EXPECT_EQ(back->logs[i].address, r.logs[i].address);
            EXPECT_EQ(back->logs[i].topics, r.logs[i].topics);
            EXPECT_EQ(back->logs[i].data, r.logs[i].data);
            EXPECT_EQ(back->logs[i].blockNumber, 0u);  // not part of the consensus form
        }
        // txHash and gasUsed are storage-only, so they stay at their defaults after a consensus
        // decode.
        EXPECT_EQ(back->txHash, Hash());
        EXPECT_EQ(back->gasUsed, 0u);
    }
}

TEST(Receipt, StatusEncodings) {
    // EIP-658: failure is the empty string, success the single byte 01.
    Receipt ok;
    ok.status = true;
    Receipt failed;
    Bytes okEnc = ok.encodeConsensus();
    Bytes failedEnc = failed.encodeConsensus();
    // [status, cumulative gas 0, 256-byte bloom, []]
    EXPECT_EQ(toHex(BytesView(okEnc).subspan(0, 5), false), "f901060180");
    EXPECT_EQ(toHex(BytesView(failedEnc).subspan(0, 5), false), "f901068080");
}

TEST(Receipt, StorageFormLayout) {
    // Seven items in order: post state, cumulative gas, bloom, tx hash, contract address, logs,
    // gas used.
    Receipt r = sampleReceipts()[0];
    Bytes enc = r.encodeStorage();
    // Reads the items one by one instead of decoding, so the order itself is pinned rather than
    // just the round trip.
    auto list = rlp::readList(enc);
    ASSERT_TRUE(list);
    EXPECT_EQ(Hash::fromView(*list->nextBytesView()), *r.postState);
    EXPECT_EQ(*list->nextUint64(), r.cumulativeGasUsed);
    EXPECT_EQ(list->nextBytesView()->size(), 256u);
    EXPECT_EQ(*list->nextHash(), r.txHash);
    EXPECT_EQ(*list->nextAddress(), r.contractAddress);
    auto logs = list->nextList();
    ASSERT_TRUE(logs);
    // A stored log: address, topics, data, block number, tx hash, tx index, block hash, index.
    auto log = logs->nextList();
    ASSERT_TRUE(log);
    const Log& want = r.logs[0];
    EXPECT_EQ(*log->nextAddress(), want.address);
    // sampleLog(1, 0) has no topics, so the topic list is empty.
    EXPECT_TRUE(log->nextList()->atEnd());
    EXPECT_EQ(*log->nextBytes(), want.data);
    EXPECT_EQ(*log->nextUint64(), want.blockNumber);
    EXPECT_EQ(*log->nextHash(), want.txHash);
    EXPECT_EQ(*log->nextUint64(), want.txIndex);
    EXPECT_EQ(*log->nextHash(), want.blockHash);
    EXPECT_EQ(*log->nextUint64(), want.index);
    EXPECT_TRUE(log->finish());
    EXPECT_EQ(*list->nextUint64(), r.gasUsed);
    // Type 0 means there is no eighth item, so finish sees the end of the list.
    EXPECT_TRUE(list->finish());
}

TEST(Receipt, MalformedStoredReceiptsAreErrors) {
    Receipt r = sampleReceipts()[1];
    Bytes good = r.encodeStorage();
    ASSERT_TRUE(Receipt::decodeStorage(good));

    // Wraps whatever edit appends in one RLP list, giving a stored receipt built item by item.
    auto rebuild = [&](auto&& edit) {
        Bytes out;
        size_t m = rlp::beginList(out);
        edit(out);
        rlp::endList(out, m);
        return out;
    };
    // Writes the seven stored items with the given status bytes and bloom length, and writes gas
    // used only when dropGasUsed is false. The log list is always empty.
    auto fields = [&](Bytes& out, BytesView status, size_t bloomSize, bool dropGasUsed) {
        rlp::appendBytes(out, status);
        rlp::appendUint(out, uint64_t{5});
        rlp::appendBytes(out, Bytes(bloomSize, 0));
        rlp::appendBytes(out, r.txHash.view());
        rlp::appendBytes(out, r.contractAddress.view());
        size_t l = rlp::beginList(out);
        rlp::endList(out, l);
        if (!dropGasUsed) rlp::appendUint(out, uint64_t{5});
    };
    const Bytes twoBytes{0x01, 0x01}, byte02{0x02}, hash31(31, 1);
    struct Case {
        const char* name;
        Bytes enc;
    };
    // Each case breaks one rule: status bytes other than empty or 01, a 31-byte post state, a
    // 255-byte bloom, a missing seventh item, an item after a type of 1, a stored type 0, and a
    // byte after the single RLP item.
    const Case cases[] = {
        {"status 0x0101", rebuild([&](Bytes& o) { fields(o, twoBytes, 256, false); })},
        {"status 0x02", rebuild([&](Bytes& o) { fields(o, byte02, 256, false); })},
        {"post state of 31 bytes", rebuild([&](Bytes& o) { fields(o, hash31, 256, false); })},
        {"bloom of 255 bytes", rebuild([&](Bytes& o) { fields(o, {}, 255, false); })},
        {"missing gas used", rebuild([&](Bytes& o) { fields(o, {}, 256, true); })},
        {"extra item after the type", rebuild([&](Bytes& o) {
             fields(o, {}, 256, false);
             rlp::appendUint(o, uint64_t{1});
             rlp::appendUint(o, uint64_t{1});
         })},
        {"stored type 0", rebuild([&](Bytes& o) {
             fields(o, {}, 256, false);
             rlp::appendUint(o, uint64_t{0});
         })},
        {"trailing byte",
         [&] {
             Bytes b = good;
             b.push_back(0);
             return b;
         }()},
    };
    for (const auto& c : cases) EXPECT_FALSE(Receipt::decodeStorage(c.enc)) << c.name;
    // The list of receipts passes the error on.
    Bytes list;
    size_t m = rlp::beginList(list);
    // appendRaw inserts the already-encoded lists, so the outer list holds one good and one bad
    // receipt, and the bad one fails the whole decode.
    rlp::appendRaw(list, good);
    rlp::appendRaw(list, cases[0].enc);
    rlp::endList(list, m);
    EXPECT_FALSE(decodeReceiptsFromStorage(list));
}

TEST(Bloom, BitsOfAnItem) {
    // Keccak-256("") = c5d2 4601 86f7 ...: the bits are 0x5d2 = 1490, 0x601 = 1537, 0x6f7 = 1783,
    // counted from the last byte: byte 255 - bit/8, bit bit%8 in it.
    Bloom b;
    b.add(BytesView());
    Bloom want;
    // For 1490: 1490 / 8 = 186 and 1490 % 8 = 2, so bit 2 of byte 69. Likewise 1537 gives bit 1 of
    // byte 63, and 1783 gives bit 7 of byte 33.
    want.bytes[255 - 1490 / 8] |= 1 << (1490 % 8);
    want.bytes[255 - 1537 / 8] |= 1 << (1537 % 8);
    want.bytes[255 - 1783 / 8] |= 1 << (1783 % 8);
    EXPECT_EQ(b, want);
    EXPECT_TRUE(b.mayContain(BytesView()));
}

TEST(Bloom, MembershipAndUnion) {
    Bloom b;
    for (const char* s : {"testtest", "test", "hallo", "other"}) b.add(toBytes(s));
    for (const char* s : {"testtest", "test", "hallo", "other"})
        EXPECT_TRUE(b.mayContain(toBytes(s)));
    // A bloom only rules items out, so these misses hold for these two strings, not for every
    // string never added.
    for (const char* s : {"tes", "lo"}) EXPECT_FALSE(b.mayContain(toBytes(s)));

    Log l1 = sampleLog(1, 2), l2 = sampleLog(9, 1);
    Bloom both = logsBloom(std::vector<Log>{l1, l2});
    Bloom one = logsBloom(std::vector<Log>{l1});
    Bloom two = logsBloom(std::vector<Log>{l2});
    Bloom merged = one;
    // The bloom of several logs must equal the OR of their separate blooms.
    merged |= two;
    EXPECT_EQ(both, merged);
    EXPECT_TRUE(both.containsAll(one));
    EXPECT_FALSE(one.containsAll(both));
    EXPECT_TRUE(both.mayContain(l1.address.view()));
    EXPECT_TRUE(both.mayContain(l1.topics[1].view()));
    EXPECT_TRUE(logsBloom({}).isZero());
    // Data is not part of the bloom.
    Log dataOnly = l2;
    dataOnly.data = toBytes("something else entirely");
    EXPECT_EQ(logsBloom(std::vector<Log>{dataOnly}), two);
}

}  // namespace
}  // namespace ethlib::types
