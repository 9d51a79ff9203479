#include "ovix/types/framing.hpp"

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

}  // namespace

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
    codec::State s;
    codec::ReadByteSliceInto(r, kMaxFrameSize, payload, s);
    if (!s.ok()) {
        trimScratch(payload);
        return *s.err;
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
