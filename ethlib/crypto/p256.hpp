#pragma once
// P256VERIFY (EIP-7951, address 0x100 from the Osaka rules on): ECDSA verification over
// secp256r1 on OpenSSL's P-256.
//
// Input (160 bytes): h || r || s || qx || qy, each 32 bytes big-endian. Output: the word 1 when
// 0 < r, s < n, (qx, qy) is a point of the curve (not the point at infinity, coordinates below
// p) and the signature verifies; otherwise empty. The precompile never fails: every input costs
// kP256VerifyGas.
//
// Thread safety: thread-safe (the curve's group object is shared read-only).

#include <cstdint>

#include "ethlib/base/bytes.hpp"

namespace ethlib::crypto {

inline constexpr uint64_t kP256VerifyGas = 6900;

Bytes p256Verify(BytesView input);

}  // namespace ethlib::crypto
