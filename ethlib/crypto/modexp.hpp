#pragma once
// The modular exponentiation precompiled contract of the Byzantium rules (EIP-198, address 0x05).
//
// Input: <baseLen: 32 bytes> <expLen: 32 bytes> <modLen: 32 bytes> <base> <exponent> <modulus>,
// lengths big-endian (any value up to 2^256 - 1), the three numbers big-endian of those lengths;
// whatever lies past the end of the input reads as zero bytes.
// Output: base^exponent mod modulus as exactly modLen bytes, big-endian (all zero when the modulus
// is zero; empty when modLen is zero).
//
// Callers charge modexpGas(input) before calling modexp(input): the gas price bounds the time and
// memory the computation takes. modexpGas reads only the header and the exponent's first 32
// bytes and allocates nothing; modexp allocates the modLen-byte output and GMP numbers no larger
// than the input and the modulus, and refuses outright the inputs no gas could ever pay for.
//
// Thread safety: pure functions without shared state.

#include <cstdint>

#include "ethlib/base/bytes.hpp"

namespace ethlib::crypto {

// EIP-198: floor(mult_complexity(max(modLen, baseLen)) * max(adjusted_exponent_length, 1) / 20),
// saturating at UINT64_MAX.
uint64_t modexpGas(BytesView input);

// EIP-2565 (Berlin on): max(200, floor(ceil(max(modLen, baseLen) / 8)^2 *
// max(adjusted_exponent_length, 1) / 3)), saturating at UINT64_MAX.
uint64_t modexpGasBerlin(BytesView input);

// EIP-7883 (Osaka on): max(500, mult_complexity * iterations) with mult_complexity 16 up to 32
// bytes and 2 ceil(max(modLen, baseLen) / 8)^2 above, 16 iterations per exponent byte past 32;
// saturating at UINT64_MAX.
uint64_t modexpGasOsaka(BytesView input);

// EIP-7823 (Osaka on): each of the three lengths is at most 1024 bytes.
inline constexpr uint64_t kModexpMaxLength = 1024;

// modexp under the Osaka rules: an error when a declared length is above kModexpMaxLength,
// otherwise modexp(input).
Result<Bytes> modexpOsaka(BytesView input);

// base^exponent mod modulus, modLen bytes. Fails only for inputs whose gas saturates
// (modexpGas(input) == UINT64_MAX) and that are therefore never payable; inputs with modLen zero
// succeed with empty output whatever the other lengths.
Result<Bytes> modexp(BytesView input);

}  // namespace ethlib::crypto
