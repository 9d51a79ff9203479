// RLP encoding and strict decoding.

#include "ethlib/base/rlp.hpp"

#include <gtest/gtest.h>

#include <random>

#include "ethlib/base/hex.hpp"

namespace ethlib::rlp {
namespace {

// Bad hex fails the expectation and yields empty bytes, so the test goes on to report the real
// mismatch.
Bytes hx(std::string_view s) {
    auto r = fromHex(s);
    EXPECT_TRUE(r) << s;
    return r ? *r : Bytes{};
}

TEST(RlpEncode, ScalarsAndStrings) {
    struct Case {
        uint256 value;
        const char* want;
    };
    // Boundaries: 0 is the empty string, 0x7f still encodes as itself, 0x80 needs a 0x81 header,
    // and the case expected as 0x89 then 01 and eight zero bytes needs nine bytes.
    const Case ints[] = {
        {0, "80"},
        {1, "01"},
        {0x7f, "7f"},
        {0x80, "8180"},
        {0x400, "820400"},
        {~uint64_t{0}, "88ffffffffffffffff"},
        {uint256(0, 1, 0, 0), "89010000000000000000"},
        {~uint256{}, "a0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"},
    };
    for (const auto& c : ints) {
        Bytes out;
        appendUint(out, c.value);
        EXPECT_EQ(toHex(out, false), c.want) << c.value.toString();
        EXPECT_EQ(encodedLength(c.value), out.size());
        // The uint64 overload must produce the same bytes wherever the value fits.
        if (c.value.fitsUint64()) {
            Bytes out64;
            appendUint(out64, c.value.low64());
            EXPECT_EQ(out64, out);
        }
    }
    struct StrCase {
        Bytes s;
        std::string wantPrefix;
    };
    // Only the header and first payload byte are compared: 55 bytes take the short form 0x80 + 55
    // = 0xb7, 56 bytes take 0xb8 0x38, and 256 bytes take 0xb9 0x01 0x00.
    const StrCase strs[] = {
        {{}, "80"},
        {{0x00}, "00"},
        {{0x7f}, "7f"},
        {{0x80}, "8180"},
        {Bytes(55, 0xaa), "b7aa"},
        {Bytes(56, 0xaa), "b838aa"},
        {Bytes(256, 0xaa), "b90100aa"},
    };
    for (const auto& c : strs) {
        Bytes out = encodeBytes(c.s);
        EXPECT_EQ(toHex(out, false).substr(0, c.wantPrefix.size()), c.wantPrefix);
        EXPECT_EQ(out.size(), encodedLength(c.s));
    }
}

TEST(RlpEncode, ListsMoveThePayloadOnlyForLongHeaders) {
    Bytes out{0xee};  // something before the list stays in place
    size_t outer = beginList(out);
    appendString(out, "cat");
    size_t inner = beginList(out);
    endList(out, inner);
    appendString(out, "dog");
    endList(out, outer);
    // The outer payload is 9 bytes (83 "cat", the empty list c0, 83 "dog"), hence header c9 after
    // the untouched 0xee.
    EXPECT_EQ(toHex(out, false), "eec983636174c083646f67");

    Bytes big;
    size_t m = beginList(big);
    // Each "abc" encodes as 4 bytes, so the 80-byte payload passes 55 and endList must shift it to
    // make room for the header f8 50.
    for (int i = 0; i < 20; ++i) appendString(big, "abc");  // 80 bytes of payload
    endList(big, m);
    ASSERT_EQ(big.size(), 82u);
    EXPECT_EQ(big[0], 0xf8);
    EXPECT_EQ(big[1], 80);
    EXPECT_EQ(big[2], 0x83);
    EXPECT_EQ(listLength(80), 82u);

    Bytes huge;
    m = beginList(huge);
    appendBytes(huge, Bytes(70000, 1));
    endList(huge, m);
    // The string header is ba 01 11 70 (70000 = 0x011170), so the list payload is 70004 = 0x011174
    // and its header is fa 01 11 74.
    EXPECT_EQ(toHex(BytesView(huge).first(8), false), "fa011174ba011170");
}

TEST(RlpDecode, RejectsMalformedInput) {
    struct Case {
        const char* hex;
        std::string_view error;
    };
    // The two ValueTooLarge cases with eight size bytes give sizes no input could hold; parseItem
    // compares them against in.size() - headerLen, so header and size are never added together.
    const Case cases[] = {
        {"", err::kEmptyInput},
        {"8100", err::kSingleByte},
        {"817f", err::kSingleByte},
        {"b800", err::kNonCanonicalSize},  // long form with a leading zero size byte
        {"b837"
         "00",
         err::kNonCanonicalSize},  // 55 bytes must use the short form
        {"f80100", err::kNonCanonicalSize},
        {"b90037", err::kNonCanonicalSize},
        {"83aabb", err::kValueTooLarge},
        {"c3aabb", err::kValueTooLarge},
        {"b9", err::kValueTooLarge},
        {"bf0f000000000000021111", err::kValueTooLarge},  // size beyond 2^63
        {"ffffffffffffffffff00", err::kValueTooLarge},
        {"8001", err::kTrailing},
        {"c0c0", err::kTrailing},
    };
    for (const auto& c : cases) {
        const Bytes in = hx(c.hex);
        auto r = decodeExact(in);
        ASSERT_FALSE(r) << c.hex;
        EXPECT_EQ(r.error().text(), c.error) << c.hex;
    }
    // decodeFirst leaves trailing bytes to the caller.
    const Bytes two = hx("8001");
    auto first = decodeFirst(two);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->encoded.size(), 1u);
    EXPECT_TRUE(first->payload.empty());
}

TEST(RlpDecode, Integers) {
    struct Case {
        const char* hex;
        std::string_view error;  // empty: valid
        uint256 want;
    };
    // "00" is a valid single-byte item, but as an integer its payload starts with a zero byte, so
    // zero must be written 0x80; "a1" carries 33 bytes, one more than a uint256 holds.
    const Case cases[] = {
        {"80", "", 0},
        {"01", "", 1},
        {"8180", "", 0x80},
        {"88ffffffffffffffff", "", ~uint64_t{0}},
        {"89010000000000000000", "", uint256(0, 1, 0, 0)},
        {"00", err::kLeadingZero, 0},
        {"820001", err::kLeadingZero, 0},
        {"c0", err::kExpectedString, 0},
        {"a1010000000000000000000000000000000000000000000000000000000000000000", err::kIntTooLarge,
         0},
    };
    for (const auto& c : cases) {
        const Bytes in = hx(c.hex);  // decoded views point into it
        auto item = decodeExact(in);
        ASSERT_TRUE(item) << c.hex;
        auto v = toUint256(*item);
        auto v64 = toUint64(*item);
        if (c.error.empty()) {
            ASSERT_TRUE(v) << c.hex;
            EXPECT_EQ(*v, c.want);
            if (c.want.fitsUint64()) {
                ASSERT_TRUE(v64);
                EXPECT_EQ(*v64, c.want.low64());
            } else {
                ASSERT_FALSE(v64);
                EXPECT_EQ(v64.error().text(), err::kIntTooLarge);
            }
        } else {
            ASSERT_FALSE(v) << c.hex;
            EXPECT_EQ(v.error().text(), c.error) << c.hex;
            ASSERT_FALSE(v64);
        }
    }
}

TEST(RlpDecode, ListReaderWalksATransactionShape) {
    // [nonce, gasPrice, to, value, data, [hash], address]
    Hash h;
    h[0] = 0x11;
    Address a;
    a[19] = 0x22;
    Bytes enc;
    size_t m = beginList(enc);
    appendUint(enc, 9);
    // This fits in 64 bits but goes through the uint256 overload's fitsUint64 branch; 1 << 200
    // below needs 26 bytes and takes the other path.
    appendUint(enc, uint256(20000000000ull));
    appendBytes(enc, a);
    appendUint(enc, uint256(1) << 200);
    appendBytes(enc, Bytes(60, 0x33));
    size_t inner = beginList(enc);
    appendBytes(enc, h);
    endList(enc, inner);
    appendBytes(enc, a);
    endList(enc, m);

    auto list = readList(enc);
    ASSERT_TRUE(list);
    ListReader r = *list;
    EXPECT_EQ(*r.nextUint64(), 9u);
    EXPECT_EQ(*r.nextUint256(), uint256(20000000000ull));
    EXPECT_EQ(*r.nextAddress(), a);
    EXPECT_EQ(*r.nextUint256(), uint256(1) << 200);
    EXPECT_EQ(*r.nextBytes(), Bytes(60, 0x33));
    auto sub = r.nextList();
    ASSERT_TRUE(sub);
    EXPECT_EQ(*sub->nextHash(), h);
    EXPECT_TRUE(sub->finish());
    // The trailing address is still unread: finish fails without consuming it, and nextHash then
    // consumes it even though its 20 bytes fail the size check.
    EXPECT_FALSE(r.atEnd());
    EXPECT_FALSE(r.finish());
    EXPECT_EQ(r.finish().error().text(), err::kTooManyElements);
    EXPECT_EQ(r.nextHash().error().text(), err::kWrongHashSize);  // 20 bytes
    EXPECT_TRUE(r.atEnd());
    EXPECT_EQ(r.next().error().text(), err::kTooFewElements);

    // Type mismatches.
    ListReader again = *readList(enc);
    // The first item is the nonce, a string.
    EXPECT_EQ(again.nextList().error().text(), err::kExpectedList);
    EXPECT_EQ(readList(hx("80")).error().text(), err::kExpectedList);
    const Bytes emptyList = hx("c0");
    ListReader nested(emptyList);
    EXPECT_EQ(nested.nextBytesView().error().text(), err::kExpectedString);
    // An item inside a list may not run past the list's end.
    const Bytes overrun = hx("c28201");
    auto bad = readList(overrun);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->next().error().text(), err::kValueTooLarge);
}

}  // namespace
}  // namespace ethlib::rlp

namespace ethlib::rlp {
namespace {

// Re-encodes a strictly decoded item tree; false if any nested item fails to decode.
bool reencode(const Item& item, Bytes& out) {
    // appendBytes re-derives the canonical form, so any accepted non-canonical string would show
    // up as a difference.
    if (!item.isList) {
        appendBytes(out, item.payload);
        return true;
    }
    size_t mark = beginList(out);
    ListReader r(item);
    while (!r.atEnd()) {
        auto next = r.next();
        // A nested decoding error makes the whole re-encoding fail.
        if (!next || !reencode(*next, out)) return false;
    }
    endList(out, mark);
    return true;
}

// Random nested values, encoded.
void randomValue(std::mt19937& rng, int depth, Bytes& out) {
    // Depth stops below 3, and each level becomes a list one time in three, holding 0 to 4 values.
    if (depth < 3 && rng() % 3 == 0) {
        size_t mark = beginList(out);
        for (unsigned n = rng() % 5; n > 0; --n) randomValue(rng, depth + 1, out);
        endList(out, mark);
        return;
    }
    // Sizes sit on both sides of the 55/56 header boundary, and 1 appears twice so single-byte
    // strings are frequent.
    static const size_t sizes[] = {0, 1, 1, 2, 20, 32, 55, 56, 57, 300};
    Bytes s(sizes[rng() % 10]);
    // A quarter of the bytes fall below 0x80, so one-byte strings often take the path where the
    // byte encodes as itself.
    for (auto& b : s) b = static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 0x80 : rng());
    appendBytes(out, s);
}

// Strictness as a property: whatever the decoder accepts is the one canonical encoding of what
// it read, so re-encoding gives the input back. Random damage to valid encodings (flipped,
// inserted and removed bytes) must be either rejected or still canonical, and never crash.
TEST(RlpDecode, AcceptsOnlyCanonicalEncodings) {
    std::mt19937 rng(4242);
    size_t accepted = 0, rejected = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes enc;
        randomValue(rng, 0, enc);
        {
            auto item = decodeExact(enc);
            ASSERT_TRUE(item) << toHex(enc);
            Bytes again;
            ASSERT_TRUE(reencode(*item, again));
            ASSERT_EQ(again, enc);
        }
        Bytes bad = enc;
        // Every encoding is at least one byte, so the modulo by bad.size() in the flip and erase
        // cases is never by zero.
        switch (rng() % 3) {
            case 0:
                bad[rng() % bad.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1:
                bad.insert(bad.begin() + static_cast<long>(rng() % (bad.size() + 1)),
                           static_cast<uint8_t>(rng()));
                break;
            case 2:
                bad.erase(bad.begin() + static_cast<long>(rng() % bad.size()));
                break;
        }
        auto item = decodeExact(bad);
        Bytes again;
        // Damaged input that still decodes must be the canonical encoding of what it decoded to.
        if (item && reencode(*item, again)) {
            EXPECT_EQ(again, bad) << "accepted non-canonical " << toHex(bad);
            ++accepted;
        } else {
            ++rejected;
        }
    }
    // Both outcomes occur, so the property was exercised on each side.
    EXPECT_GT(accepted, 100u);
    EXPECT_GT(rejected, 100u);
}

}  // namespace
}  // namespace ethlib::rlp
