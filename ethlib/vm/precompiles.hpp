#pragma once
// Precompiled contracts: 1 ecrecover, 2 SHA-256, 3 RIPEMD-160, 4 identity (all revisions);
// 5 modexp (EIP-198), 6 alt_bn128 addition, 7 alt_bn128 scalar multiplication (EIP-196),
// 8 alt_bn128 pairing check (EIP-197) from Byzantium on, repriced by EIP-1108 from Istanbul on;
// 9 BLAKE2 F (EIP-152) from Istanbul on; modexp priced by EIP-2565 from Berlin on; 0x0a KZG point
// evaluation (EIP-4844) from Cancun on; 0x0b..0x11 BLS12-381 (EIP-2537) from Prague on; from
// Osaka on modexp priced by EIP-7883 with the input bounds of EIP-7823, and 0x100 P256VERIFY
// (EIP-7951).
//
// The interpreter never runs a precompile itself: Host::call (and the state transition for a
// transaction sent to one) asks isPrecompile for msg.codeAddress and then runs runPrecompile in
// place of code. The result follows the frame rules: Success with gasLeft = gas - cost and the
// output; OutOfGas when the gas does not cover the cost and PrecompileFailure when the input is
// rejected, both with gasLeft 0.

#include <cstdint>
#include <span>

#include "ethlib/base/bytes.hpp"
#include "ethlib/vm/host.hpp"
#include "ethlib/vm/revision.hpp"

namespace ethlib::vm {

bool isPrecompile(Revision rev, const Address& addr);

// The addresses of the revision's precompiles, in increasing order: the accounts that start warm
// (EIP-2929) and that calls run as precompiles. Thread-safe; the span stays valid.
std::span<const Address> activePrecompiles(Revision rev);

// The highest address of the revision's low range 0x01..0x11 (all of them precompiles); Osaka's
// 0x100 lies outside it, so warm lists take activePrecompiles instead.
uint8_t lastPrecompile(Revision rev);

Result runPrecompile(Revision rev, const Address& addr, BytesView input, int64_t gas);

// The gas a precompile charges for the input (for tests and benchmarks); addr must be a
// precompile of rev. Saturates at INT64_MAX.
int64_t precompileGas(Revision rev, const Address& addr, BytesView input);

}  // namespace ethlib::vm
