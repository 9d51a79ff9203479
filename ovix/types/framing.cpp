#include "ovix/types/framing.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <new>
#include <string>
#include <vector>

#include "codec/binary.hpp"

namespace brivane::ovix {

namespace {

// Per-thread scratch buffers: a connection's reader and writer each reuse theirs, so framing
// allocates nothing per message once warmed up. A buffer grown by an unusually large frame is
// given back afterwards.
constexpr size_t kKeepScratch = size_t(1) << 20;

template <class Buffer>
void trimScratch(Buffer& b) {
    if (b.capacity() > kKeepScratch) Buffer().swap(b);
}

static_assert(kKeepScratch <= static_cast<size_t>(kFrameAllowance));

// The first step of a payload read; each later step at most doubles what has arrived.
constexpr size_t kFirstStep = size_t(64) << 10;

std::atomic<int64_t> gFrameLimit{kDefaultFrameMemoryLimit};
std::atomic<int64_t> gFrameInUse{0};

// What one reader has drawn on the shared budget; given back when it goes.
class BudgetDraw {
  public:
    BudgetDraw() = default;
    BudgetDraw(const BudgetDraw&) = delete;
    BudgetDraw& operator=(const BudgetDraw&) = delete;
    ~BudgetDraw() { gFrameInUse.fetch_sub(drawn_, std::memory_order_relaxed); }

    // Makes the draw cover a buffer of `capacity` bytes; false when the budget cannot.
    bool cover(size_t capacity) {
        int64_t want = std::max<int64_t>(0, static_cast<int64_t>(capacity) - kFrameAllowance);
        int64_t more = want - drawn_;
        if (more <= 0) return true;
        int64_t limit = gFrameLimit.load(std::memory_order_relaxed);
        int64_t used = gFrameInUse.load(std::memory_order_relaxed);
        do {
            if (used + more > limit) return false;
        } while (!gFrameInUse.compare_exchange_weak(used, used + more, std::memory_order_relaxed));
        drawn_ = want;
        return true;
    }

  private:
    int64_t drawn_ = 0;
};

// Reads a frame's length and payload into `out`, growing it as the bytes arrive.
Status readPayload(codec::Reader& r, std::vector<uint8_t>& out, BudgetDraw& draw) {
    out.clear();
    codec::State s;
    int64_t length = codec::ReadVarint(r, s);
    if (!s.ok()) return *s.err;
    if (length < 0) return codec::ErrBinaryReadInvalidLength();
    if (length > kMaxFrameSize - s.n) return codec::ErrBinaryReadOverflow();
    const size_t total = static_cast<size_t>(length);
    size_t got = 0;
    while (got < total) {
        size_t step = std::min(total - got, std::max(kFirstStep, got));
        size_t need = got + step;
        if (need > out.capacity()) {
            if (!draw.cover(need)) return Error("frame memory limit reached");
            try {
                out.reserve(need);
            } catch (const std::bad_alloc&) {
                return codec::ErrBinaryReadAllocation();
            }
        }
        out.resize(need);
        codec::State part;
        codec::ReadFull(r, codec::MutableBytesView(out.data() + got, step), part);
        if (!part.ok()) {
            // Only a frame that got none of its payload ends at a plain EOF.
            if (got > 0 && codec::isEOF(*part.err)) return codec::ErrUnexpectedEOF();
            return *part.err;
        }
        got = need;
    }
    return {};
}

}  // namespace

void setFrameMemoryLimit(int64_t bytes) {
    gFrameLimit.store(bytes, std::memory_order_relaxed);
}
int64_t frameMemoryLimit() {
    return gFrameLimit.load(std::memory_order_relaxed);
}
int64_t frameMemoryInUse() {
    return gFrameInUse.load(std::memory_order_relaxed);
}

Status WriteMessage(const google::protobuf::MessageLite& msg, codec::Writer& w) {
    thread_local std::string payload;
    size_t size = msg.ByteSizeLong();
    if (size > static_cast<size_t>(INT_MAX)) {
        return Error("proto: " + msg.GetTypeName() + " is too large to encode");
    }
    try {
        payload.resize(size);
    } catch (const std::bad_alloc&) {
        return Error("proto: cannot allocate the encoding of " + msg.GetTypeName());
    }
    msg.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(payload.data()));

    codec::State s;
    codec::WriteVarint(w, static_cast<int64_t>(size), s);
    codec::WriteTo(w, codec::BytesView(reinterpret_cast<const uint8_t*>(payload.data()), size), s);
    trimScratch(payload);
    if (!s.ok()) return *s.err;
    return {};
}

Status ReadMessage(codec::Reader& r, google::protobuf::MessageLite& msg) {
    thread_local std::vector<uint8_t> payload;
    BudgetDraw draw;
    if (Status st = readPayload(r, payload, draw); !st) {
        trimScratch(payload);
        return st;
    }
    bool parsed;
    try {
        parsed = msg.ParseFromArray(payload.data(), static_cast<int>(payload.size()));
    } catch (const std::bad_alloc&) {
        parsed = false;
    }
    trimScratch(payload);
    if (!parsed) return Error("proto: cannot decode " + msg.GetTypeName() + ": invalid wire data");
    return {};
}

}  // namespace brivane::ovix
