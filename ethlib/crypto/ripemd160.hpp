#pragma once
// RIPEMD-160, as the EVM's precompiled contract at address 3 uses it. Thread-safe.

#include "ethlib/base/bytes.hpp"

namespace ethlib::crypto {

using Ripemd160Digest = FixedBytes<20>;

Ripemd160Digest ripemd160(BytesView data);

}  // namespace ethlib::crypto
