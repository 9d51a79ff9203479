/*
 * Tests Client against testing::testServer fed by an EventHub. They check values and error mapping
 * for plain calls, event order and every way a subscription ends, and the queue-overflow cutoff.
 */
#include "ethlib/rpc/client.hpp"

#include <gtest/gtest.h>

#include "ethlib/rpc/test_services.hpp"

namespace ethlib::rpc {
namespace {

using namespace std::chrono_literals;

TEST(InProcessClient, CallsAnswerValuesAndErrorTexts) {
    auto hub = std::make_shared<testing::EventHub>();
    auto server = testing::testServer(hub);
    Client client(server);
    auto r = client.call("test_greet", {"ann"});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "hello ann!");
    // Null params reach the server as an empty array.
    auto none = client.call("test_nothing", nullptr);  // null params: none
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->is_null());

    struct {
        const char* method;
        json params;
        int code;
        const char* text;
    } errors[] = {
        {"eth_getWork", json::array(), -32601,
         "The method eth_getWork does not exist/is not available"},
        {"test_add", {1}, -32602, "missing value for required argument 1"},
        {"test_add", json::array({json{{"a", 1}}, 2}), -32602,
         "invalid argument 0: type must be number, but is object"},
        {"test_add", json::object(), -32602, "params must be an array"},
        {"test_fail", json::array(), -32000, "boom"},
    };
    // The same failing call is checked twice: call() must give the message text, and callRpc()
    // must keep the numeric code.
    for (const auto& e : errors) {
        SCOPED_TRACE(e.method);
        auto plain = client.call(e.method, e.params);
        ASSERT_FALSE(plain);
        EXPECT_EQ(plain.error().text(), e.text);
        auto full = client.callRpc(e.method, e.params);
        ASSERT_FALSE(full);
        EXPECT_EQ(full.error().code, e.code);
    }
}

TEST(InProcessClient, Subscriptions) {
    auto hub = std::make_shared<testing::EventHub>();
    auto server = testing::testServer(hub);
    auto client = std::make_unique<Client>(server);

    auto sub = client->subscribe("test", {"ticks", "early"});
    ASSERT_TRUE(sub);
    auto s = *sub;
    EXPECT_EQ(s->next(1s), json("early"));  // pushed while subscribing, not lost
    hub->publish(1);
    hub->publish(2);
    EXPECT_EQ(s->next(1s), json(1));
    EXPECT_EQ(s->next(1s), json(2));
    EXPECT_EQ(s->next(10ms), std::nullopt);
    ASSERT_TRUE(s->unsubscribe());
    EXPECT_TRUE(s->ended());
    EXPECT_EQ(s->endReason(), "");
    // The hub counts one server-side close for the unsubscribed ticks stream.
    EXPECT_EQ(hub->closed, 1);
    EXPECT_FALSE(s->unsubscribe());  // already gone on the server

    auto refused = client->subscribe("test", {"nope"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, -32601);

    // The server stopping ends a subscription; a destroyed client ends its own.
    auto a = *client->subscribe("test", {"ticks"});
    // The temporary Client is destroyed at the end of this statement, so b is ended at once and
    // only a stays on the server.
    auto b = *Client(server).subscribe("test", {"ticks"});
    EXPECT_TRUE(b->ended());
    EXPECT_EQ(server->subscriptionCount(), 1u);
    server->stop();
    EXPECT_TRUE(a->ended());
    // This text comes from Conn::subscriptionEnded, which stop() triggers.
    EXPECT_EQ(a->endReason(), "subscription ended by the server");
    EXPECT_EQ(a->next(10ms), std::nullopt);
    client.reset();
    EXPECT_TRUE(a->ended());
}

TEST(InProcessClient, SlowSubscriberLosesItsSubscription) {
    auto hub = std::make_shared<testing::EventHub>();
    auto server = testing::testServer(hub);
    Client client(server, 3);
    auto s = *client.subscribe("test", {"ticks"});
    // With a queue limit of 3, events 0 to 2 are queued, event 3 ends the subscription and event 4
    // is dropped.
    for (int i = 0; i < 5; ++i) hub->publish(i);
    EXPECT_TRUE(s->ended());
    EXPECT_EQ(s->endReason(), "subscription queue overflow");
    // What was queued can still be read.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s->next(10ms), json(i));
    EXPECT_EQ(s->next(10ms), std::nullopt);
}

}  // namespace
}  // namespace ethlib::rpc
