/*
 * Table tests for cleanPath and expandEnv and a check of the defaults derived from HOME. Each
 * failure message names the input it came from.
 */
#include "cmd/utils/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace brivane::utils {
namespace {

TEST(CleanPath, Table) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"", "."},
        {".", "."},
        {"/", "/"},
        {"//", "/"},
        {"/..", "/"},
        {"/../a", "/a"},
        {"a/b/", "a/b"},
        {"a//b", "a/b"},
        {"a/./b", "a/b"},
        {"a/../b", "b"},
        {"a/..", "."},
        {"../a", "../a"},
        {"a/../../b", "../b"},
        {"/a/b/../../..", "/"},
        {"./a", "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << c.in;
}

TEST(ExpandEnv, ReferencesAndLiterals) {
    setenv("BRIVANE_X", "ex", 1);
    // BRIVANE_NONE is unset here so that the unset-name case does not depend on the environment
    // the test runs in.
    unsetenv("BRIVANE_NONE");
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"$BRIVANE_X", "ex"},
        {"${BRIVANE_X}y", "exy"},
        {"a$BRIVANE_X/b", "aex/b"},
        {"$BRIVANE_NONE/z", "/z"},
        {"cost$", "cost$"},
        {"$/x", "$/x"},
        {"${}", "${}"},
        {"${unclosed", "${unclosed"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(expandEnv(c.in), c.want) << c.in;
}

TEST(DefaultDataDir, UnderHome) {
    // With HOME set, homeDir returns it without any password lookup. In "~/data/../keys" the ".."
    // then removes data, giving /home/u/keys.
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(homeDir(), "/home/u");
    EXPECT_EQ(DefaultDataDir(), "/home/u/.ethereum");
    EXPECT_EQ(expandPath("~/data/../keys"), "/home/u/keys");
}

}  // namespace
}  // namespace brivane::utils
