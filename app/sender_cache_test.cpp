#include "app/sender_cache.hpp"

#include <gtest/gtest.h>

namespace brivane::app {
namespace {

ethlib::Hash h(uint8_t n) {
    ethlib::Hash x;
    x[0] = n;
    return x;
}
ethlib::Address a(uint8_t n) {
    ethlib::Address x;
    x[19] = n;
    return x;
}

TEST(SenderCache, KeepsTheNewestUpToItsCapacityAndHandsEachOutOnce) {
    SenderCache c(2);
    c.put(h(1), a(1));
    c.put(h(2), a(2));
    c.put(h(3), a(3));  // evicts 1
    EXPECT_EQ(c.size(), 2u);
    EXPECT_FALSE(c.take(h(1)));
    EXPECT_EQ(c.take(h(2)), a(2));
    EXPECT_FALSE(c.take(h(2)));
    // Many puts and takes keep it bounded.
    for (int i = 0; i < 1000; ++i) {
        c.put(h(static_cast<uint8_t>(i)), a(1));
        if (i % 3) c.take(h(static_cast<uint8_t>(i)));
    }
    EXPECT_LE(c.size(), 2u);
}

}  // namespace
}  // namespace brivane::app
