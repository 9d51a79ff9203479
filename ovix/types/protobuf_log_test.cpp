/*
 * Checks that once routeProtobufLogs is installed, a failing parse writes nothing to standard
 * error and produces exactly one error record carrying msg and at pairs.
 */
#include "ovix/types/protobuf_log.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "log/root.hpp"
#include "types/types.pb.h"

namespace brivane::ovix {
namespace {

class Capture final : public log::Handler {
  public:
    // Records are appended under a mutex because protobuf could call the handler from any thread.
    void handle(const log::Record& r) override {
        std::lock_guard lock(mu);
        records.push_back(r);
    }
    std::mutex mu;
    std::vector<log::Record> records;
};

TEST(ProtobufLogs, GoThroughTheNodesLogger) {
    auto capture = std::make_shared<Capture>();
    // The capture is installed before routing, so the first protobuf message is already caught.
    log::setRootHandler(capture);
    routeProtobufLogs();

    // An echo request whose string field holds invalid UTF-8: protobuf refuses it and says why.
    std::string wire = {0x0A, 0x04, 0x0A, 0x02, '\xC3', '\x28'};
    ::types::Request req;
    // Standard error is captured to prove that protobuf's own output no longer appears there.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(req.ParseFromString(wire));
    std::string stderrText = testing::internal::GetCapturedStderr();
    // The root handler is cleared before the assertions, so a failing assertion leaves no capture
    // behind for later tests.
    log::setRootHandler(nullptr);

    EXPECT_EQ(stderrText, "");
    ASSERT_EQ(capture->records.size(), 1u);
    const log::Record& r = capture->records[0];
    // A protobuf ERROR maps to log::Level::Error.
    EXPECT_EQ(r.level, log::Level::Error);
    EXPECT_EQ(r.message, "protobuf");
    ASSERT_EQ(r.context.size(), 4u);
    EXPECT_EQ(r.context[0].text(), "msg");
    // Only the start of the text is fixed. The full message is printed when the check fails.
    EXPECT_NE(r.context[1].text().find("invalid UTF-8"), std::string::npos) << r.context[1].text();
    EXPECT_EQ(r.context[2].text(), "at");
}

}  // namespace
}  // namespace brivane::ovix
