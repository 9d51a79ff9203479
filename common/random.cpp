/*
 * Holds one mt19937_64 engine for the process behind a mutex. It is seeded from a RandomSource, or
 * from getrandom on the first draw if nothing seeded it. A failing source aborts through
 * PanicCrisis.
 */
#include "common/random.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <string>

#include "common/panic.hpp"

namespace brivane {
namespace {

struct Generator {
    std::mutex mu;
    bool seeded = false;     // guarded by mu
    std::mt19937_64 engine;  // guarded by mu
};

Generator& generator() {
    static Generator* g = new Generator;  // never destroyed
    return *g;
}

uint64_t seedFrom(const RandomSource& source) {
    std::array<uint8_t, 8> bytes{};
    Status s = source(bytes);
    if (!s) PanicCrisis(s.error().text());
    uint64_t seed = 0;
    // Little-endian: bytes[0] becomes the lowest byte of the seed, so {1,0,0,0,0,0,0,0} gives seed
    // 1.
    for (int i = 7; i >= 0; --i) seed = (seed << 8) | bytes[static_cast<size_t>(i)];
    return seed;
}

}  // namespace

Status osRandom(std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        // getrandom may return fewer bytes than asked, so the loop continues from `done` until the
        // buffer is full.
        ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error("reading the random source: " + std::string(std::strerror(errno)));
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

void seedProcessRandom(const RandomSource& source) {
    uint64_t seed = seedFrom(source);
    Generator& g = generator();
    std::lock_guard lock(g.mu);
    g.engine.seed(seed);
    g.seeded = true;
}

uint64_t randUint64() {
    Generator& g = generator();
    std::unique_lock lock(g.mu);
    if (!g.seeded) {
        // The lock is released because seedProcessRandom takes the same mutex. Two threads racing
        // here may both seed, and the later seed stands.
        lock.unlock();
        seedProcessRandom();
        lock.lock();
    }
    return g.engine();
}

uint64_t randBelow(uint64_t n) {
    if (n == 0) PanicSanity("randBelow: n must be positive");
    // Rejection sampling keeps the draw uniform when n does not divide 2^64.
    uint64_t limit = UINT64_MAX - UINT64_MAX % n;
    for (;;) {
        uint64_t v = randUint64();
        if (v < limit) return v % n;
    }
}

}  // namespace brivane
