/*
 * Drives the Server declared in server.hpp through handle, handleAsync, call, registerApi(s),
 * connectionClosed and stop, and compares what it sends on fake connections with expected JSON
 * values. Most tests are tables of cases, each run against a fresh server so that no subscription,
 * serving flag or pool state leaks from one case into the next. The event hub stands for a
 * subscription producer: the number its publish returns and its closed counter show the producer's
 * side. The worker tests hold slow handlers on a promise, so that the test decides when pool work
 * may finish.
 */
#include "ethlib/rpc/server.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "ethlib/rpc/test_services.hpp"

namespace ethlib::rpc {
namespace {

using testing::EventHub;
using testing::FakeConn;

// Built anew for each case; testServer returns a server that already has the "test" namespace
// registered and tied to this hub.
struct Fixture {
    std::shared_ptr<EventHub> hub = std::make_shared<EventHub>();
    std::shared_ptr<Server> server = testing::testServer(hub);

    // Sends one message on `conn`; the answers it produced (parsed).
    std::vector<json> exchange(FakeConn& conn, std::string_view message) {
        // handle answers before it returns here (no pool), so take() afterwards holds every
        // message the call produced. A notification leaves it empty, and a batch leaves one
        // message holding an array.
        server->handle(message, conn);
        std::vector<json> out;
        // Parsing makes the comparison independent of spacing and member order; if the server sent
        // text that is not JSON, parse throws and the test fails.
        for (const auto& m : conn.take()) out.push_back(json::parse(m));
        return out;
    }
};

// Builds the whole expected error answer, so a test checks the code, the message and the echoed id
// at once.
json errorReply(json id, int code, std::string message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}
json resultReply(json id, json result) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", result}};
}

struct Case {
    const char* name;
    std::string request;
    // The reply of "null id is a request" is an object whose id and result are null, not null
    // itself, so that case still expects an answer.
    json reply;  // null: no answer expected
};

// The expected texts also show how names are resolved. A method without "_" is reported as "foo_",
// i.e. as namespace and an empty operation. Operations are matched only in lower case
// ("test_greet" works, "test_Greet" does not). A malformed request with no id is still answered
// with a null id instead of being treated as a notification. Inside a batch, the entry "1" and the
// nested "[]" each get their own -32600 error, and the notification gets no element.
TEST(ServerDispatch, RequestsAndTheirAnswers) {
    const Case cases[] = {
        {"call", R"({"jsonrpc":"2.0","id":1,"method":"test_add","params":[2,3]})",
         resultReply(1, 5)},
        {"string id kept", R"({"jsonrpc":"2.0","id":"abc","method":"test_add","params":[2,3]})",
         resultReply("abc", 5)},
        {"null id is a request", R"({"jsonrpc":"2.0","id":null,"method":"test_nothing"})",
         resultReply(nullptr, nullptr)},
        {"no jsonrpc member accepted", R"({"id":7,"method":"test_nothing","params":[]})",
         resultReply(7, nullptr)},
        {"params null means none", R"({"jsonrpc":"2.0","id":1,"method":"test_echo","params":null})",
         resultReply(1, json::array())},
        {"operation name lower-cased",
         R"({"jsonrpc":"2.0","id":1,"method":"test_greet","params":["bob"]})",
         resultReply(1, "hello bob!")},
        {"optional trailing parameter given",
         R"({"jsonrpc":"2.0","id":1,"method":"test_greet","params":["bob","?"]})",
         resultReply(1, "hello bob?")},
        {"upper-case operation name is not a method",
         R"({"jsonrpc":"2.0","id":1,"method":"test_Greet","params":["bob"]})",
         errorReply(1, -32601, "The method test_Greet does not exist/is not available")},
        {"unknown method", R"({"jsonrpc":"2.0","id":2,"method":"eth_getWork","params":[]})",
         errorReply(2, -32601, "The method eth_getWork does not exist/is not available")},
        {"method without namespace", R"({"jsonrpc":"2.0","id":2,"method":"foo"})",
         errorReply(2, -32601, "The method foo_ does not exist/is not available")},
        {"too many parameters", R"({"jsonrpc":"2.0","id":3,"method":"test_add","params":[1,2,3]})",
         errorReply(3, -32602, "too many arguments, want at most 2")},
        {"missing required parameter",
         R"({"jsonrpc":"2.0","id":3,"method":"test_add","params":[1]})",
         errorReply(3, -32602, "missing value for required argument 1")},
        {"wrong parameter type", R"({"jsonrpc":"2.0","id":3,"method":"test_add","params":["x",2]})",
         errorReply(3, -32602, "invalid argument 0: type must be number, but is string")},
        {"named parameters", R"({"jsonrpc":"2.0","id":3,"method":"test_add","params":{"a":1}})",
         errorReply(3, -32602, "named parameters are not supported, pass an array")},
        {"params not structured", R"({"jsonrpc":"2.0","id":4,"method":"test_add","params":5})",
         errorReply(4, -32600, "invalid request: params must be an array")},
        {"method not a string", R"({"jsonrpc":"2.0","id":4,"method":5})",
         errorReply(4, -32600, "invalid request: method must be a string")},
        {"method missing, no id: still answered", R"({"jsonrpc":"2.0"})",
         errorReply(nullptr, -32600, "invalid request: method must be a string")},
        {"wrong version", R"({"jsonrpc":"1.0","id":4,"method":"test_nothing"})",
         errorReply(4, -32600, "invalid request: jsonrpc must be \"2.0\"")},
        {"id of a wrong type", R"({"jsonrpc":"2.0","id":{"a":1},"method":"test_nothing"})",
         errorReply(nullptr, -32600, "invalid request: id must be a string, a number or null")},
        {"not an object", "42", errorReply(nullptr, -32600, "invalid request")},
        {"method failure", R"({"jsonrpc":"2.0","id":5,"method":"test_fail"})",
         errorReply(5, -32000, "boom")},
        {"failure with data",
         R"({"jsonrpc":"2.0","id":5,"method":"test_failWithData"})",
         {{"jsonrpc", "2.0"},
          {"id", 5},
          {"error",
           {{"code", -32001}, {"message", "custom failure"}, {"data", {{"reason", "testing"}}}}}}},
        {"handler that throws", R"({"jsonrpc":"2.0","id":5,"method":"test_throws"})",
         errorReply(5, -32603, "internal error: kaput")},
        {"rpc_modules", R"({"jsonrpc":"2.0","id":6,"method":"rpc_modules"})",
         resultReply(6, {{"rpc", "1.0"}, {"test", "1.0"}})},
        {"notification", R"({"jsonrpc":"2.0","method":"test_add","params":[1,2]})", nullptr},
        {"notification of an unknown method", R"({"jsonrpc":"2.0","method":"nope_nope"})", nullptr},
        {"empty batch", "[]", errorReply(nullptr, -32600, "empty batch")},
        {"batch of notifications only",
         R"([{"jsonrpc":"2.0","method":"test_nothing"},{"jsonrpc":"2.0","method":"test_fail"}])",
         nullptr},
        {"batch mixed with errors",
         R"([{"jsonrpc":"2.0","id":1,"method":"test_add","params":[1,1]},
             {"jsonrpc":"2.0","method":"test_add","params":[1,1]},
             {"jsonrpc":"2.0","id":2,"method":"test_missing"},
             1,
             [],
             {"jsonrpc":"2.0","id":3,"method":"test_add","params":[1]},
             {"jsonrpc":"2.0","id":"last","method":"test_greet","params":["x"]}])",
         json::array(
             {resultReply(1, 2),
              errorReply(2, -32601, "The method test_missing does not exist/is not available"),
              errorReply(nullptr, -32600, "invalid request"),
              errorReply(nullptr, -32600, "invalid request"),
              errorReply(3, -32602, "missing value for required argument 1"),
              resultReply("last", "hello x!")})},
    };
    // A new Fixture for each case keeps an earlier case from marking the server as serving or
    // leaving subscriptions behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        FakeConn conn;
        auto replies = f.exchange(conn, c.request);
        if (c.reply.is_null()) {
            // The streamed dump is evaluated only when the expectation fails, that is, only when
            // replies is not empty, so front() is never called on an empty vector.
            EXPECT_TRUE(replies.empty()) << replies.front().dump();
            continue;
        }
        // A batch answer counts as one message. An ASSERT failure here returns from the whole
        // test, so the remaining cases do not run.
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0], c.reply);
    }
}

TEST(ServerDispatch, MessagesThatAreNotJson) {
    // 200 nested arrays, expected to exceed the parser's depth limit and so to be reported as
    // -32700 rather than -32600.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    // The same kind of brackets, 300 of them, but inside a string value, so they add no depth.
    const std::string deepInString = R"({"jsonrpc":"2.0","id":1,"method":"test_echo","params":[")" +
                                     std::string(300, '[') + R"("]})";
    // The bytes \xff\xfe are not valid UTF-8, so the message is refused although its structure is
    // valid JSON.
    const std::string notUtf8 =
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"test_echo\",\"params\":[\"\xff\xfe\"]}";
    for (const std::string& m :
         {std::string(""), std::string("{\"jsonrpc\":"), std::string("\x01\x02\x03garbage"),
          std::string("{} {}"), deep, notUtf8}) {
        // Only the first 40 bytes go into the trace, which keeps the deep and binary messages
        // readable.
        SCOPED_TRACE(m.substr(0, 40));
        Fixture f;
        FakeConn conn;
        auto replies = f.exchange(conn, m);
        ASSERT_EQ(replies.size(), 1u);
        // A message that cannot be parsed yields no id to echo, so the answer carries null.
        EXPECT_EQ(replies[0]["id"], nullptr);
        EXPECT_EQ(replies[0]["error"]["code"], -32700);
        EXPECT_FALSE(replies[0]["error"]["message"].get<std::string>().empty());
    }
    // Brackets inside a string do not count as nesting.
    Fixture f;
    FakeConn conn;
    auto replies = f.exchange(conn, deepInString);
    ASSERT_EQ(replies.size(), 1u);
    // test_echo answers with its parameter array, so the 300-bracket string comes back unchanged.
    EXPECT_EQ(replies[0]["result"], json::array({std::string(300, '[')}));
}

// Both entries use namespace "ns", so they merge into one namespace. b's "two" replaces a's (22,
// not 2), and a's "one" stays next to b's "three". The public flags differ (true, false), but
// registerApi takes each entry whatever its flag.
TEST(ServerRegistry, NamespacesMergeAndLaterMethodsReplace) {
    auto a = std::make_shared<Service>();
    a->method("one", Arity::exactly(0), [](const Params&) -> RpcResult<json> { return 1; });
    a->method("two", Arity::exactly(0), [](const Params&) -> RpcResult<json> { return 2; });
    auto b = std::make_shared<Service>();
    b->method("two", Arity::exactly(0), [](const Params&) -> RpcResult<json> { return 22; });
    b->method("three", Arity::exactly(0), [](const Params&) -> RpcResult<json> { return 3; });
    Server server;
    ASSERT_TRUE(server.registerApi({"ns", "1.0", a, true}));
    ASSERT_TRUE(server.registerApi({"ns", "1.0", b, false}));
    FakeConn conn;
    // call() runs the method without JSON text; an empty array stands for "no parameters".
    for (auto [method, want] : {std::pair{"ns_one", 1}, {"ns_two", 22}, {"ns_three", 3}}) {
        auto r = server.call(conn, method, json::array());
        ASSERT_TRUE(r) << method;
        EXPECT_EQ(*r, want) << method;
    }
    // modules() lists the merged namespace once, plus the built-in rpc entry.
    EXPECT_EQ(server.modules(),
              (std::map<std::string, std::string>{{"ns", "1.0"}, {"rpc", "1.0"}}));
}

// The flag in each entry is its public mark. An empty module list picks only the public ones (eth,
// net). A non-empty list picks by name whatever the flag ("personal" is taken).
TEST(ServerRegistry, ModuleListsAndPublicEntries) {
    auto svc = std::make_shared<Service>();
    svc->method("x", Arity::exactly(0), [](const Params&) -> RpcResult<json> { return 0; });
    std::vector<ApiEntry> entries{{"eth", "1.0", svc, true},
                                  {"personal", "1.0", svc, false},
                                  {"net", "1.0", svc, true},
                                  {"admin", "1.0", svc, false}};
    struct {
        std::vector<std::string> modules;
        std::vector<std::string> want;
    } cases[] = {
        {{}, {"eth", "net", "rpc"}},
        {{"eth", "personal"}, {"eth", "personal", "rpc"}},
        {{"net", "web3"}, {"net", "rpc"}},  // a listed module nobody offers is simply absent
    };
    for (const auto& c : cases) {
        Server server;
        ASSERT_TRUE(server.registerApis(entries, c.modules));
        std::vector<std::string> got;
        // modules() returns a std::map, so names come out sorted and "rpc" falls in its
        // alphabetical place.
        for (const auto& [ns, v] : server.modules()) got.push_back(ns);
        EXPECT_EQ(got, c.want);
    }
}

TEST(ServerRegistry, RefusesBadEntriesAndLateRegistration) {
    auto svc = std::make_shared<Service>();
    Server server;
    // Refused in turn: an empty namespace, one containing "_", which is the namespace/operation
    // separator in method names, and an entry without a service.
    EXPECT_FALSE(server.registerApi({"", "1.0", svc, true}));
    EXPECT_FALSE(server.registerApi({"a_b", "1.0", svc, true}));
    EXPECT_FALSE(server.registerApi({"ok", "1.0", nullptr, true}));
    EXPECT_TRUE(server.registerApi({"ok", "1.0", svc, true}));
    FakeConn conn;
    // Handling any message marks the server as serving and freezes the registry.
    server.handle(R"({"jsonrpc":"2.0","id":1,"method":"rpc_modules"})", conn);
    auto late = server.registerApi({"late", "1.0", svc, true});
    ASSERT_FALSE(late);
    // The error text has to mention "serving", so the caller can tell a late registration from a
    // bad entry.
    EXPECT_NE(late.error().text().find("serving"), std::string::npos);
}

// ---------------------------------------------------------------- subscriptions

struct SubFixture : Fixture {
    FakeConn conn;
    // Subscribes on `c`; the id.
    std::string subscribe(FakeConn& c, json params = json::array({"ticks"})) {
        json req = {
            {"jsonrpc", "2.0"}, {"id", 1}, {"method", "test_subscribe"}, {"params", params}};
        auto replies = exchange(c, req.dump());
        EXPECT_FALSE(replies.empty());
        if (replies.empty() || !replies[0].contains("result")) return "";
        return replies[0]["result"].get<std::string>();
    }
};

// The second parameter "early" makes the test service push an event while the subscription is
// being set up. The expected order, answer first and event second, shows that the event is held
// until the answer has been sent.
TEST(ServerSubscriptions, EventsFollowTheAnswerAndEndOnUnsubscribe) {
    SubFixture f;
    auto conn = std::make_shared<FakeConn>();
    json req = {{"jsonrpc", "2.0"},
                {"id", 9},
                {"method", "test_subscribe"},
                {"params", {"ticks", "early"}}};
    f.server->handle(req.dump(), *conn);
    auto sent = conn->take();
    ASSERT_EQ(sent.size(), 2u);  // the answer, then the event pushed while subscribing
    json answer = json::parse(sent[0]);
    std::string id = answer["result"];
    EXPECT_EQ(answer["id"], 9);
    // The id is "0x" followed by 32 lower-case hex digits, 34 characters in all.
    ASSERT_EQ(id.size(), 34u);
    EXPECT_EQ(id.substr(0, 2), "0x");
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 2), std::string::npos);
    EXPECT_EQ(json::parse(sent[1]),
              (json{{"jsonrpc", "2.0"},
                    {"method", "test_subscription"},
                    {"params", {{"subscription", id}, {"result", "early"}}}}));

    // publish returns how many subscriptions took the event; exactly one is open here.
    EXPECT_EQ(f.hub->publish({{"n", 1}}), 1);
    sent = conn->take();
    ASSERT_EQ(sent.size(), 1u);
    // Compared as text, not as parsed JSON, so this pins the exact member order and compact form
    // of an event notification.
    EXPECT_EQ(sent[0],
              R"({"jsonrpc":"2.0","method":"test_subscription","params":{"subscription":")" + id +
                  R"(","result":{"n":1}}})");

    // Unsubscribing on another connection must fail: a subscription is found only by its owning
    // connection.
    auto other = std::make_shared<FakeConn>();
    json unsub = {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "test_unsubscribe"}, {"params", {id}}};
    EXPECT_EQ(f.exchange(*other, unsub.dump())[0], errorReply(2, -32000, "subscription not found"));
    // A successful unsubscribe closes the producer (hub->closed), records the id as ended on the
    // connection, and stops later events (publish now counts 0).
    EXPECT_EQ(f.exchange(*conn, unsub.dump())[0], resultReply(2, true));
    EXPECT_EQ(f.hub->closed, 1);
    EXPECT_EQ(conn->ended(), std::vector<std::string>{id});
    EXPECT_EQ(f.hub->publish("late"), 0);
    EXPECT_TRUE(conn->take().empty());
    // Ending the same id a second time finds nothing.
    EXPECT_EQ(f.exchange(*conn, unsub.dump())[0], errorReply(2, -32000, "subscription not found"));
    EXPECT_EQ(f.server->subscriptionCount(), 0u);
}

// Each refusal gets its own error code. There is -32000 when the connection cannot carry
// notifications, -32601 for an unknown kind, -32602 for a missing kind, a wrong kind type or
// surplus arguments, and -32602 with the handler's own text when the handler rejects its argument.
TEST(ServerSubscriptions, RefusedSubscriptions) {
    struct {
        const char* name;
        bool canNotify;
        json params;
        json error;
    } cases[] = {
        {"transport without notifications",
         false,
         {"ticks"},
         {{"code", -32000}, {"message", "notifications not supported"}}},
        {"unknown kind",
         true,
         {"blocks"},
         {{"code", -32601}, {"message", "no \"blocks\" subscription in test namespace"}}},
        {"no kind",
         true,
         json::array(),
         {{"code", -32602}, {"message", "expected the subscription kind as first argument"}}},
        {"kind not a string",
         true,
         {1},
         {{"code", -32602}, {"message", "expected the subscription kind as first argument"}}},
        {"too many arguments",
         true,
         {"ticks", "a", "b"},
         {{"code", -32602}, {"message", "too many arguments, want at most 1"}}},
        {"handler refuses", true, {"ticks", "bad"}, {{"code", -32602}, {"message", "bad ticks"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // The constructor argument says whether this connection can carry notifications.
        auto conn = std::make_shared<FakeConn>(c.canNotify);
        json req = {
            {"jsonrpc", "2.0"}, {"id", 1}, {"method", "test_subscribe"}, {"params", c.params}};
        auto replies = f.exchange(*conn, req.dump());
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0]["error"], c.error);
        // After a refusal, nothing is left in the subscription table.
        EXPECT_EQ(f.server->subscriptionCount(), 0u);
    }
    // A namespace without subscription kinds has no subscribe method.
    Fixture f;
    auto conn = std::make_shared<FakeConn>();
    // rpc has no subscription kinds, so the server creates no rpc_subscribe method at all.
    auto replies =
        f.exchange(*conn, R"({"jsonrpc":"2.0","id":1,"method":"rpc_subscribe","params":["x"]})");
    EXPECT_EQ(replies[0],
              errorReply(1, -32601, "The method rpc_subscribe does not exist/is not available"));
}

TEST(ServerSubscriptions, ClosingAConnectionEndsOnlyItsSubscriptions) {
    SubFixture f;
    auto a = std::make_shared<FakeConn>();
    auto b = std::make_shared<FakeConn>();
    // Two subscriptions on a and one on b; only a is closed below.
    f.subscribe(*a);
    f.subscribe(*a);
    std::string idB = f.subscribe(*b);
    EXPECT_EQ(f.server->subscriptionCount(), 3u);
    f.server->connectionClosed(*a);
    EXPECT_EQ(f.server->subscriptionCount(), 1u);
    // Closing a ends both of its producers (closed counts 2) while b's subscription keeps
    // receiving (publish counts 1).
    EXPECT_EQ(f.hub->closed, 2);
    EXPECT_EQ(f.hub->publish(1), 1);
    EXPECT_TRUE(a->take().empty());
    EXPECT_EQ(b->take().size(), 1u);
    // A connection object that is gone: its subscriptions drop the events.
    b.reset();
    EXPECT_EQ(f.hub->publish(2), 0);
}

TEST(ServerShutdown, RequestsAreRefusedAndSubscriptionsEnd) {
    SubFixture f;
    auto conn = std::make_shared<FakeConn>();
    std::string id = f.subscribe(*conn);
    // stop() ends the open subscription on its own, before any connection is closed.
    f.server->stop();
    EXPECT_TRUE(f.server->stopping());
    EXPECT_EQ(f.hub->closed, 1);
    EXPECT_EQ(conn->ended(), std::vector<std::string>{id});
    EXPECT_EQ(f.server->subscriptionCount(), 0u);
    // A batch after stop() is still answered as a batch, with each call, subscribe included,
    // getting "server is shutting down"; so no new subscription appears.
    auto replies = f.exchange(*conn, R"([{"jsonrpc":"2.0","id":1,"method":"test_nothing"},
                                         {"jsonrpc":"2.0","id":2,"method":"test_subscribe","params":["ticks"]}])");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], json::array({errorReply(1, -32000, "server is shutting down"),
                                       errorReply(2, -32000, "server is shutting down")}));
    EXPECT_EQ(f.server->subscriptionCount(), 0u);
    f.server->connectionClosed(*conn);  // ids of ended subscriptions are skipped
}

// Four connections each hold one subscription while a publisher thread publishes without pause.
// Four other threads each make 500 calls and then close one subscribed connection. Mismatches are
// counted in an atomic and checked once, after every thread has been joined.
TEST(ServerConcurrency, CallsAndEventsFromManyThreads) {
    Fixture f;
    constexpr int kThreads = 4, kCalls = 500;
    std::vector<std::shared_ptr<FakeConn>> conns;
    for (int t = 0; t < kThreads; ++t) {
        conns.push_back(std::make_shared<FakeConn>());
        f.server->handle(R"({"jsonrpc":"2.0","id":0,"method":"test_subscribe","params":["ticks"]})",
                         *conns.back());
        // Drops the subscribe answer, so that later messages on this connection are events only.
        conns.back()->take();
    }
    std::atomic<bool> done{false};
    std::thread publisher([&] {
        int n = 0;
        while (!done) f.hub->publish(n++);
    });
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // A separate connection per thread that cannot carry notifications, so its take()
            // holds just the call's answer.
            FakeConn own(false);
            for (int i = 0; i < kCalls; ++i) {
                json req = {
                    {"jsonrpc", "2.0"}, {"id", i}, {"method", "test_add"}, {"params", {t, i}}};
                f.server->handle(req.dump(), own);
                auto sent = own.take();
                if (sent.size() != 1 || json::parse(sent[0]) != resultReply(i, t + i)) ++wrong;
            }
            // Thread t closes connection t while events are still being published to it.
            f.server->connectionClosed(*conns[t]);
        });
    for (auto& t : threads) t.join();
    done = true;
    publisher.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(f.server->subscriptionCount(), 0u);
    EXPECT_EQ(f.hub->closed, kThreads);
    // Events of each connection are in publishing order.
    for (auto& c : conns) {
        int last = -1;
        // The publisher sends 0, 1, 2, ...; each connection's values must strictly rise, so no
        // event may be reordered or duplicated.
        for (const auto& m : c->take()) {
            int n = json::parse(m)["params"]["result"];
            EXPECT_GT(n, last);
            last = n;
        }
    }
}

// Worked limits: an answer echoing 150 'x' is roughly 190 bytes. After the first big call the
// batch answer is still under 200 bytes; after the second it is past it, so call 3 is not run and
// gets -32003.
TEST(ServerLimits, BatchItemsAndAnswerSize) {
    ServerLimits limits;
    limits.batchItems = 3;
    limits.batchResponseBytes = 200;
    auto server = std::make_shared<Server>(limits);
    // Registers the test service directly, because the Fixture's server is built with default
    // limits.
    ASSERT_TRUE(server->registerApi(ApiEntry{"test", "1.0", testing::testService(nullptr), true}));
    auto call = [](int id, std::string_view word) {
        return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "test_echo"}, {"params", {word}}};
    };
    const std::string big(150, 'x');
    struct {
        const char* name;
        json batch;
        json reply;
    } cases[] = {
        {"at the item limit", json::array({call(1, "a"), call(2, "b"), call(3, "c")}),
         json::array({resultReply(1, {"a"}), resultReply(2, {"b"}), resultReply(3, {"c"})})},
        {"over the item limit: refused whole",
         json::array({call(1, "a"), call(2, "b"), call(3, "c"), call(4, "d")}),
         errorReply(nullptr, -32600, "batch too large")},
        {"answer past its size: the rest is not run",
         json::array({call(1, big), call(2, big), call(3, "c")}),
         json::array({resultReply(1, {big}), resultReply(2, {big}),
                      errorReply(3, -32003, "response too large")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeConn conn;
        server->handle(c.batch.dump(), conn);
        auto sent = conn.take();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(json::parse(sent[0]), c.reply);
    }
}

// A namespace with one slow method that waits until released (or until its caller's token is
// cancelled), one cheap method, and one bounded method that answers at once when its argument is
// 0 and otherwise waits like the slow one.
struct WorkerFixture {
    // Every waiting handler polls this shared future; setting the promise lets all of them return.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // One worker thread, so a second message for the pool waits behind the first.
    std::shared_ptr<WorkerPool> workers = std::make_shared<WorkerPool>(1);
    std::shared_ptr<Server> server;
    std::atomic<int> entered{0};  // w_wait calls that have begun

    explicit WorkerFixture(ServerLimits limits = {}) : server(std::make_shared<Server>(limits)) {
        auto s = std::make_shared<Service>();
        auto wait = [this]() -> RpcResult<json> {
            ++entered;
            // The token comes from the thread running the handler and may be null, so the loop
            // checks it before reading cancelled().
            const CancelToken* token = currentCancelToken();
            while (released.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
                if (token && token->cancelled()) return brivane::Error("given up");
            return "released";
        };
        s->method("wait", Arity::exactly(0), [wait](const Params&) { return wait(); });
        s->method("work", Arity::exactly(1), [wait](const Params& p) -> RpcResult<json> {
            // Argument 0 returns at once; any other value blocks like w_wait.
            if (p[0] == 0) return "quick";
            return wait();
        });
        s->method("ping", Arity::exactly(0),
                  [](const Params&) -> RpcResult<json> { return "pong"; });
        // Marks w_wait as slow and w_work as bounded; w_ping keeps the cheap default.
        s->slow({"wait"});
        s->bounded({"work"});
        EXPECT_TRUE(server->registerApi(ApiEntry{"w", "1.0", s, true}));
        server->setWorkers(workers);
    }
    // Runs before the members are destroyed. Releasing lets handlers still waiting return, so that
    // the server's destructor, which waits for messages on the pool, can finish. set_value throws
    // when a test has already released, and that is ignored.
    ~WorkerFixture() {
        try {
            release.set_value();
        } catch (const std::future_error&) {
        }
    }

    // Hands a message over; the future is ready once the server says it is done.
    std::pair<bool, std::future<void>> send(const std::shared_ptr<FakeConn>& conn,
                                            std::string_view message) {
        // Shared, because the callback is copied into the server and may outlive this call.
        auto done = std::make_shared<std::promise<void>>();
        auto f = done->get_future();
        bool inline_ = server->handleAsync(message, conn, [done] { done->set_value(); });
        // The promise is set here only for an answer given inline. Setting it twice would throw,
        // so `done` is expected to fire only for messages that went to the pool.
        if (inline_) done->set_value();
        return {inline_, std::move(f)};
    }
};

TEST(ServerWorkers, CheapCallsAreAnsweredWhileTheWorkersAreBusy) {
    WorkerFixture f;
    auto slowConn = std::make_shared<FakeConn>();
    // w_wait is slow, so handleAsync hands it to the pool and returns false.
    auto [slowInline, slowDone] = f.send(slowConn, R"({"jsonrpc":"2.0","id":1,"method":"w_wait"})");
    EXPECT_FALSE(slowInline);
    // A batch with one slow call goes to the (busy) pool whole, behind the first.
    auto [batchInline, batchDone] = f.send(slowConn, R"([{"jsonrpc":"2.0","id":2,"method":"w_ping"},
                             {"jsonrpc":"2.0","id":3,"method":"w_wait"}])");
    EXPECT_FALSE(batchInline);

    auto cheapConn = std::make_shared<FakeConn>();
    for (int i = 0; i < 3; ++i) {
        // Cheap calls are still answered on this thread while both pool messages wait.
        auto [cheapInline, cheapDone] =
            f.send(cheapConn, R"({"jsonrpc":"2.0","id":9,"method":"w_ping"})");
        EXPECT_TRUE(cheapInline);
        auto sent = cheapConn->take();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(json::parse(sent[0]), resultReply(9, "pong"));
    }
    // Both handed-over messages are reported busy.
    EXPECT_EQ(f.workers->busy(), 2u);
    EXPECT_TRUE(slowConn->take().empty());

    f.release.set_value();
    ASSERT_EQ(slowDone.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(batchDone.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto sent = slowConn->take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(json::parse(sent[0]), resultReply(1, "released"));
    // The batch's ping, held back with its batch, is answered only now, as part of one array.
    EXPECT_EQ(json::parse(sent[1]),
              json::array({resultReply(2, "pong"), resultReply(3, "released")}));
}

TEST(ServerWorkers, WorkOfAClosedConnectionIsGivenUp) {
    WorkerFixture f;
    auto running = std::make_shared<FakeConn>();
    auto queued = std::make_shared<FakeConn>();
    auto [inline1, runningDone] = f.send(running, R"({"jsonrpc":"2.0","id":1,"method":"w_wait"})");
    auto [inline2, queuedDone] = f.send(queued, R"({"jsonrpc":"2.0","id":2,"method":"w_wait"})");
    ASSERT_FALSE(inline1);
    ASSERT_FALSE(inline2);
    while (f.entered == 0) std::this_thread::yield();
    // Both clients go away: the running call sees its token cancelled and stops; the queued one
    // never starts. Neither is released by the test.
    f.server->connectionClosed(*queued);
    f.server->connectionClosed(*running);
    ASSERT_EQ(runningDone.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // `done` fires for both messages, even the one that never ran.
    ASSERT_EQ(queuedDone.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto sent = running->take();
    ASSERT_EQ(sent.size(), 1u);
    // The running handler saw its token cancelled and returned its error, which the fake
    // connection still records.
    EXPECT_EQ(json::parse(sent[0])["error"]["message"], "given up");
    EXPECT_TRUE(queued->take().empty());
}

TEST(ServerWorkers, BoundedCallsRunHereUntilTheirBudgetIsSpent) {
    // A budget no quick call runs past, however loaded the machine; and a short one.
    ServerLimits ample, brief, noBudget;
    // Ten minutes is more than any quick call needs; one millisecond is far shorter than waiting
    // for the release below; zero skips the inline attempt.
    ample.inlineBudget = std::chrono::minutes(10);
    brief.inlineBudget = std::chrono::milliseconds(1);
    noBudget.inlineBudget = std::chrono::microseconds(0);
    struct Case {
        const char* name;
        ServerLimits limits;
        std::string message;
        bool answeredHere;
        json reply;
    } cases[] = {
        {"a quick call is answered here", ample,
         R"({"jsonrpc":"2.0","id":1,"method":"w_work","params":[0]})", true,
         resultReply(1, "quick")},
        // The attempt here is cut short at the budget and dropped; the pool's run answers.
        {"a long call moves to the pool", brief,
         R"({"jsonrpc":"2.0","id":2,"method":"w_work","params":[1]})", false,
         resultReply(2, "released")},
        {"without a budget every call goes to the pool", noBudget,
         R"({"jsonrpc":"2.0","id":3,"method":"w_work","params":[0]})", false,
         resultReply(3, "quick")},
        {"a batch is never tried here", ample,
         R"([{"jsonrpc":"2.0","id":4,"method":"w_ping"},{"jsonrpc":"2.0","id":5,"method":"w_work","params":[0]}])",
         false, json::array({resultReply(4, "pong"), resultReply(5, "quick")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerFixture f(c.limits);
        auto conn = std::make_shared<FakeConn>();
        auto [answeredHere, done] = f.send(conn, c.message);
        EXPECT_EQ(answeredHere, c.answeredHere);
        // Released only once the message is on the pool; an inline answer never blocks. In the
        // zero-budget case the handler does not wait, and releasing it does no harm.
        if (!answeredHere) f.release.set_value();
        ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        auto sent = conn->take();
        // Exactly one message: the attempt cut short at the budget sends nothing, only the pool's
        // run answers.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(json::parse(sent[0]), c.reply);
    }
}

}  // namespace
}  // namespace ethlib::rpc
