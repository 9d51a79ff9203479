#pragma once
// The BLS12-381 precompiled contracts of EIP-2537 (from the Prague rules on):
//
//   0x0b  bls12G1Add        gas kBls12G1AddGas         0x0e  bls12G2Msm     gas bls12G2MsmGas
//   0x0c  bls12G1Msm        gas bls12G1MsmGas          0x0f  bls12Pairing   gas bls12PairingGas
//   0x0d  bls12G2Add        gas kBls12G2AddGas         0x10  bls12MapFpToG1   gas
//   kBls12MapFpToG1Gas
//                                                      0x11  bls12MapFp2ToG2  gas
//                                                      kBls12MapFp2ToG2Gas
//
// Each takes the call's input data and returns the output data, or an error when the input is
// invalid; the EVM treats an error as a failed call that consumes all the gas given to it.
// Encodings (big-endian):
//   Fp element: 64 bytes, the top 16 zero, the value below p.
//   Fp2 element c0 + c1 u: c0 || c1 (128 bytes).
//   G1 point: x || y (128 bytes), G2 point: x || y (256 bytes); all zeros is the point at
//   infinity, anything else must lie on its curve.
//   Scalar: 32 bytes, any value.
// The MSMs and the pairing also require their points to lie in the order-r subgroups; the
// additions do not. Inputs have exact lengths (multiples of the pair size, at least one pair).
//
// Thread safety: pure functions without shared state.

#include <cstddef>
#include <cstdint>

#include "ethlib/base/bytes.hpp"

namespace ethlib::crypto {

inline constexpr uint64_t kBls12G1AddGas = 375;
inline constexpr uint64_t kBls12G2AddGas = 600;
inline constexpr uint64_t kBls12G1MulGas = 12000;
inline constexpr uint64_t kBls12G2MulGas = 22500;
inline constexpr uint64_t kBls12MapFpToG1Gas = 5500;
inline constexpr uint64_t kBls12MapFp2ToG2Gas = 23800;

// k * mulGas * discount(k) / 1000 for k = inputSize / pair-size whole pairs (0 when k is 0), with
// the EIP's discount tables (k > 128 takes the discount of 128).
uint64_t bls12G1MsmGas(size_t inputSize);
uint64_t bls12G2MsmGas(size_t inputSize);
// 32600 k + 37700 for k = inputSize / 384 whole pairs.
uint64_t bls12PairingGas(size_t inputSize);

Result<Bytes> bls12G1Add(BytesView input);
Result<Bytes> bls12G1Msm(BytesView input);
Result<Bytes> bls12G2Add(BytesView input);
Result<Bytes> bls12G2Msm(BytesView input);
// 32 bytes holding 1 when prod e(P_i, Q_i) is the identity of GT and 0 otherwise.
Result<Bytes> bls12Pairing(BytesView input);
Result<Bytes> bls12MapFpToG1(BytesView input);
Result<Bytes> bls12MapFp2ToG2(BytesView input);

}  // namespace ethlib::crypto
