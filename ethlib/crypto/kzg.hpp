#pragma once
// The KZG point evaluation precompiled contract of EIP-4844 (address 0x0a, from the Cancun rules
// on), on our BLS12-381 code.
//
// Input (192 bytes): versioned_hash (32) || z (32) || y (32) || commitment (48) || proof (48),
// z and y big-endian and below the BLS12-381 group order r, commitment and proof compressed G1
// points. The call succeeds when versioned_hash is 0x01 || sha256(commitment)[1:] and the proof
// shows that the committed polynomial takes the value y at z; the output is then
// FIELD_ELEMENTS_PER_BLOB (4096) and r as two 32-byte big-endian words.
//
// The trusted setup's [s]G2 is a constant of this build, taken from the ceremony's
// trusted_setup.txt (its test compares it with that file); nothing is read at run time.
//
// Thread safety: pure functions without shared state.

#include <cstdint>

#include "ethlib/base/bytes.hpp"

namespace ethlib::crypto {

inline constexpr uint64_t kPointEvaluationGas = 50000;

// verify_kzg_proof: true or false for well-formed input, an error when z or y is not below r or
// a point does not decode (48-byte arguments).
Result<bool> verifyKzgProof(BytesView commitment, BytesView z, BytesView y, BytesView proof);

Result<Bytes> kzgPointEvaluation(BytesView input);

// The compressed trusted-setup point [s]G2 (96 bytes), as it appears in trusted_setup.txt.
Bytes kzgSetupG2Compressed();

}  // namespace ethlib::crypto
