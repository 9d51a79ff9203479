#pragma once
// Bytes from the cryptographic random source (OpenSSL's DRBG, seeded by the operating system):
// for salts, IVs, key-file ids and keys. Thread-safe.

#include <cstdint>
#include <span>

#include "ethlib/base/bytes.hpp"

namespace ethlib::crypto {

// Fills `out` completely. Error "random source failed" when the source cannot deliver.
Status randomBytes(std::span<uint8_t> out);

}  // namespace ethlib::crypto
