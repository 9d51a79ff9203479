/*
 * Checks when the buffered writer passes bytes on, that its first error sticks, and that the
 * buffered reader fills once for many small reads and skips its buffer for large ones.
 * CountingReader and BrokenWriter wrap or replace the underlying stream so the tests can count
 * calls.
 */
#include "codec/buffered.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace brivane::codec {
namespace {

using B = std::vector<uint8_t>;

// Counts the reads the buffered reader makes of it.
class CountingReader final : public Reader {
  public:
    // data_ is declared before mem_, so it is built first and mem_ views the copy this object
    // owns.
    explicit CountingReader(B data) : data_(std::move(data)), mem_(data_) {}
    IoResult read(MutableBytesView buf) override {
        ++reads;
        return mem_.read(buf);
    }
    size_t reads = 0;

  private:
    B data_;
    MemoryReader mem_;
};

class BrokenWriter final : public Writer {
  public:
    IoResult write(BytesView) override {
        ++writes;
        // Takes no byte and fails every call, so a flush keeps its buffered bytes and sets the
        // sticky error.
        return {0, Error("write: connection reset by peer")};
    }
    size_t writes = 0;
};

B iota(size_t n) {
    B b(n);
    std::iota(b.begin(), b.end(), uint8_t(0));
    return b;
}

TEST(BufferedWriter, PassesBytesOnOnlyWhenFullOrFlushed) {
    MemoryWriter under;
    BufferedWriter w(under, 16);
    B small = iota(5);
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(w.write(small).err);
    EXPECT_EQ(under.writes(), 0u);
    EXPECT_EQ(w.buffered(), 15u);
    ASSERT_TRUE(w.flush());
    EXPECT_EQ(under.writes(), 1u);
    EXPECT_EQ(under.bytes().size(), 15u);
    ASSERT_TRUE(w.flush());
    EXPECT_EQ(under.writes(), 1u) << "an empty flush writes nothing";

    // A write that overruns the free space fills the buffer and passes it on.
    under.clear();
    ASSERT_FALSE(w.write(iota(10)).err);
    // The free space is 6: 6 bytes complete the buffer, 16 go out in one write, the other 4 stay
    // buffered, and r.n counts all 10.
    IoResult r = w.write(iota(10));
    EXPECT_EQ(r.n, 10u);
    EXPECT_EQ(under.writes(), 1u);
    EXPECT_EQ(under.bytes().size(), 16u);
    EXPECT_EQ(w.buffered(), 4u);

    // A large write into an empty buffer goes straight through.
    under.clear();
    ASSERT_TRUE(w.flush());
    under.clear();
    ASSERT_FALSE(w.write(iota(40)).err);
    EXPECT_EQ(under.writes(), 1u);
    EXPECT_EQ(under.bytes(), iota(40));
    EXPECT_EQ(w.buffered(), 0u);
}

TEST(BufferedWriter, ErrorSticks) {
    BrokenWriter under;
    BufferedWriter w(under, 8);
    ASSERT_FALSE(w.write(iota(4)).err);
    Status s = w.flush();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "write: connection reset by peer");
    // One byte fits the free space, so write runs no loop and returns the stored error straight
    // away.
    EXPECT_TRUE(w.write(iota(1)).err);
    EXPECT_FALSE(w.flush());
    EXPECT_EQ(under.writes, 1u);
}

TEST(BufferedReader, FillsOnceForManySmallReads) {
    CountingReader under(iota(100));
    BufferedReader r(under, 64);
    B got;
    uint8_t b;
    for (int i = 0; i < 64; ++i) {
        IoResult res = r.read(MutableBytesView(&b, 1));
        ASSERT_EQ(res.n, 1u);
        got.push_back(b);
    }
    EXPECT_EQ(under.reads, 1u);
    B rest(36);
    // The buffer is empty and 36 is below 64, so this is the second fill, which gets the last 36
    // bytes.
    EXPECT_EQ(r.read(rest).n, 36u);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, iota(100));
    IoResult end = r.read(MutableBytesView(&b, 1));
    EXPECT_EQ(end.n, 0u);
    ASSERT_TRUE(end.err);
    EXPECT_TRUE(isEOF(*end.err));
}

TEST(BufferedReader, LargeReadBypassesBuffer) {
    CountingReader under(iota(200));
    BufferedReader r(under, 64);
    B big(128);
    EXPECT_EQ(r.read(big).n, 128u);
    EXPECT_EQ(r.buffered(), 0u);
    B all = iota(200);
    EXPECT_EQ(big, B(all.begin(), all.begin() + 128));
}

}  // namespace
}  // namespace brivane::codec
