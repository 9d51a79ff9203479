#pragma once
// Socket framing of OVIX messages: each message is one frame, back to back on the stream,
//
//   size byte n (0..8) | payload length L, big-endian in n bytes | L bytes of Protocol Buffers
//
// which is the binary codec's length-prefixed byte string. L = 0 is the single byte 00, L = 2 is
// 01 02, L = 300 is 02 01 2C.

#include <cstdint>

#include <google/protobuf/message_lite.h>

#include "codec/io.hpp"
#include "common/result.hpp"

namespace brivane::ovix {

// The largest frame (length prefix and payload) ReadMessage accepts. A peer announcing more is
// refused with "Error: binary read overflow" before any buffer is made for it, so a hostile or
// broken length cannot make the node allocate without bound.
inline constexpr int64_t kMaxFrameSize = int64_t(64) << 20;  // 64 MiB

// The payload buffer of a frame grows with the bytes that have arrived (at most about twice
// them), never straight to the announced length, so a peer that announces a large frame and
// sends little holds little. Beyond a small per-reader allowance (kFrameAllowance), every frame
// buffer in the process draws on one shared budget; a frame that would take the budget past its
// limit is refused with "frame memory limit reached" and the reader's connection ends.
inline constexpr int64_t kFrameAllowance = int64_t(1) << 20;             // 1 MiB
inline constexpr int64_t kDefaultFrameMemoryLimit = int64_t(256) << 20;  // 256 MiB
// The budget's limit (bytes beyond each reader's allowance, all readers together) and what is
// drawn on it now. Setting the limit never takes back what readers already hold.
void setFrameMemoryLimit(int64_t bytes);
int64_t frameMemoryLimit();
int64_t frameMemoryInUse();

// Encodes msg and writes it as one frame: the size byte, the length bytes and the payload, as
// three writes. Returns the encoder's error (nothing written) or the first write error.
Status WriteMessage(const google::protobuf::MessageLite& msg, codec::Writer& w);

// Reads exactly one frame and decodes its payload into msg, consuming nothing beyond the frame.
// Errors: codec::ErrEOF() when the stream ends where a read step got none of its bytes,
// "unexpected EOF" when it ends inside one, "Varint overflow", "Varint does not allow negative
// zero", "Error: binary read invalid length", "Error: binary read overflow" (over
// kMaxFrameSize), "frame memory limit reached", or the decoder's error once the whole frame has
// been read.
Status ReadMessage(codec::Reader& r, google::protobuf::MessageLite& msg);

}  // namespace brivane::ovix
