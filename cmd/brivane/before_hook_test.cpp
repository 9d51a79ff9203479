/*
 * Checks that the before-hook sets the global logger's verbosity from the context and installs
 * that logger as the root log handler.
 */
#include <gtest/gtest.h>

#include "cmd/brivane/commands.hpp"
#include "cmd/utils/console.hpp"
#include "log/root.hpp"

namespace brivane::cmd {
namespace {

TEST(BeforeHook, AppliesVerbosity) {
    utils::Context defaults;
    ASSERT_TRUE(beforeHook(defaults).ok());
    // A context with no options set yields verbosity 3.
    EXPECT_EQ(utils::glogger()->verbosity(), 3);
    EXPECT_EQ(log::rootHandler(), utils::glogger());

    utils::Context ctx;
    ASSERT_TRUE(ctx.set("verbosity", "1").ok());
    ASSERT_TRUE(beforeHook(ctx).ok());
    EXPECT_EQ(utils::glogger()->verbosity(), 1);
    // Clears the root handler so that later tests in this process do not log through this logger.
    log::setRootHandler(nullptr);
}

}  // namespace
}  // namespace brivane::cmd
