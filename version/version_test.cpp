/*
 * Table test of versionFor: commits shorter than 8 characters leave the base unchanged, and longer
 * ones are cut to their first 8.
 */
#include "version/version.hpp"

#include <gtest/gtest.h>

TEST(Version, StampsEightCharactersOfTheCommit) {
    struct Case {
        const char* commit;
        const char* want;
    } cases[] = {
        {"", "0.3.0"},
        {"abc", "0.3.0"},
        {"1234567", "0.3.0"},
        {"12345678", "0.3.0-12345678"},
        {"0123456789abcdef", "0.3.0-01234567"},
    };
    for (const auto& c : cases) EXPECT_EQ(brivane::versionFor(c.commit), c.want) << c.commit;
}
