/*
 * Starts a gRPC server through NewServer on a loopback port that the system picks, and connects a
 * stub to the bound address. The first test checks the responses and that echo and flush never
 * reach the application. The second test checks that a server on the same address fails to start
 * and that calls fail after a stop.
 */
#include "ovix/server/grpc_server.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "ovix/server/server.hpp"
#include "ovix/types/base_application.hpp"

namespace brivane::ovix {
namespace {

// Counts each Info and CheckTx call so a test can tell which RPCs reached the application. The
// counter is atomic because calls run on gRPC's threads.
class CountingApp final : public BaseApplication {
  public:
    ::types::ResponseInfo Info() override {
        ++calls;
        ::types::ResponseInfo r;
        r.set_data("grpc");
        r.set_version("0.3.0");
        r.set_last_block_height(9);
        r.set_last_block_app_hash("\x01\x02");
        return r;
    }
    Result CheckTx(codec::BytesView tx) override {
        ++calls;
        // For tx "abc" the appended text is "3", which gives the log "Error bad nonce;3" checked
        // below.
        return ErrBadNonce.AppendLog(std::to_string(tx.size()));
    }
    std::atomic<int> calls{0};
};

class GRPCServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Port 0 lets the system choose a free port; boundAddress() reports the port it chose.
        auto made = NewServer("tcp://127.0.0.1:0", "grpc", app);
        ASSERT_TRUE(made);
        service = std::move(*made);
        // NewServer returns a plain Service; the cast is needed to reach boundAddress(), and a
        // null result fails the setup.
        server = dynamic_cast<GRPCServer*>(service.get());
        ASSERT_NE(server, nullptr);
        auto started = server->Start();
        ASSERT_TRUE(started) << started.error().text();
        channel = grpc::CreateChannel(server->boundAddress(), grpc::InsecureChannelCredentials());
        stub = ::types::OVIXApplication::NewStub(channel);
    }

    std::unique_ptr<grpc::ClientContext> context() {
        auto ctx = std::make_unique<grpc::ClientContext>();
        // Every call gets a 10-second deadline, so a stuck server fails the test instead of
        // hanging it.
        ctx->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
        return ctx;
    }

    std::shared_ptr<CountingApp> app = std::make_shared<CountingApp>();
    std::unique_ptr<Service> service;
    GRPCServer* server = nullptr;
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<::types::OVIXApplication::Stub> stub;
};

TEST_F(GRPCServerTest, EchoFlushAndInfo) {
    ::types::RequestEcho echo;
    echo.set_message("hi");
    ::types::ResponseEcho echoed;
    grpc::Status s = stub->Echo(context().get(), echo, &echoed);
    ASSERT_TRUE(s.ok()) << s.error_message();
    EXPECT_EQ(echoed.message(), "hi");

    ::types::ResponseFlush flushed;
    s = stub->Flush(context().get(), ::types::RequestFlush(), &flushed);
    ASSERT_TRUE(s.ok()) << s.error_message();
    // Both echo and flush have already been answered here, yet the count is still zero.
    EXPECT_EQ(app->calls, 0) << "echo and flush reach no application operation";

    ::types::ResponseInfo info;
    s = stub->Info(context().get(), ::types::RequestInfo(), &info);
    ASSERT_TRUE(s.ok()) << s.error_message();
    EXPECT_EQ(info.data(), "grpc");
    EXPECT_EQ(info.version(), "0.3.0");
    EXPECT_EQ(info.last_block_height(), 9u);
    EXPECT_EQ(info.last_block_app_hash(), "\x01\x02");

    ::types::RequestCheckTx check;
    check.set_tx("abc");
    ::types::ResponseCheckTx checked;
    s = stub->CheckTx(context().get(), check, &checked);
    ASSERT_TRUE(s.ok()) << s.error_message();
    EXPECT_EQ(checked.code(), ::types::BadNonce);
    EXPECT_EQ(checked.log(), "Error bad nonce;3");
    // Two calls, one from Info and one from CheckTx.
    EXPECT_EQ(app->calls, 2);
}

TEST_F(GRPCServerTest, AddressInUseAndStop) {
    // Binding the address the first server already listens on makes the second server's bind fail,
    // so Start() returns the listen error.
    GRPCServer second("tcp://" + server->boundAddress(), std::make_shared<GRPCApplication>(app));
    auto started = second.Start();
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().text().find("bind: Address already in use"), std::string::npos)
        << started.error().text();
    EXPECT_FALSE(second.IsRunning());

    // A connection is up before the stop; afterwards calls fail.
    ::types::ResponseEcho echoed;
    ::types::RequestEcho echo;
    // A successful echo before the stop shows the channel is connected, so the failure afterwards
    // comes from the stop itself.
    ASSERT_TRUE(stub->Echo(context().get(), echo, &echoed).ok());
    EXPECT_TRUE(server->Stop());
    auto ctx = context();
    // A shorter 2-second deadline bounds how long the expected failure can take.
    ctx->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(2));
    EXPECT_FALSE(stub->Echo(ctx.get(), echo, &echoed).ok());
}

}  // namespace
}  // namespace brivane::ovix
