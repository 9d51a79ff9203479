// The console set-up and the logger bridge.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "cmd/utils/console.hpp"
#include "cmd/utils/proxy_logger.hpp"
#include "log/root.hpp"

namespace brivane::utils {
namespace {

// A root handler that keeps every record it receives, appending under the mutex.
class Capture final : public log::Handler {
  public:
    void handle(const log::Record& r) override {
        std::lock_guard lock(mu);
        records.push_back(r);
    }
    // Renders record i's context as strings, integers through to_string and every other kind
    // through text(), so a record can be compared with one list; at() throws when record i does
    // not exist.
    std::vector<std::string> texts(size_t i) {
        std::vector<std::string> out;
        for (const auto& v : records.at(i).context)
            out.push_back(v.kind() == log::Value::Kind::Int ? std::to_string(v.int64()) : v.text());
        return out;
    }
    std::mutex mu;
    std::vector<log::Record> records;
};

class Bridge : public ::testing::Test {
  protected:
    // Each test gets a fresh Capture as the root handler, and TearDown removes it so later tests
    // do not log into it.
    void SetUp() override { log::setRootHandler(cap); }
    void TearDown() override { log::setRootHandler(nullptr); }
    std::shared_ptr<Capture> cap = std::make_shared<Capture>();
};

using V = std::vector<std::string>;

// With leaves its parent untouched. a and b each carry module followed by their own conn, server
// keeps its two entries, and root still has none. Integer values come back through to_string.
TEST_F(Bridge, WithPutsItsPairsFirstAndLeavesTheParentAlone) {
    auto root = std::make_shared<ostrelEthereumProxyLogger>();
    LoggerPtr server = root->with("module", "ovix-server");
    LoggerPtr a = server->with("conn", 1);
    LoggerPtr b = server->with("conn", 2);
    server->Info("Starting OVIXServer", "impl", "OVIXServer");
    a->Error("read failed", "err", "EOF");
    b->Debug("closed");
    root->Info("bare", "k", "v");
    ASSERT_EQ(cap->records.size(), 4u);
    EXPECT_EQ(cap->records[0].level, log::Level::Info);
    EXPECT_EQ(cap->records[0].message, "Starting OVIXServer");
    EXPECT_EQ(cap->texts(0), (V{"module", "ovix-server", "impl", "OVIXServer"}));
    EXPECT_EQ(cap->records[1].level, log::Level::Error);
    EXPECT_EQ(cap->texts(1), (V{"module", "ovix-server", "conn", "1", "err", "EOF"}));
    EXPECT_EQ(cap->records[2].level, log::Level::Debug);
    EXPECT_EQ(cap->texts(2), (V{"module", "ovix-server", "conn", "2"}));
    EXPECT_EQ(cap->texts(3), (V{"k", "v"}));
    EXPECT_TRUE(root->keyvals().empty());
    EXPECT_EQ(dynamic_cast<const ostrelEthereumProxyLogger&>(*server).keyvals().size(), 2u);
}

// Odd lists are not padded one at a time but after joining. "module" from with and "x" from the
// call form one pair. Adding "y" makes the list odd again, and the record then holds six context
// entries, with Nil at index 3.
TEST_F(Bridge, AnOddListIsCompletedOverTheWholeList) {
    auto l = std::make_shared<ostrelEthereumProxyLogger>()->with("module");  // odd on its own
    l->Info("m", "x");
    ASSERT_EQ(cap->records.size(), 1u);
    EXPECT_EQ(cap->texts(0), (V{"module", "x"}));  // together they pair up
    l->Info("m", "x", "y");
    EXPECT_EQ(cap->records[1].context.size(), 6u);
    EXPECT_EQ(cap->records[1].context[3].kind(), log::Value::Kind::Nil);
}

// Setup installs glogger() as the root handler and sets its verbosity from --verbosity: at 5 Trace
// is enabled, and at 0 only Crit. The first check expects verbosity 0 before any Setup call in the
// process.
TEST(Setup, InstallsTheConsoleAtTheGivenVerbosity) {
    EXPECT_EQ(glogger()->verbosity(), 0);  // until Setup runs
    Context ctx;
    ASSERT_TRUE(ctx.set("verbosity", "5").ok());
    ASSERT_TRUE(utils::Setup(ctx).ok());
    EXPECT_EQ(log::rootHandler(), glogger());
    EXPECT_EQ(glogger()->verbosity(), 5);
    EXPECT_TRUE(log::enabled(log::Level::Trace));
    ASSERT_TRUE(ctx.set("verbosity", "0").ok());
    ASSERT_TRUE(utils::Setup(ctx).ok());
    EXPECT_TRUE(log::enabled(log::Level::Crit));
    EXPECT_FALSE(log::enabled(log::Level::Error));
    // Removes the console as root handler so it does not stay installed for tests that follow.
    log::setRootHandler(nullptr);
}

}  // namespace
}  // namespace brivane::utils
