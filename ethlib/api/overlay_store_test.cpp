// The overlay store: reads fall through, writes and deletes stay on top, the base is untouched.

#include "ethlib/api/overlay_store.hpp"

#include <gtest/gtest.h>

#include "ethlib/kv/memory_store.hpp"

namespace ethlib::api {
namespace {

Bytes b(std::string_view s) {
    return toBytes(s);
}

// Collects every pair a prefix walk visits, in visiting order, as strings, and fails the test if
// the walk reports an error.
std::vector<std::pair<std::string, std::string>> all(const db::KeyValueStore& kv,
                                                     std::string_view prefix = "") {
    std::vector<std::pair<std::string, std::string>> out;
    auto st = kv.forEachWithPrefix(b(prefix), [&](BytesView k, BytesView v) {
        out.emplace_back(std::string(k.begin(), k.end()), std::string(v.begin(), v.end()));
        return true;
    });
    EXPECT_TRUE(st);
    return out;
}

// The base holds a1,a3,a5,b1; the overlay adds a2, overrides a3 and deletes a5, and through one
// batch adds a6 and deletes b1, so the merge meets every kind of entry.
TEST(OverlayStore, ReadsThroughAndKeepsWritesOnTop) {
    auto base = std::make_shared<db::MemoryStore>();
    for (const char* k : {"a1", "a3", "a5", "b1"})
        ASSERT_TRUE(base->put(b(k), b(std::string("base-") + k)));
    OverlayStore o(base);

    ASSERT_TRUE(o.put(b("a2"), b("top-a2")));
    ASSERT_TRUE(o.put(b("a3"), b("top-a3")));
    ASSERT_TRUE(o.del(b("a5")));
    db::WriteBatch batch;
    batch.put(b("a6"), b("top-a6"));
    batch.del(b("b1"));
    ASSERT_TRUE(o.write(batch));

    // a1 falls through to the base, a3 comes from the overlay, and the tombstones of a5 and b1
    // read as absent.
    EXPECT_EQ(**o.get(b("a1")), b("base-a1"));
    EXPECT_EQ(**o.get(b("a3")), b("top-a3"));
    EXPECT_FALSE(*o.get(b("a5")));
    EXPECT_FALSE(*o.has(b("b1")));
    EXPECT_TRUE(*o.has(b("a6")));

    using V = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(all(o, "a"),
              (V{{"a1", "base-a1"}, {"a2", "top-a2"}, {"a3", "top-a3"}, {"a6", "top-a6"}}));
    // Without a prefix the walk also reaches b1, which the batch deleted, so the answer equals the
    // "a" walk.
    EXPECT_EQ(all(o), (V{{"a1", "base-a1"}, {"a2", "top-a2"}, {"a3", "top-a3"}, {"a6", "top-a6"}}));
    // Stopping early stops.
    int seen = 0;
    // The visitor returns true on its first call and false on its second, so the walk must end
    // after two calls while still returning success.
    ASSERT_TRUE(o.forEachWithPrefix({}, [&](BytesView, BytesView) { return ++seen < 2; }));
    EXPECT_EQ(seen, 2);

    // The base saw none of it.
    EXPECT_EQ(all(*base),
              (V{{"a1", "base-a1"}, {"a3", "base-a3"}, {"a5", "base-a5"}, {"b1", "base-b1"}}));
}

}  // namespace
}  // namespace ethlib::api
