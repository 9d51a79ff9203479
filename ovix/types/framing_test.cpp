/*
 * Tests the frame codec through in-memory readers and writers: WriteMessage's exact bytes and its
 * three separate writes, the frames ReadMessage accepts, each failure text, and consumption of
 * exactly one frame per call. The memory tests use a reader that stalls inside a frame and runs a
 * callback at that moment, sampling the shared frame budget and the C heap before the stream ends.
 * They change the process-wide frame limit and put it back, so they expect no other reader to be
 * drawing on the budget meanwhile.
 */
#include "ovix/types/framing.hpp"

#include <gtest/gtest.h>

#include <malloc.h>

#include <functional>
#include <thread>

#include "codec/binary.hpp"
#include "types/types.pb.h"

namespace brivane::ovix {
namespace {

using B = std::vector<uint8_t>;

// Frames m into memory and returns the bytes. When writes is given, it receives how many write
// calls reached the writer. A failed encoding counts as a test failure, but whatever was written
// is still returned.
B frameOf(const google::protobuf::MessageLite& m, size_t* writes = nullptr) {
    codec::MemoryWriter w;
    Status s = WriteMessage(m, w);
    EXPECT_TRUE(s);
    if (writes) *writes = w.writes();
    return w.bytes();
}

// Each expected frame is the size byte, the payload length, then the envelope field's tag and
// length. For example, request flush is 01 02 followed by tag 12 and length 00 for the empty flush
// message. An empty message encodes to no bytes, so its frame is the single byte 00.
TEST(WriteMessage, Frames) {
    ::types::Request flushReq;
    flushReq.mutable_flush();
    ::types::Response flushRes;
    flushRes.mutable_flush();
    ::types::Request echoReq;
    echoReq.mutable_echo()->set_message("hi");
    ::types::Response echoRes;
    echoRes.mutable_echo()->set_message("hi");
    ::types::Response checkTx;
    checkTx.mutable_check_tx()->set_code(::types::OK);
    ::types::Response endBlock;
    // Power 1 encodes as 10 01. Wrapped as a diff (22 02) and then as end_block (62 04), this
    // gives a 6-byte payload, so the frame begins 01 06.
    endBlock.mutable_end_block()->add_diffs()->set_power(1);
    ::types::Request none;

    struct Case {
        const char* name;
        const google::protobuf::MessageLite& msg;
        B frame;
    } cases[] = {
        {"request flush", flushReq, {0x01, 0x02, 0x12, 0x00}},
        {"response flush", flushRes, {0x01, 0x02, 0x1A, 0x00}},
        {"request echo", echoReq, {0x01, 0x06, 0x0A, 0x04, 0x0A, 0x02, 0x68, 0x69}},
        {"response echo", echoRes, {0x01, 0x06, 0x12, 0x04, 0x0A, 0x02, 0x68, 0x69}},
        {"ok check_tx", checkTx, {0x01, 0x02, 0x3A, 0x00}},
        // diffs is field 4: tag 0x22.
        {"end_block diffs", endBlock, {0x01, 0x06, 0x62, 0x04, 0x22, 0x02, 0x10, 0x01}},
        {"no case", none, {0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(frameOf(c.msg), c.frame);
    }
}

TEST(WriteMessage, SizeLengthAndPayloadAreSeparateWrites) {
    ::types::Request echo;
    // A 300-byte message pushes the payload length past 255, so the prefix needs two length bytes
    // and the size byte becomes 02.
    echo.mutable_echo()->set_message(std::string(300, 'x'));
    size_t writes = 0;
    B frame = frameOf(echo, &writes);
    EXPECT_EQ(writes, 3u);
    ASSERT_GE(frame.size(), 3u);
    // 300 + 3 bytes of echo tag/length + 3 bytes of envelope tag/length = 306 = 01 32.
    EXPECT_EQ(B(frame.begin(), frame.begin() + 3), (B{0x02, 0x01, 0x32}));
}

TEST(WriteMessage, WriterErrorIsReturned) {
    struct Broken final : codec::Writer {
        codec::IoResult write(codec::BytesView) override {
            return {0, Error("write: broken pipe")};
        }
    } broken;
    ::types::Response r;
    r.mutable_flush();
    Status s = WriteMessage(r, broken);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "write: broken pipe");
}

// The payload 1A 00 is field 3 in either envelope. Request reads field 3 as info and Response
// reads it as flush, so the caller's message type, not the bytes, decides what a frame means.
TEST(ReadMessage, SameBytesDifferentEnvelopes) {
    B bytes = {0x01, 0x02, 0x1A, 0x00};
    codec::MemoryReader r(bytes);
    ::types::Request req;
    ASSERT_TRUE(ReadMessage(r, req));
    EXPECT_EQ(req.value_case(), ::types::Request::kInfo);

    codec::MemoryReader r2(bytes);
    ::types::Response res;
    ASSERT_TRUE(ReadMessage(r2, res));
    EXPECT_EQ(res.value_case(), ::types::Response::kFlush);
}

// Non-minimal length prefixes (02 00 05 for a length of 5), unknown fields, and repeated oneof
// cases are all accepted. Each case must consume its input to the last byte.
TEST(ReadMessage, AcceptedFrames) {
    struct Case {
        const char* name;
        B bytes;
        ::types::Request::ValueCase expected;
    } cases[] = {
        {"empty frame", {0x00}, ::types::Request::VALUE_NOT_SET},
        {"echo", {0x01, 0x06, 0x0A, 0x04, 0x0A, 0x02, 0x68, 0x69}, ::types::Request::kEcho},
        {"leading zero length",
         {0x02, 0x00, 0x05, 0x32, 0x03, 0x0A, 0x01, 0x41},
         ::types::Request::kCheckTx},
        // Unknown field 15 is skipped.
        {"unknown field", {0x01, 0x04, 0x12, 0x00, 0x78, 0x01}, ::types::Request::kFlush},
        // Two cases: the last one read wins.
        {"two cases", {0x01, 0x04, 0x12, 0x00, 0x1A, 0x00}, ::types::Request::kInfo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        codec::MemoryReader r(c.bytes);
        ::types::Request req;
        Status s = ReadMessage(r, req);
        ASSERT_TRUE(s) << s.error().text();
        EXPECT_EQ(req.value_case(), c.expected);
        EXPECT_EQ(r.remaining(), 0u);
    }
}

// A length with its top bit set (08 80 …) reads as a negative int64 and is refused as invalid.
// Plain EOF comes when the stream ends where a read step got no bytes: before the size byte, after
// it, or before any payload. Ending part way through the length bytes or the payload gives
// unexpected EOF.
TEST(ReadMessage, Failures) {
    struct Case {
        const char* name;
        B bytes;
        std::string error;
    } cases[] = {
        {"nothing", {}, "EOF"},
        {"size byte 09", {0x09, 0x01}, "Varint overflow"},
        {"size byte EF", {0xEF}, "Varint overflow"},
        {"size byte F9", {0xF9}, "Varint overflow"},
        {"size byte FF", {0xFF}, "Varint overflow"},
        {"negative zero", {0xF0}, "Varint does not allow negative zero"},
        {"negative length", {0xF1, 0x01}, "Error: binary read invalid length"},
        {"top bit length", {0x08, 0x80, 0, 0, 0, 0, 0, 0, 0}, "Error: binary read invalid length"},
        {"end after size byte", {0x01}, "EOF"},
        {"end inside length", {0x02, 0x00}, "unexpected EOF"},
        {"end before payload", {0x01, 0x04}, "EOF"},
        {"end inside payload", {0x01, 0x04, 0x12, 0x00}, "unexpected EOF"},
        // 64 MiB of payload plus its 5-byte prefix is over the frame limit.
        {"over the frame limit", {0x04, 0x04, 0x00, 0x00, 0x00}, "Error: binary read overflow"},
        {"huge length",
         {0x08, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         "Error: binary read overflow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        codec::MemoryReader r(c.bytes);
        ::types::Request req;
        Status s = ReadMessage(r, req);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().text(), c.error);
    }
    // The clean-end error must pass codec::isEOF, not merely carry the text EOF.
    B sizeOnly = {0x01};
    codec::MemoryReader r(sizeOnly);
    ::types::Request req;
    Status s = ReadMessage(r, req);
    EXPECT_TRUE(codec::isEOF(s.error())) << "a clean end is the plain end-of-stream condition";
}

TEST(ReadMessage, LargestAllowedFrameIsRead) {
    // A payload that exactly reaches the limit with its 5-byte prefix (04 and four length bytes).
    const size_t payload = kMaxFrameSize - 5;
    ::types::Request req;
    // check_tx (tag 0x32, 4-byte length) holding tx (tag 0x0A, 4-byte length).
    size_t tx = payload - 2 * (1 + 4);
    // With tx just under 64 MiB, both protobuf length varints take four bytes (values between 2^21
    // and 2^28), which is what the 2 × (1 + 4) overhead assumes. The size assertion checks it.
    req.mutable_check_tx()->set_tx(std::string(tx, 'a'));
    ASSERT_EQ(req.ByteSizeLong(), payload);
    codec::MemoryWriter w;
    ASSERT_TRUE(WriteMessage(req, w));
    codec::MemoryReader r(w.bytes());
    ::types::Request back;
    // The prefix is 5 bytes, so the check length > kMaxFrameSize − 5 just passes. One more payload
    // byte would be refused as overflow.
    ASSERT_TRUE(ReadMessage(r, back));
    EXPECT_EQ(back.check_tx().tx().size(), tx);
}

TEST(ReadMessage, UndecodablePayloadIsConsumedWhole) {
    // A frame whose payload is a truncated field, then a good flush frame.
    B bytes = {0x01, 0x02, 0x0A, 0x05, 0x01, 0x02, 0x12, 0x00};
    codec::MemoryReader r(bytes);
    ::types::Request req;
    // The payload is only 0A 05, an echo field claiming 5 bytes with none left inside the frame.
    // Decoding fails, yet all 4 frame bytes are consumed, so the following 01 02 12 00 still reads
    // as flush.
    Status s = ReadMessage(r, req);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().text().find("types.Request"), std::string::npos) << s.error().text();
    EXPECT_EQ(r.remaining(), 4u);
    ::types::Request next;
    ASSERT_TRUE(ReadMessage(r, next));
    EXPECT_EQ(next.value_case(), ::types::Request::kFlush);
}

// The stream holds three frames back to back: flush, an empty frame (00), then info. A fourth read
// finds nothing and gets plain EOF.
TEST(ReadMessage, ReadsExactlyOneFrame) {
    B bytes = {0x01, 0x02, 0x12, 0x00, 0x00, 0x01, 0x02, 0x1A, 0x00};
    codec::MemoryReader r(bytes);
    ::types::Request::ValueCase expected[] = {
        ::types::Request::kFlush, ::types::Request::VALUE_NOT_SET, ::types::Request::kInfo};
    for (auto e : expected) {
        ::types::Request req;
        ASSERT_TRUE(ReadMessage(r, req));
        EXPECT_EQ(req.value_case(), e);
    }
    ::types::Request req;
    Status s = ReadMessage(r, req);
    EXPECT_EQ(s.error().text(), "EOF");
}

// A frame of `announced` payload bytes of which `sent` arrive; at the next read, `stalled` runs
// (the reader is then in the middle of the frame) and the stream ends.
class StallingReader final : public codec::Reader {
  public:
    // head_ holds the varint prefix for the announced length. Reads serve the prefix first, then
    // `sent` filler bytes, then run the callback once and report EOF from then on. The filler is
    // never decoded, because the frame never completes.
    StallingReader(size_t announced, size_t sent, std::function<void()> stalled)
        : left_(sent), stalled_(std::move(stalled)) {
        codec::MemoryWriter w;
        codec::State s;
        codec::WriteVarint(w, static_cast<int64_t>(announced), s);
        head_ = w.bytes();
    }
    codec::IoResult read(codec::MutableBytesView buf) override {
        if (pos_ < head_.size()) {
            size_t n = std::min(buf.size(), head_.size() - pos_);
            std::copy_n(head_.begin() + pos_, n, buf.begin());
            pos_ += n;
            return {n, std::nullopt};
        }
        if (left_ > 0) {
            size_t n = std::min(buf.size(), left_);
            std::fill_n(buf.begin(), n, uint8_t{0x0A});
            left_ -= n;
            return {n, std::nullopt};
        }
        // At this moment ReadMessage is still inside its payload loop, holding the grown buffer
        // and its budget draw, so the callback can see both. std::exchange clears stalled_ first,
        // so the callback runs at most once.
        if (stalled_) std::exchange(stalled_, nullptr)();
        return {0, codec::ErrEOF()};
    }

  private:
    B head_;
    size_t pos_ = 0;
    size_t left_;
    std::function<void()> stalled_;
};

// Bytes the C allocator has handed out now (heap and mapped blocks).
int64_t heapInUse() {
    struct mallinfo2 m = mallinfo2();
    return static_cast<int64_t>(m.uordblks + m.hblkhd);
}

// Suppose 3 MiB is sent. The buffer grows 64 KiB, 128 KiB, …, 4 MiB, and the stall comes while the
// stretch from 2 to 4 MiB is being filled. The draw is then 4 − 1 = 3 MiB, within the bound 2 × 3
// − 1 = 5 MiB. When only 1 byte is sent, the 64 KiB first step stays inside the allowance and the
// draw is 0.
TEST(ReadMessage, MemoryFollowsTheBytesThatArrive) {
    constexpr size_t MiB = size_t(1) << 20;
    struct Case {
        size_t announced, sent;
    } cases[] = {
        {kMaxFrameSize - 16, 1},
        {kMaxFrameSize - 16, 3 * MiB},
        {40 * MiB, 20 * MiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.announced) + " announced, " + std::to_string(c.sent) +
                     " sent");
        // held starts at −1, so the GE check fails if the callback never ran.
        int64_t held = -1, heapGrowth = 0;
        const int64_t heapBefore = heapInUse();
        StallingReader r(c.announced, c.sent, [&] {
            held = frameMemoryInUse();
            heapGrowth = heapInUse() - heapBefore;
        });
        ::types::Request req;
        Status s = ReadMessage(r, req);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().text(), "unexpected EOF");
        // Beyond the per-reader allowance, at most twice what arrived.
        EXPECT_GE(held, 0);
        EXPECT_LE(held, std::max<int64_t>(0, 2 * int64_t(c.sent) - kFrameAllowance));
        EXPECT_LE(heapGrowth, 2 * int64_t(c.sent) + kFrameAllowance);
        // Once ReadMessage returns, the BudgetDraw destructor has given its draw back.
        EXPECT_EQ(frameMemoryInUse(), 0);
    }
}

TEST(ReadMessage, AllReadersTogetherStayWithinTheLimit) {
    constexpr int64_t MiB = int64_t(1) << 20;
    const int64_t before = frameMemoryLimit();
    setFrameMemoryLimit(8 * MiB);

    // A 6 MiB frame fits the limit alone.
    ::types::Request big;
    // With an 8 MiB limit, a 6 MiB frame's largest draw stays near 5 MiB (capacity minus the 1 MiB
    // allowance), so it fits on its own.
    big.mutable_check_tx()->set_tx(std::string(6 * MiB, 'b'));
    codec::MemoryWriter w;
    ASSERT_TRUE(WriteMessage(big, w));
    {
        codec::MemoryReader r(w.bytes());
        ::types::Request back;
        ASSERT_TRUE(ReadMessage(r, back));
        EXPECT_EQ(back.check_tx().tx().size(), size_t(6 * MiB));
    }

    // While another reader holds most of the budget part way through its frame, it does not.
    Status second;
    int64_t heldByFirst = 0;
    StallingReader first(40 * MiB, 5 * MiB, [&] {
        heldByFirst = frameMemoryInUse();
        // The second read runs on its own thread because ReadMessage's scratch buffer is
        // thread_local; on this thread it is the very buffer the stalled read is filling. Joining
        // inside the callback keeps the first reader's draw held for the whole second read.
        std::thread([&] {
            codec::MemoryReader r(w.bytes());
            ::types::Request back;
            second = ReadMessage(r, back);
        }).join();
    });
    ::types::Request req;
    EXPECT_FALSE(ReadMessage(first, req));
    // The first reader has grown to 8 MiB of capacity and so holds 7 MiB of the budget. The second
    // reader's next growth no longer fits under 8 MiB.
    EXPECT_GT(heldByFirst, 2 * MiB);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(), "frame memory limit reached");

    // A frame larger than the whole limit is refused, and refusals give everything back.
    setFrameMemoryLimit(4 * MiB);
    codec::MemoryReader r(w.bytes());
    ::types::Request back;
    // Under a 4 MiB limit, the draw needed for the 6 MiB frame's last step is over the limit, so
    // the frame is refused part way. The draws made up to that point are returned when the
    // reader's BudgetDraw goes, leaving the budget at zero.
    Status s = ReadMessage(r, back);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "frame memory limit reached");
    EXPECT_EQ(frameMemoryInUse(), 0);

    setFrameMemoryLimit(before);
}

}  // namespace
}  // namespace brivane::ovix
