/*
 * Drives SocketServer end to end through a real client over loopback TCP and a Unix socket. The
 * tests cover exact framing bytes, flush-driven write batching, every request kind, per-connection
 * session start, read-ahead with PrepareDeliverTx, serialised application calls across
 * connections, bad frames, client closes, connection ids, and stopping with a stalled client.
 * TestApp counts each guarded call and records whether two overlapped. The fixture starts a server
 * on a free loopback port before each test and stops it afterwards.
 */
#include "ovix/server/socket_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "ovix/server/server.hpp"
#include "ovix/server/server_test_support.hpp"
#include "ovix/types/base_application.hpp"

namespace brivane::ovix {
namespace {

using namespace testing;

// Answers each operation with something recognisable, records the calls, and notices when two
// application calls overlap.
class TestApp : public BaseApplication {
  public:
    Result CheckTx(codec::BytesView tx) override {
        Guard g(*this);
        // A tx whose first byte is 'x' fails; EveryRequestKindInOrder expects the log "Encoding
        // error;bad tx" from this.
        if (!tx.empty() && tx[0] == 'x') return ErrEncodingError.AppendLog("bad tx");
        return NewResultOK(codec::Bytes(tx), "checked");
    }
    Result DeliverTx(codec::BytesView tx) override {
        Guard g(*this);
        // The sleep lengthens each delivery, so handlers from two connections running at once
        // would almost surely overlap inside Guard.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        return NewResultOK(codec::Bytes(tx), "delivered");
    }
    Result Commit() override {
        Guard g(*this);
        return NewResultOK(codec::Bytes{0xAB}, "");
    }
    ::types::ResponseInfo Info() override {
        Guard g(*this);
        sessionLog += "info ";
        ::types::ResponseInfo r;
        r.set_data("test");
        r.set_last_block_height(4);
        return r;
    }
    std::string SetOption(const std::string& k, const std::string& v) override {
        Guard g(*this);
        return k + ":" + v;
    }
    ::types::ResponseQuery Query(const ::types::RequestQuery& q) override {
        Guard g(*this);
        ::types::ResponseQuery r;
        r.set_code(::types::BadNonce);
        r.set_value(q.path() + "|" + q.data());
        r.set_height(q.height());
        r.set_log(q.prove() ? "proved" : "");
        return r;
    }
    void InitChain(const std::vector<::types::Validator>& vs) override {
        Guard g(*this);
        validators = vs.size();
    }
    void BeginBlock(codec::BytesView hash, const ::types::Header* header) override {
        Guard g(*this);
        beginHash.assign(hash.begin(), hash.end());
        // -1 stands for a null header, kept apart from the field's default of 0.
        beginHeaderHeight = header ? int64_t(header->height()) : -1;
    }
    ::types::ResponseEndBlock EndBlock(uint64_t height) override {
        Guard g(*this);
        ::types::ResponseEndBlock r;
        // The requested height comes back as the single diff's power, so the test can see it went
        // through.
        r.add_diffs()->set_power(height);
        return r;
    }

    void NewSession() override {
        Guard g(*this);
        sessionLog += "session ";
    }

    // Outside the application lock: recorded apart, not counted as a call.
    void PrepareDeliverTx(codec::BytesView tx) override {
        {
            std::lock_guard lock(preparedMu);
            prepared.emplace_back(tx.begin(), tx.end());
        }
        preparedCv.notify_all();
    }
    // Waits (up to 10 s) until n transactions were prepared; returns them.
    std::vector<std::string> waitPrepared(size_t n) {
        std::unique_lock lock(preparedMu);
        // Returns whatever was prepared even on timeout, so a slow run fails the comparison
        // instead of hanging.
        preparedCv.wait_for(lock, 10s, [&] { return prepared.size() >= n; });
        return prepared;
    }

    std::atomic<int> calls{0};
    std::atomic<bool> overlapped{false};
    std::mutex preparedMu;
    std::condition_variable preparedCv;
    std::vector<std::string> prepared;  // preparedMu
    std::string sessionLog;             // "session" and "info" in the order they came
    size_t validators = 0;
    std::string beginHash;
    int64_t beginHeaderHeight = 0;

  private:
    // fetch_add returns the previous count, so a nonzero value means another guarded call is still
    // running.
    struct Guard {
        explicit Guard(TestApp& a) : app(a) {
            if (app.inside.fetch_add(1) != 0) app.overlapped = true;
            ++app.calls;
        }
        ~Guard() { app.inside.fetch_sub(1); }
        TestApp& app;
    };
    std::atomic<int> inside{0};
};

class SocketServerTest : public ::testing::Test {
  protected:
    void SetUp() override { start(); }
    void TearDown() override {
        if (server) server->Stop();
    }

    // A null app means the fixture's TestApp. Port 0 lets the system pick a free port, which
    // connect reads back through boundAddress. Start must return no error and true.
    void start(std::shared_ptr<Application> a = nullptr,
               const std::string& addr = "tcp://127.0.0.1:0") {
        if (!a) a = app;
        server = std::make_unique<SocketServer>(addr, a);
        server->SetLogger(logger);
        auto started = server->Start();
        ASSERT_TRUE(started) << started.error().text();
        ASSERT_TRUE(*started);
    }
    std::unique_ptr<Client> connect() { return std::make_unique<Client>(server->boundAddress()); }

    std::shared_ptr<TestApp> app = std::make_shared<TestApp>();
    std::shared_ptr<CapturingLogger> logger = std::make_shared<CapturingLogger>();
    std::unique_ptr<SocketServer> server;
};

TEST(NewServer, TransportsAndAddresses) {
    auto app = std::make_shared<BaseApplication>();
    // The transport name is case-sensitive: "Socket" is refused further down.
    auto socket = NewServer("tcp://0.0.0.0:46658", "socket", app);
    ASSERT_TRUE(socket);
    auto* s = dynamic_cast<SocketServer*>(socket->get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->network(), "tcp");
    EXPECT_EQ(s->address(), "0.0.0.0:46658");
    EXPECT_EQ(s->String(), "OVIXServer");
    EXPECT_FALSE(s->IsRunning());

    // Only the first "://" splits, so the address keeps the rest.
    EXPECT_EQ(SocketServer("tcp://a://b", app).address(), "a://b");

    struct Bad {
        const char* address;
        const char* transport;
        const char* error;
    } bad[] = {
        {"tcp://0.0.0.0:46658", "Socket", "Unknown server type Socket"},
        {"tcp://0.0.0.0:46658", "", "Unknown server type "},
        {"tcp://0.0.0.0:46658", "GRPC", "Unknown server type GRPC"},
        {"0.0.0.0:46658", "socket",
         "Invalid address 0.0.0.0:46658: expected <network>://<address>"},
    };
    for (const auto& b : bad) {
        auto r = NewServer(b.address, b.transport, app);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), b.error);
    }
}

TEST_F(SocketServerTest, ListenFailureDoesNotStart) {
    // Binds the port the running server holds, so Start fails and leaves this server stopped.
    SocketServer second("tcp://" + server->boundAddress(), app);
    auto started = second.Start();
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().text().find("bind: Address already in use"), std::string::npos)
        << started.error().text();
    EXPECT_FALSE(second.IsRunning());

    SocketServer unknown("udp://127.0.0.1:0", app);
    auto refused = unknown.Start();
    ASSERT_FALSE(refused);
    // An unknown network passes construction and is refused only by Start.
    EXPECT_EQ(refused.error().text(), "listen udp: unknown network udp");
}

TEST_F(SocketServerTest, EchoThenFlushBytes) {
    auto c = connect();
    c->sendRaw({0x01, 0x06, 0x0A, 0x04, 0x0A, 0x02, 0x68, 0x69, 0x01, 0x02, 0x12, 0x00});
    EXPECT_EQ(c->receiveBytes(12),
              (B{0x01, 0x06, 0x12, 0x04, 0x0A, 0x02, 0x68, 0x69, 0x01, 0x02, 0x1A, 0x00}));
    EXPECT_EQ(app->calls, 0) << "echo and flush are answered without the application";
}

TEST_F(SocketServerTest, ResponsesWaitForFlushAndLeaveInOneWrite) {
    auto c = connect();
    c->sendAll(checkTxRequest("a"), checkTxRequest("b"), checkTxRequest("c"));
    // Once all three calls are counted, any unbuffered write would already have happened; 200 ms
    // of silence shows the responses wait in the buffer.
    ASSERT_TRUE(eventually([&] { return app->calls == 3; }));
    EXPECT_FALSE(c->readableWithin(200ms)) << "nothing reaches the socket before a flush";

    c->send(flushRequest());
    ASSERT_TRUE(c->readableWithin(10s));
    B first = c->recvOnce();
    // Three check_tx answers (tx, "checked") and the flush: one write, so one read gets all.
    ::types::Response expected[4];
    for (int i = 0; i < 3; ++i) {
        auto* r = expected[i].mutable_check_tx();
        r->set_data(std::string(1, char('a' + i)));
        r->set_log("checked");
    }
    expected[3].mutable_flush();
    B all;
    for (const auto& r : expected) {
        // The expected bytes are the four responses framed and joined in order, which must equal
        // exactly what the single read returned.
        B f = frame(r);
        all.insert(all.end(), f.begin(), f.end());
    }
    EXPECT_EQ(first, all);
}

TEST_F(SocketServerTest, EveryRequestKindInOrder) {
    auto c = connect();
    // All eleven requests go out in one write, and the responses are read back in the same order.
    std::vector<::types::Request> reqs(11);
    reqs[0].mutable_info();
    reqs[1].mutable_set_option()->set_key("k");
    reqs[1].mutable_set_option()->set_value("v");
    reqs[2] = checkTxRequest("x");
    reqs[3] = deliverTxRequest("d");
    auto* q = reqs[4].mutable_query();
    q->set_data("D");
    q->set_path("/p");
    q->set_height(8);
    q->set_prove(true);
    reqs[5].mutable_commit();
    reqs[6].mutable_init_chain()->add_validators()->set_power(1);
    reqs[6].mutable_init_chain()->add_validators()->set_power(2);
    reqs[7].mutable_begin_block()->set_hash("H");
    reqs[8].mutable_end_block()->set_height(77);
    reqs[9] = echoRequest("e");
    reqs[10] = flushRequest();
    B all;
    for (const auto& r : reqs) {
        B f = frame(r);
        all.insert(all.end(), f.begin(), f.end());
    }
    // Echo and flush never reach the application, so every other kind is checked against TestApp's
    // answers and recorded fields.
    c->sendRaw(all);

    auto info = c->receive();
    ASSERT_TRUE(info.has_info());
    EXPECT_EQ(info.info().data(), "test");
    EXPECT_EQ(info.info().last_block_height(), 4u);
    EXPECT_EQ(c->receive().set_option().log(), "k:v");
    auto check = c->receive();
    ASSERT_TRUE(check.has_check_tx());
    EXPECT_EQ(check.check_tx().code(), ::types::EncodingError);
    EXPECT_EQ(check.check_tx().log(), "Encoding error;bad tx");
    auto deliver = c->receive();
    ASSERT_TRUE(deliver.has_deliver_tx());
    EXPECT_EQ(deliver.deliver_tx().data(), "d");
    EXPECT_EQ(deliver.deliver_tx().log(), "delivered");
    auto query = c->receive();
    ASSERT_TRUE(query.has_query());
    EXPECT_EQ(query.query().code(), ::types::BadNonce);
    EXPECT_EQ(query.query().value(), "/p|D");
    EXPECT_EQ(query.query().height(), 8u);
    EXPECT_EQ(query.query().log(), "proved");
    auto commit = c->receive();
    ASSERT_TRUE(commit.has_commit());
    EXPECT_EQ(commit.commit().data(), "\xAB");
    EXPECT_TRUE(c->receive().has_init_chain());
    EXPECT_TRUE(c->receive().has_begin_block());
    auto end = c->receive();
    ASSERT_TRUE(end.has_end_block());
    ASSERT_EQ(end.end_block().diffs_size(), 1);
    EXPECT_EQ(end.end_block().diffs(0).power(), 77u);
    EXPECT_EQ(c->receive().echo().message(), "e");
    EXPECT_TRUE(c->receive().has_flush());

    EXPECT_EQ(app->validators, 2u);
    EXPECT_EQ(app->beginHash, "H");
    EXPECT_EQ(app->beginHeaderHeight, -1) << "no header in the request, none to the application";
}

TEST_F(SocketServerTest, RequestWithoutCaseGetsExceptionAndConnectionStays) {
    auto c = connect();
    // The handler answers with an exception response instead of ending the connection, so the echo
    // after it is still served.
    c->sendRaw({0x00});
    c->sendAll(echoRequest("after"), flushRequest());
    auto ex = c->receive();
    ASSERT_TRUE(ex.has_exception());
    EXPECT_EQ(ex.exception().error(), "Unknown request");
    EXPECT_EQ(c->receive().echo().message(), "after");
    EXPECT_TRUE(c->receive().has_flush());
}

TEST_F(SocketServerTest, TwoConnectionsNeverOverlapInTheApplication) {
    auto a = connect();
    auto b = connect();
    // Sends 100 tagged deliveries plus a flush in one write, then expects the answers in send
    // order with this connection's tag.
    auto drive = [](Client& c, char tag) {
        B all;
        for (int i = 0; i < 100; ++i) {
            B f = frame(deliverTxRequest(std::string(1, tag) + std::to_string(i)));
            all.insert(all.end(), f.begin(), f.end());
        }
        B f = frame(flushRequest());
        all.insert(all.end(), f.begin(), f.end());
        c.sendRaw(all);
        for (int i = 0; i < 100; ++i) {
            auto r = c.receive();
            EXPECT_EQ(r.deliver_tx().data(), std::string(1, tag) + std::to_string(i));
        }
        EXPECT_TRUE(c.receive().has_flush());
    };
    std::thread ta([&] { drive(*a, 'a'); });
    std::thread tb([&] { drive(*b, 'b'); });
    ta.join();
    tb.join();
    // 100 calls per connection; no overlap shows the handlers of both connections took turns on
    // the application mutex.
    EXPECT_EQ(app->calls, 200);
    EXPECT_FALSE(app->overlapped);
}

// The reader goes on reading while the application is busy, and hands every DeliverTx it reads to
// PrepareDeliverTx at once (and nothing else); the deliveries then happen in order.
TEST_F(SocketServerTest, ReadsAheadAndPreparesDeliveriesWhileTheApplicationIsBusy) {
    // Restarted with a mutex the test can hold itself.
    server->Stop();
    auto appMtx = std::make_shared<std::mutex>();
    server = std::make_unique<SocketServer>("tcp://127.0.0.1:0", app, appMtx);
    server->SetLogger(logger);
    ASSERT_TRUE(server->Start());
    auto c = connect();

    // While the test holds the mutex, the handler blocks before its first application call, but
    // the reader keeps reading.
    std::unique_lock busy(*appMtx);  // as if a long Commit were under way
    c->sendAll(checkTxRequest("c0"), deliverTxRequest("d1"), deliverTxRequest("d2"),
               echoRequest("e"), deliverTxRequest("d3"), flushRequest());
    // Only the three deliveries are prepared, in read order, while the application has had no
    // calls.
    EXPECT_EQ(app->waitPrepared(3), (std::vector<std::string>{"d1", "d2", "d3"}));
    EXPECT_EQ(app->calls, 0);
    busy.unlock();

    EXPECT_EQ(c->receive().check_tx().data(), "c0");
    EXPECT_EQ(c->receive().deliver_tx().data(), "d1");
    EXPECT_EQ(c->receive().deliver_tx().data(), "d2");
    EXPECT_EQ(c->receive().echo().message(), "e");
    EXPECT_EQ(c->receive().deliver_tx().data(), "d3");
    EXPECT_TRUE(c->receive().has_flush());
    // The check and three deliveries make four; echo and flush never reach the application.
    EXPECT_EQ(app->calls, 4);
    // Handling the requests prepares nothing more: the count stays at three.
    EXPECT_EQ(app->waitPrepared(3).size(), 3u);
}

// An engine session begins with the first Info on a connection: later Info requests on the same
// connection, and requests before it, start none.
TEST_F(SocketServerTest, NewSessionBeforeTheFirstInfoOfEachConnection) {
    ::types::Request info;
    info.mutable_info();
    auto a = connect();
    // The check before Info logs nothing, so the log shows one session just before the first Info
    // and none before the second.
    a->sendAll(checkTxRequest("a"), info, info, flushRequest());
    for (int i = 0; i < 4; ++i) a->receive();
    EXPECT_EQ(app->sessionLog, "session info info ");
    app->sessionLog.clear();

    // The new connection b starts its own session, and a third Info on a starts none.
    auto b = connect();
    b->sendAll(info, flushRequest());
    b->receive();
    b->receive();
    a->sendAll(info, flushRequest());
    a->receive();
    a->receive();
    EXPECT_EQ(app->sessionLog, "session info info ");
    EXPECT_FALSE(app->overlapped);
}

TEST_F(SocketServerTest, ClientClosingBetweenFramesAndMidFrame) {
    auto a = connect();
    a->sendAll(echoRequest("x"), flushRequest());
    a->receive();
    a->receive();
    // Closing between frames ends the reader with a plain end of stream, which is logged as a
    // client close, at error level, and not as a connection error.
    a->close();
    auto closed = logger->waitFor("Connection was closed by client");
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->level, log::Level::Error);
    EXPECT_EQ(logger->count("Connection error"), 0u);

    auto b = connect();
    B half = frame(echoRequest("hello"));
    // Half a frame followed by a close ends the stream inside a frame, which is reported as a read
    // error.
    half.resize(half.size() / 2);
    b->sendRaw(half);
    b->close();
    auto error = logger->waitFor("Connection error");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->level, log::Level::Error);
    EXPECT_EQ(error->pairs,
              (std::vector<std::string>{"error", "Error reading message: unexpected EOF"}));
    // The closer unregisters the connection and closes its descriptor without error.
    EXPECT_TRUE(eventually([&] { return server->connectionIDs().empty(); }));
    EXPECT_EQ(logger->count("Error in closing connection"), 0u);
}

TEST_F(SocketServerTest, BadFramesEndOnlyTheirConnection) {
    struct Case {
        B bytes;
        std::string error;
    } cases[] = {
        {{0x09}, "Error reading message: Varint overflow"},
        {{0xF0}, "Error reading message: Varint does not allow negative zero"},
        {{0xF1, 0x01}, "Error reading message: Error: binary read invalid length"},
        // A 1 GiB frame announced: refused before anything is allocated for it.
        {{0x04, 0x40, 0x00, 0x00, 0x00}, "Error reading message: Error: binary read overflow"},
    };
    // Opened before the bad connections, and must still be served after all of them have ended.
    auto bystander = connect();
    size_t errors = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto bad = connect();
        bad->sendRaw(c.bytes);
        EXPECT_TRUE(bad->closedByServer());
        // Each case adds one more "Connection error" record; the loop compares the last one
        // logged.
        auto logged = logger->waitFor("Connection error", ++errors);
        ASSERT_TRUE(logged);
        auto records = logger->records();
        std::vector<std::string> last;
        for (const auto& r : records) {
            if (r.message == "Connection error") last = r.pairs;
        }
        EXPECT_EQ(last, (std::vector<std::string>{"error", c.error}));
    }
    bystander->sendAll(echoRequest("still here"), flushRequest());
    EXPECT_EQ(bystander->receive().echo().message(), "still here");
    auto fresh = connect();
    fresh->sendAll(echoRequest("new"), flushRequest());
    EXPECT_EQ(fresh->receive().echo().message(), "new");
}

TEST_F(SocketServerTest, ConnectionIDsCountUpAndAreNotReused) {
    auto a = connect();
    // Registration happens on the accept thread after the client's connect returns, hence the
    // polling.
    ASSERT_TRUE(eventually([&] { return server->connectionIDs().size() == 1; }));
    auto b = connect();
    ASSERT_TRUE(eventually([&] { return server->connectionIDs().size() == 2; }));
    EXPECT_EQ(server->connectionIDs(), (std::vector<uint64_t>{0, 1}));
    a->close();
    ASSERT_TRUE(eventually([&] { return server->connectionIDs().size() == 1; }));
    auto c = connect();
    ASSERT_TRUE(eventually([&] { return server->connectionIDs().size() == 2; }));
    // Id 0 is not reused: the third connection gets 2.
    EXPECT_EQ(server->connectionIDs(), (std::vector<uint64_t>{1, 2}));

    auto waiting = logger->records();
    ASSERT_FALSE(waiting.empty());
    EXPECT_EQ(waiting[0].message, "Starting OVIXServer");
    EXPECT_EQ(waiting[0].pairs, (std::vector<std::string>{"impl", "OVIXServer"}));
    // BaseService's start record comes first, then the accept loop's first wait.
    EXPECT_EQ(waiting[1].message, "Waiting for new connection...");
    EXPECT_EQ(waiting[1].level, log::Level::Info);
    // Three accepts: a, b and c.
    EXPECT_EQ(logger->count("Accepted a new connection"), 3u);
}

TEST_F(SocketServerTest, StopClosesEverything) {
    auto a = connect();
    auto b = connect();
    ASSERT_TRUE(eventually([&] { return server->connectionIDs().size() == 2; }));
    std::string addr = server->boundAddress();
    // Stop joins every closer before returning, so the table is already empty and no polling is
    // needed.
    EXPECT_TRUE(server->Stop());
    EXPECT_FALSE(server->IsRunning());
    EXPECT_TRUE(server->connectionIDs().empty());
    EXPECT_TRUE(a->closedByServer());
    EXPECT_TRUE(b->closedByServer());
    // The listener is closed, so a new connection attempt fails.
    Client late(addr);
    EXPECT_FALSE(late.connected());
    // A failed accept after the listener is closed ends the accept loop without logging.
    EXPECT_EQ(logger->count("Failed to accept connection: use of closed network connection"), 0u);
}

// Answers every check_tx with 16 KiB, so a client that does not read soon fills the socket
// buffers and then its response queue.
class BigAnswerApp final : public BaseApplication {
  public:
    Result CheckTx(codec::BytesView) override {
        ++calls;
        // 16 << 10 is 16384 bytes per answer.
        return NewResultOK(codec::Bytes(std::vector<uint8_t>(16 << 10, 0x5A)), "");
    }
    std::atomic<int> calls{0};
};

TEST_F(SocketServerTest, ClientThatStopsReadingHoldsUpOnlyItself) {
    auto big = std::make_shared<BigAnswerApp>();
    server->Stop();
    start(big);

    // A small receive buffer, and never a read: the server's writer blocks, then the queue fills.
    auto stalled = std::make_unique<Client>(server->boundAddress(), false, 4096);
    B all;
    // 3000 requests are more than the 1000-entry request queue and the 1000-entry response queue
    // can hold together, so the pipeline must stall.
    for (int i = 0; i < 3000; ++i) {
        B f = frame(checkTxRequest("t"));
        all.insert(all.end(), f.begin(), f.end());
    }
    stalled->sendRaw(all);
    // The stalled connection's reader stops once its queue is full.
    int last = -1;
    // Steady means the call count is unchanged between polls 50 ms apart and above 1000, that is,
    // the handler is stuck on a full response queue.
    ASSERT_TRUE(eventually([&] {
        int now = big->calls;
        bool steady = now == last && now > int(kResponseQueueSize);
        last = now;
        std::this_thread::sleep_for(50ms);
        return steady;
    }));
    EXPECT_LT(big->calls, 3000);

    // The other connection still gets an application call through, which shows the stalled handler
    // is not holding the application mutex.
    auto other = connect();
    other->sendAll(echoRequest("through"), checkTxRequest("t"), flushRequest());
    EXPECT_EQ(other->receive().echo().message(), "through");
    EXPECT_EQ(other->receive().check_tx().data().size(), size_t(16 << 10));
    EXPECT_TRUE(other->receive().has_flush());

    // Closing the stalled client ends both its tasks and frees everything it held.
    stalled->close();
    // Closing the stalled client ends its connection; only the other one remains registered.
    ASSERT_TRUE(eventually([&] { return server->connectionIDs().size() == 1; }));
    other->sendAll(echoRequest("again"), flushRequest());
    EXPECT_EQ(other->receive().echo().message(), "again");
}

TEST_F(SocketServerTest, StopWithAStalledClientEndsAllTasks) {
    auto big = std::make_shared<BigAnswerApp>();
    server->Stop();
    start(big);
    auto stalled = std::make_unique<Client>(server->boundAddress(), false, 4096);
    B all;
    for (int i = 0; i < 2000; ++i) {
        B f = frame(checkTxRequest("t"));
        all.insert(all.end(), f.begin(), f.end());
    }
    stalled->sendRaw(all);
    // More than 1000 calls means the response queue is full and the handler is blocked pushing
    // into it.
    ASSERT_TRUE(eventually([&] { return big->calls > int(kResponseQueueSize); }));
    // shutdownAll closes the queues, which frees the blocked handler, and shuts the socket, which
    // frees the writer stuck in a write.
    EXPECT_TRUE(server->Stop());  // returns only once every connection thread has ended
    EXPECT_TRUE(server->connectionIDs().empty());
}

TEST_F(SocketServerTest, UnixSocket) {
    // A directory named after the process id keeps concurrent test runs from sharing the socket
    // path.
    auto dir = std::filesystem::temp_directory_path() / ("ovix-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string path = (dir / "ovix.sock").string();
    server->Stop();
    start(app, "unix://" + path);
    EXPECT_EQ(server->boundAddress(), path);
    {
        Client c(path, true);
        ASSERT_TRUE(c.connected());
        c.sendAll(echoRequest("unix"), flushRequest());
        EXPECT_EQ(c.receive().echo().message(), "unix");
    }
    server->Stop();
    // The test expects the socket file to be gone once the server has stopped.
    EXPECT_FALSE(std::filesystem::exists(path));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace brivane::ovix
