#pragma once
// SHA-256 (FIPS 180-4), as the EVM's precompiled contract at address 2 uses it. Thread-safe.

#include "ethlib/base/bytes.hpp"

namespace ethlib::crypto {

Hash sha256(BytesView data);

}  // namespace ethlib::crypto
