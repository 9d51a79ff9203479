/*
 * Tests GRPCApplication against RecordingApp, a stub that counts its operations, detects when two
 * run at once through an atomic "inside" counter, and records prepare and deliver events under its
 * own mutex. The tests check four things: Echo and Flush never reach the application; answers and
 * the optional header arrive intact; four threads calling at once never overlap inside the
 * application; and a delivery that finds the mutex held is prepared before it waits.
 */
#include "ovix/types/grpc_application.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "ovix/types/base_application.hpp"

namespace brivane::ovix {
namespace {

// Records which operations ran and whether two ever overlapped.
class RecordingApp final : public BaseApplication {
  public:
    // CheckTx and DeliverTx bracket their work with enter and leave, so any overlap between them
    // sets overlapped.
    Result CheckTx(codec::BytesView tx) override {
        enter();
        ++calls;
        lastTx.assign(tx.begin(), tx.end());
        leave();
        // The test expects this to produce the log "Error bad nonce;tx", because AppendLog always
        // inserts the separator.
        return ErrBadNonce.AppendLog("tx");
    }
    // PrepareDeliverTx runs while another thread may hold the application mutex. It therefore does
    // not call enter, and it notifies the condition variable the test waits on.
    void PrepareDeliverTx(codec::BytesView tx) override {
        std::lock_guard lock(eventsMtx);
        events.push_back("prepare " + std::string(tx.begin(), tx.end()));
        eventsCv.notify_all();
    }
    Result DeliverTx(codec::BytesView tx) override {
        {
            // The event is recorded before enter, so the order of events follows the order in
            // which deliveries arrive.
            std::lock_guard lock(eventsMtx);
            events.push_back("deliver " + std::string(tx.begin(), tx.end()));
        }
        enter();
        ++calls;
        // The sleep widens the time spent inside the application, so an unserialised second call
        // would very likely raise overlapped.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        leave();
        return OK;
    }
    ::types::ResponseInfo Info() override {
        ++calls;
        ::types::ResponseInfo r;
        r.set_data("brivane");
        r.set_last_block_height(5);
        return r;
    }
    void BeginBlock(codec::BytesView, const ::types::Header* header) override {
        ++calls;
        sawHeader = header != nullptr;
        if (header) height = header->height();
    }
    std::string SetOption(const std::string& k, const std::string& v) override {
        ++calls;
        return k + "=" + v;
    }

    // calls is atomic because the concurrency test increments it from four threads.
    std::atomic<int> calls{0};
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<uint8_t> lastTx;
    std::mutex eventsMtx;
    std::condition_variable eventsCv;
    std::vector<std::string> events;  // guarded by eventsMtx
    // sawHeader and height are plain fields, because only the single-threaded test reads them.
    bool sawHeader = false;
    uint64_t height = 0;

  private:
    void enter() {
        // fetch_add returns the previous count, so any non-zero value means another operation was
        // already inside.
        if (inside.fetch_add(1) != 0) overlapped = true;
    }
    void leave() { inside.fetch_sub(1); }
};

TEST(GRPCApplication, EchoAndFlushReachNoApplicationOperation) {
    auto app = std::make_shared<RecordingApp>();
    GRPCApplication g(app);
    ::types::RequestEcho echo;
    echo.set_message("hi");
    ::types::ResponseEcho echoed;
    EXPECT_TRUE(g.Echo(nullptr, &echo, &echoed).ok());
    EXPECT_EQ(echoed.message(), "hi");
    ::types::RequestFlush flush;
    ::types::ResponseFlush flushed;
    EXPECT_TRUE(g.Flush(nullptr, &flush, &flushed).ok());
    // A count of zero shows that neither Echo nor Flush reached any application operation.
    EXPECT_EQ(app->calls, 0);
}

TEST(GRPCApplication, CarriesAnswers) {
    auto app = std::make_shared<RecordingApp>();
    GRPCApplication g(app);

    ::types::RequestCheckTx check;
    check.set_tx("\x01\x02");
    ::types::ResponseCheckTx checked;
    ASSERT_TRUE(g.CheckTx(nullptr, &check, &checked).ok());
    EXPECT_EQ(checked.code(), ::types::BadNonce);
    EXPECT_EQ(checked.log(), "Error bad nonce;tx");
    // lastTx holds the two request bytes, which shows that the tx field reached CheckTx unchanged.
    EXPECT_EQ(app->lastTx, (std::vector<uint8_t>{1, 2}));

    ::types::RequestInfo info;
    ::types::ResponseInfo infoRes;
    ASSERT_TRUE(g.Info(nullptr, &info, &infoRes).ok());
    EXPECT_EQ(infoRes.data(), "brivane");
    EXPECT_EQ(infoRes.last_block_height(), 5u);

    ::types::RequestSetOption opt;
    opt.set_key("a");
    opt.set_value("b");
    ::types::ResponseSetOption optRes;
    ASSERT_TRUE(g.SetOption(nullptr, &opt, &optRes).ok());
    EXPECT_EQ(optRes.log(), "a=b");

    ::types::RequestBeginBlock begin;
    ::types::ResponseBeginBlock begun;
    ASSERT_TRUE(g.BeginBlock(nullptr, &begin, &begun).ok());
    // A freshly built request has no header, so BeginBlock receives nullptr.
    EXPECT_FALSE(app->sawHeader) << "an absent header stays absent";
    begin.mutable_header()->set_height(12);
    ASSERT_TRUE(g.BeginBlock(nullptr, &begin, &begun).ok());
    EXPECT_TRUE(app->sawHeader);
    EXPECT_EQ(app->height, 12u);
}

TEST(GRPCApplication, ConcurrentCallsDoNotOverlapInTheApplication) {
    auto app = std::make_shared<RecordingApp>();
    GRPCApplication g(app);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each of the 4 threads makes 50 deliveries and 50 checks, so the application should count
        // 4 × 50 × 2 = 400 calls.
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                ::types::RequestDeliverTx req;
                ::types::ResponseDeliverTx res;
                (void)g.DeliverTx(nullptr, &req, &res);
                ::types::RequestCheckTx creq;
                ::types::ResponseCheckTx cres;
                (void)g.CheckTx(nullptr, &creq, &cres);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(app->calls, 400);
    // overlapped stays false only if the shared mutex serialised every DeliverTx and CheckTx.
    EXPECT_FALSE(app->overlapped);
}

// A delivery that finds the application busy hands its bytes to PrepareDeliverTx before it
// waits; one that finds it free goes straight to DeliverTx.
TEST(GRPCApplication, WaitingDeliveryIsPreparedFirst) {
    auto app = std::make_shared<RecordingApp>();
    auto appMtx = std::make_shared<std::mutex>();
    GRPCApplication g(app, appMtx);
    ::types::RequestDeliverTx req;
    ::types::ResponseDeliverTx res;
    req.set_tx("free");
    // The mutex is free here, so try_to_lock succeeds and no prepare event should appear.
    ASSERT_TRUE(g.DeliverTx(nullptr, &req, &res).ok());
    {
        std::lock_guard lock(app->eventsMtx);
        EXPECT_EQ(app->events, std::vector<std::string>{"deliver free"});
        app->events.clear();
    }

    // Holding the same mutex the handler uses makes its try_to_lock fail.
    std::unique_lock busy(*appMtx);  // another call holds the application
    std::thread waiting([&] {
        ::types::RequestDeliverTx r;
        ::types::ResponseDeliverTx out;
        r.set_tx("waits");
        EXPECT_TRUE(g.DeliverTx(nullptr, &r, &out).ok());
    });
    {
        std::unique_lock lock(app->eventsMtx);
        // The wait ends on the first recorded event. While the test holds the mutex, that event
        // can only be the prepare.
        app->eventsCv.wait(lock, [&] { return !app->events.empty(); });
        EXPECT_EQ(app->events, std::vector<std::string>{"prepare waits"})
            << "prepared, and not delivered while the application is busy";
    }
    // Releasing the mutex lets the blocked lock() inside DeliverTx proceed to the delivery.
    busy.unlock();
    waiting.join();
    std::lock_guard lock(app->eventsMtx);
    // Prepare and then deliver, for the same bytes and in that order.
    EXPECT_EQ(app->events, (std::vector<std::string>{"prepare waits", "deliver waits"}));
}

}  // namespace
}  // namespace brivane::ovix
