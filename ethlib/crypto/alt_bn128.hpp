#pragma once
// The alt_bn128 precompiled contracts of the Byzantium rules (EIP-196, EIP-197):
//
//   address 0x06  bn128Add      gas kBn128AddGas
//   address 0x07  bn128Mul      gas kBn128MulGas
//   address 0x08  bn128Pairing  gas bn128PairingGas(input.size())
//
// Each takes the call's input data and returns the output data, or an error when the input is
// invalid; the EVM treats an error as a failed call that consumes all the gas given to it.
// Encodings (all numbers 32-byte big-endian):
//   G1 point: x || y (64 bytes); (0, 0) is the point at infinity.
//   G2 point: x_im || x_re || y_im || y_re (128 bytes), x = x_re + x_im * i; all-zero is infinity.
// Coordinates must be below the field modulus p, G1 points must be on y^2 = x^3 + 3, G2 points on
// the twist y^2 = x^3 + 3 / (9 + i) and in its order-r subgroup.
//
// Thread safety: pure functions without shared state.

#include <cstddef>
#include <cstdint>

#include "ethlib/base/bytes.hpp"

namespace ethlib::crypto {

inline constexpr uint64_t kBn128AddGas = 500;
inline constexpr uint64_t kBn128MulGas = 40000;
inline constexpr uint64_t kBn128PairingBaseGas = 100000;
inline constexpr uint64_t kBn128PairingPerPairGas = 80000;

// 100000 + 80000 * k for k = inputSize / 192 whole pairs (the EVM charges this before the length
// check fails an input that is not a multiple of 192).
uint64_t bn128PairingGas(size_t inputSize);

// EIP-196 point addition. Reads 128 bytes (two G1 points), padding short input with zeros and
// ignoring any bytes past 128. Output: the sum as a 64-byte G1 point.
Result<Bytes> bn128Add(BytesView input);

// EIP-196 scalar multiplication. Reads 96 bytes (a G1 point and a 256-bit scalar, which need not
// be below the group order), padding short input with zeros. Output: a 64-byte G1 point.
Result<Bytes> bn128Mul(BytesView input);

// EIP-197 pairing check over k = input.size() / 192 pairs (G1 point || G2 point); the input length
// must be a multiple of 192. Output: 32 bytes holding 1 when prod e(P_i, Q_i) is the identity of
// GT (also for empty input) and 0 otherwise.
Result<Bytes> bn128Pairing(BytesView input);

}  // namespace ethlib::crypto
