// Fatal stops, aborts and the process random generator.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "common/fatal.hpp"
#include "common/panic.hpp"
#include "common/random.hpp"

namespace brivane {
namespace {

TEST(FatalDeathTest, PrintsOnStandardOutputAndExitsOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Standard output is pointed at standard error, which the pattern is matched against.
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            ::dup2(2, 1);
            Fatalf("Error starting protocol stack: {} ({})", "address in use", 98);
        },
        ::testing::ExitedWithCode(1),
        "^Fatal: Error starting protocol stack: address in use \\(98\\)\n$");
    // Nothing goes to standard error itself.
    EXPECT_EXIT(Fatal("quiet"), ::testing::ExitedWithCode(1), "^$");
}

TEST(PanicDeathTest, MessagesCarryTheirPrefix) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each panic kind puts its own prefix before the message: "Panicked on a Sanity Check: " or
    // "Panicked on a Crisis: ".
    EXPECT_DEATH(PanicSanity("broken invariant"), "Panicked on a Sanity Check: broken invariant");
    EXPECT_DEATH(PanicCrisis("out of luck"), "Panicked on a Crisis: out of luck");
}

// A predictable source that writes first, first+1, and so on, wrapping at 256; fixed(1) fills 1,
// 2, 3, ...
RandomSource fixed(uint8_t first) {
    return [first](std::span<uint8_t> out) {
        for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(first + i);
        return Status{};
    };
}

TEST(ProcessRandom, SeededFromTheSource) {
    seedProcessRandom(fixed(1));
    uint64_t a1 = randUint64(), a2 = randUint64();
    seedProcessRandom(fixed(1));
    // Reseeding with the same bytes replays the same sequence.
    EXPECT_EQ(randUint64(), a1);
    EXPECT_EQ(randUint64(), a2);
    seedProcessRandom(fixed(2));
    EXPECT_NE(randUint64(), a1);
    // The OS source fills what it is asked for.
    std::array<uint8_t, 64> buf{};
    ASSERT_TRUE(osRandom(buf).ok());
    // More than 8 distinct values among 64 bytes shows the buffer was written; a buffer left
    // untouched holds a single value.
    EXPECT_GT(std::set<uint8_t>(buf.begin(), buf.end()).size(), 8u);
    // Back to the default source, so later tests do not draw from a fixed seed.
    seedProcessRandom();
}

TEST(ProcessRandom, BelowStaysInRange) {
    // The bounds include 1, where 0 is the only result, and 2^63+1, just over half the 64-bit
    // range.
    for (uint64_t n : {1ull, 2ull, 3ull, 1000ull, (1ull << 63) + 1}) {
        for (int i = 0; i < 200; ++i) ASSERT_LT(randBelow(n), n);
    }
    std::set<uint64_t> seen;
    for (int i = 0; i < 500; ++i) seen.insert(randBelow(4));
    EXPECT_EQ(seen.size(), 4u);
}

TEST(ProcessRandomDeathTest, AFailingSourceAbortsWithACrisis) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(seedProcessRandom([](std::span<uint8_t>) { return Status(Error("no entropy")); }),
                 "Panicked on a Crisis: no entropy");
}

}  // namespace
}  // namespace brivane
