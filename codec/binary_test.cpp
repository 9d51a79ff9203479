/*
 * Tests the codec primitives with in-memory streams and two streams made for the purpose: a writer
 * that accepts a set number of bytes and then fails, and a reader that yields one byte per call.
 * The cases fix the exact encoding and the wider forms a reader still accepts. They also cover
 * which size bytes fail and how far the read gets, how end of input maps to EOF or unexpected EOF,
 * and the byte-string limit rule. A last group shows that the first error in a State stops all
 * later work.
 */
#include "codec/binary.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace brivane::codec {
namespace {

using B = std::vector<uint8_t>;

// Encodes one value and checks that the count in State matches the bytes actually written.
std::vector<uint8_t> varintBytes(int64_t v) {
    MemoryWriter w;
    State s;
    WriteVarint(w, v, s);
    EXPECT_TRUE(s.ok());
    EXPECT_EQ(s.n, static_cast<int64_t>(w.bytes().size()));
    return w.bytes();
}

// Fails every write after taking `accept` bytes in total.
class FailingWriter final : public Writer {
  public:
    explicit FailingWriter(size_t accept) : left_(accept) {}
    // Takes what remains of its allowance and fails the write only when the data had to be cut
    // short, so a write that fits exactly succeeds.
    IoResult write(BytesView data) override {
        ++writes;
        size_t n = std::min(left_, data.size());
        left_ -= n;
        taken.insert(taken.end(), data.begin(), data.begin() + n);
        if (n < data.size()) return {n, Error("broken pipe")};
        return {n, std::nullopt};
    }
    size_t writes = 0;
    B taken;

  private:
    size_t left_;
};

// Hands out its input one byte per read, to show reads loop until full.
class TrickleReader final : public Reader {
  public:
    explicit TrickleReader(B data) : data_(std::move(data)) {}
    IoResult read(MutableBytesView buf) override {
        // Returns ErrEOF once its data is used up, and it fills only buf[0], so ReadFull has to
        // loop to fill a buffer.
        if (pos_ == data_.size()) return {0, ErrEOF()};
        buf[0] = data_[pos_++];
        return {1, std::nullopt};
    }

  private:
    B data_;
    size_t pos_ = 0;
};

// Each value must encode to exactly these bytes and decode back, consuming all of them. 255 still
// fits one byte and 256 needs two. 2^56 - 1 is the largest seven-byte magnitude. kMax uses all
// eight bytes, and so does kMin, whose magnitude is 2^63.
TEST(Varint, WorkedExamples) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    struct Case {
        int64_t value;
        B bytes;
    } cases[] = {
        {0, {0x00}},
        {1, {0x01, 0x01}},
        {255, {0x01, 0xFF}},
        {256, {0x02, 0x01, 0x00}},
        {300, {0x02, 0x01, 0x2C}},
        {65535, {0x02, 0xFF, 0xFF}},
        {65536, {0x03, 0x01, 0x00, 0x00}},
        {(int64_t(1) << 56) - 1, {0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {int64_t(1) << 56, {0x08, 0x01, 0, 0, 0, 0, 0, 0, 0}},
        {kMax, {0x08, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {-1, {0xF1, 0x01}},
        {-300, {0xF2, 0x01, 0x2C}},
        {kMin, {0xF8, 0x80, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(varintBytes(c.value), c.bytes);
        MemoryReader r(c.bytes);
        State s;
        EXPECT_EQ(ReadVarint(r, s), c.value);
        EXPECT_TRUE(s.ok());
        EXPECT_EQ(s.n, static_cast<int64_t>(c.bytes.size()));
        EXPECT_EQ(r.remaining(), 0u);
    }
}

// Forms a writer never produces but a reader accepts: a leading zero byte, eight bytes for 1, and
// eight bytes with the top bit set. The last are read as two's complement, so 08 FF… is -1 and F8
// FF… is 1.
TEST(Varint, ReadingAcceptsWideFormsAndTopBit) {
    struct Case {
        B bytes;
        int64_t value;
    } cases[] = {
        {{0x02, 0x00, 0x05}, 5},
        {{0x08, 0, 0, 0, 0, 0, 0, 0, 0x01}, 1},
        {{0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -1},
        {{0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 1},
    };
    for (const auto& c : cases) {
        MemoryReader r(c.bytes);
        State s;
        EXPECT_EQ(ReadVarint(r, s), c.value);
        EXPECT_TRUE(s.ok());
    }
}

// Each bad size byte fails once that byte alone is read: s.n is 1 and the two bytes after it stay
// in the reader. 10 and EF fail because their high nibble is not F, so they are read as sizes 16
// and 239.
TEST(Varint, BadSizeBytes) {
    struct Case {
        uint8_t first;
        const Error& err;
    } cases[] = {
        {0x09, ErrVarintOverflow()}, {0x10, ErrVarintOverflow()}, {0xEF, ErrVarintOverflow()},
        {0xF9, ErrVarintOverflow()}, {0xFF, ErrVarintOverflow()}, {0xF0, ErrVarintNegativeZero()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.first));
        B input = {c.first, 0x01, 0x02};
        MemoryReader r(input);
        State s;
        EXPECT_EQ(ReadVarint(r, s), 0);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(*s.err, c.err);
        EXPECT_EQ(s.n, 1);
        EXPECT_EQ(r.remaining(), 2u) << "nothing read past the size byte";
    }
}

// EOF when a read gets no byte at all, whether the size byte or the whole magnitude; unexpected
// EOF when the magnitude read got some bytes but not all. s.n counts every byte that arrived.
TEST(Varint, EndOfInput) {
    struct Case {
        B bytes;
        const Error& err;
    } cases[] = {
        {{}, ErrEOF()},                      // nothing at all
        {{0x01}, ErrEOF()},                  // the length read gets none of its byte
        {{0x02, 0x00}, ErrUnexpectedEOF()},  // one of two length bytes
        {{0x08, 1, 2, 3}, ErrUnexpectedEOF()},
    };
    for (const auto& c : cases) {
        MemoryReader r(c.bytes);
        State s;
        EXPECT_EQ(ReadVarint(r, s), 0);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(*s.err, c.err);
        EXPECT_EQ(s.n, static_cast<int64_t>(c.bytes.size()));
    }
}

// Two strings are written back to back, the second empty, then read through the one-byte-per-call
// reader. Six bytes are consumed in total.
TEST(ByteSlice, RoundTripAndTrickledInput) {
    B abc = {0x61, 0x62, 0x63};
    MemoryWriter w;
    State ws;
    WriteByteSlice(w, abc, ws);
    WriteByteSlice(w, {}, ws);
    ASSERT_TRUE(ws.ok());
    EXPECT_EQ(w.bytes(), (B{0x01, 0x03, 0x61, 0x62, 0x63, 0x00}));

    TrickleReader r(w.bytes());
    State rs;
    EXPECT_EQ(ReadByteSlice(r, 0, rs), abc);
    EXPECT_EQ(ReadByteSlice(r, 0, rs), B{});
    EXPECT_TRUE(rs.ok());
    EXPECT_EQ(rs.n, 6);
}

// The input is a ten-byte string after a two-byte prefix, so any limit other than 0 must be at
// least 12.
TEST(ByteSlice, Limits) {
    B input = {0x01, 0x0A, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Case {
        int64_t limit;
        bool ok;
    } cases[] = {{11, false}, {12, true}, {0, true}, {10, false}, {1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        MemoryReader r(input);
        State s;
        B got = ReadByteSlice(r, c.limit, s);
        if (c.ok) {
            EXPECT_TRUE(s.ok());
            EXPECT_EQ(got.size(), 10u);
        } else {
            ASSERT_FALSE(s.ok());
            EXPECT_EQ(*s.err, ErrBinaryReadOverflow());
            EXPECT_TRUE(got.empty());
            EXPECT_EQ(r.remaining(), 10u) << "the content is not read";
        }
    }
}

// Once the prefix is read, the buffer already has the declared length, so the returned vector
// keeps it even when the content read fails. That read ends in EOF when no content byte came, and
// in unexpected EOF when some did.
TEST(ByteSlice, Failures) {
    struct Case {
        const char* name;
        B input;
        const Error& err;
        size_t returned;
    } cases[] = {
        {"negative length", {0xF1, 0x05}, ErrBinaryReadInvalidLength(), 0},
        {"end before the prefix", {}, ErrEOF(), 0},
        {"end right after the prefix", {0x01, 0x04}, ErrEOF(), 4},
        {"end inside the content", {0x01, 0x04, 0xAA, 0xBB}, ErrUnexpectedEOF(), 4},
        {"bad prefix", {0x0A}, ErrVarintOverflow(), 0},
        // 2^62 bytes cannot be had: refused as a value, not a crash.
        {"unallocatable length", {0x08, 0x40, 0, 0, 0, 0, 0, 0, 0}, ErrBinaryReadAllocation(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // The sanitizers' allocators end the process on an impossible allocation instead of
        // throwing.
        if (&c.err == &ErrBinaryReadAllocation()) continue;
#endif
        MemoryReader r(c.input);
        State s;
        B got = ReadByteSlice(r, 0, s);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(*s.err, c.err);
        EXPECT_EQ(got.size(), c.returned);
    }
    // The partly filled buffer keeps what arrived.
    B partial = {0x01, 0x04, 0xAA, 0xBB};
    MemoryReader r(partial);
    State s;
    B got = ReadByteSlice(r, 0, s);
    // The two missing bytes are the zeros left by the resize.
    EXPECT_EQ(got, (B{0xAA, 0xBB, 0, 0}));
}

TEST(State, FirstErrorWinsAndLaterPrimitivesDoNothing) {
    FailingWriter w(2);
    State s;
    WriteVarint(w, 300, s);  // 02 then 01 2C: the second write is cut short
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.err->text(), "broken pipe");
    EXPECT_EQ(s.n, 2);
    // After the failure no primitive calls the writer again, and the count stays at the two bytes
    // the writer took.
    size_t writes = w.writes;
    WriteTo(w, B{1, 2, 3}, s);
    WriteByteSlice(w, B{1}, s);
    EXPECT_EQ(w.writes, writes);
    EXPECT_EQ(s.n, 2);
    EXPECT_EQ(s.err->text(), "broken pipe");

    B empty;
    MemoryReader r(empty);
    State rs;
    // A State that failed before the call makes ReadVarint return 0 without reading, and a later
    // fail() keeps the earlier error.
    rs.fail(Error("earlier"));
    EXPECT_EQ(ReadVarint(r, rs), 0);
    rs.fail(Error("later"));
    EXPECT_EQ(rs.err->text(), "earlier");
}

// An empty write still reaches the writer once; WriteTo does not skip it.
TEST(State, WriteToWritesEvenNothing) {
    MemoryWriter w;
    State s;
    WriteTo(w, BytesView(), s);
    EXPECT_EQ(w.writes(), 1u);
    EXPECT_TRUE(s.ok());
}

}  // namespace
}  // namespace brivane::codec
