#pragma once
// The process-wide pseudo-random generator. Seeded once per process, at program load, from eight
// bytes of the operating system's cryptographic random source. For jitter, sampling and ids that
// need not be secret; never for keys.
//
// Thread-safe: every draw takes the generator's lock.

#include <cstdint>
#include <functional>
#include <span>

#include "common/result.hpp"

namespace brivane {

// Reads random bytes into the buffer, filling it completely or failing.
using RandomSource = std::function<Status(std::span<uint8_t>)>;

// The operating system's source (getrandom(2)).
Status osRandom(std::span<uint8_t> out);

// Seeds the process generator from eight bytes of `source` (little-endian). A source that fails
// aborts the process with PanicCrisis and the error. Called by the program at load; later calls
// reseed.
void seedProcessRandom(const RandomSource& source = osRandom);

// Draws from the process generator (seeding it from the OS on first use if nobody has).
uint64_t randUint64();
// Uniform in [0, n); n must be positive.
uint64_t randBelow(uint64_t n);

}  // namespace brivane
