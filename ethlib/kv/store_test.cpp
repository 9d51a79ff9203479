// Behaviour every KeyValueStore must share, run against the memory and the LevelDB store, plus
// what only the LevelDB store has (files that outlive the process, open errors).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ethlib/kv/leveldb_store.hpp"
#include "ethlib/kv/memory_store.hpp"

namespace ethlib::db {
namespace {

namespace fs = std::filesystem;

// Copies the text byte by byte, so a literal such as "a\xff" yields exactly those bytes.
Bytes b(std::string_view s) {
    return Bytes(s.begin(), s.end());
}
std::string str(BytesView v) {
    return std::string(v.begin(), v.end());
}

// A fresh directory under the system temporary directory, removed at the end of the test.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "ethlib-db-XXXXXX").string();
        // mkdtemp replaces the XXXXXX inside tmpl, so tmpl holds the created name afterwards. On
        // failure the test is marked failed, but path still gets the template.
        char* p = mkdtemp(tmpl.data());
        EXPECT_NE(p, nullptr);
        path = tmpl;
    }
    ~TempDir() {
        // Uses the error_code overload so that cleanup never throws from a destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

struct StoreFactory {
    const char* name;
    // Receives a path inside the test's directory, for stores that need one; the memory factory
    // ignores it.
    std::function<std::unique_ptr<KeyValueStore>(const fs::path&)> make;
};

// Lets gtest print a parameter by its name in failure messages.
void PrintTo(const StoreFactory& f, std::ostream* os) {
    *os << f.name;
}

class StoreTest : public ::testing::TestWithParam<StoreFactory> {
  protected:
    // Each test gets its own directory and store. The LevelDB factory returns null after recording
    // a failure when open fails.
    void SetUp() override { store = GetParam().make(dir.path / "db"); }
    // Declared before store, so store is destroyed first; the database closes before the directory
    // is removed.
    TempDir dir;
    std::unique_ptr<KeyValueStore> store;
};

// Collects (key, value) pairs as strings. The visitor returns false once limit entries are held,
// so a limit of 2 stops the visit after exactly two.
std::vector<std::pair<std::string, std::string>> scan(const KeyValueStore& s,
                                                      std::string_view prefix,
                                                      size_t limit = SIZE_MAX) {
    std::vector<std::pair<std::string, std::string>> out;
    Bytes p = b(prefix);
    auto st = s.forEachWithPrefix(p, [&](BytesView k, BytesView v) {
        out.emplace_back(str(k), str(v));
        return out.size() < limit;
    });
    EXPECT_TRUE(st.ok());
    return out;
}

TEST_P(StoreTest, PutGetHasDelete) {
    EXPECT_FALSE(*store->get(b("k")));
    EXPECT_FALSE(*store->has(b("k")));
    ASSERT_TRUE(store->put(b("k"), b("v1")).ok());
    EXPECT_EQ(**store->get(b("k")), b("v1"));
    ASSERT_TRUE(store->put(b("k"), b("value two")).ok());
    EXPECT_EQ(**store->get(b("k")), b("value two"));
    EXPECT_TRUE(*store->has(b("k")));
    ASSERT_TRUE(store->del(b("k")).ok());
    EXPECT_FALSE(*store->get(b("k")));
    EXPECT_TRUE(store->del(b("k")).ok()) << "deleting an absent key succeeds";
}

// An empty value must read back as present (an optional holding empty bytes), unlike an absent
// key. Embedded zero bytes are part of the key.
TEST_P(StoreTest, EmptyValueIsPresentAndBinaryKeysWork) {
    Bytes key = {0x00, 0xff, 0x00};
    ASSERT_TRUE(store->put(key, {}).ok());
    auto got = store->get(key);
    ASSERT_TRUE(got.ok());
    ASSERT_TRUE(got->has_value());
    EXPECT_TRUE((*got)->empty());
    EXPECT_FALSE(*store->has(Bytes{0x00, 0xff})) << "a prefix of a key is another key";
}

// Checks the read contract: the old contents of `out` are replaced on a hit and cleared on a miss.
TEST_P(StoreTest, ReadReplacesTheBufferAndClearsItWhenAbsent) {
    ASSERT_TRUE(store->put(b("a"), b("xy")).ok());
    Bytes out = b("previous contents");
    EXPECT_TRUE(*store->read(b("a"), out));
    EXPECT_EQ(out, b("xy"));
    EXPECT_FALSE(*store->read(b("missing"), out));
    EXPECT_TRUE(out.empty());
}

TEST_P(StoreTest, BatchAppliesOperationsInOrder) {
    ASSERT_TRUE(store->put(b("gone"), b("x")).ok());
    // Seven operations on four keys. The expected results follow only if they are applied in
    // order: for a and b, the same two operations give opposite outcomes.
    WriteBatch batch;
    batch.put(b("a"), b("1"));
    batch.del(b("a"));  // put then delete: absent
    batch.del(b("b"));
    batch.put(b("b"), b("2"));  // delete then put: present
    batch.put(b("c"), b("3"));
    batch.put(b("c"), b("33"));  // last put wins
    batch.del(b("gone"));
    EXPECT_EQ(batch.count(), 7u);
    ASSERT_TRUE(store->write(batch).ok());
    EXPECT_FALSE(*store->get(b("a")));
    EXPECT_EQ(**store->get(b("b")), b("2"));
    EXPECT_EQ(**store->get(b("c")), b("33"));
    EXPECT_FALSE(*store->get(b("gone")));
    // An empty batch is a valid write that does nothing.
    EXPECT_TRUE(store->write(WriteBatch{}).ok());
}

TEST_P(StoreTest, PrefixIterationIsOrderedAndBounded) {
    for (const char* k : {"b", "ab", "a", "abc", "a\xff", "ac", "", "ba"})
        ASSERT_TRUE(store->put(b(k), b(std::string("v") + k)).ok());
    using KV = std::vector<std::pair<std::string, std::string>>;
    // Order is unsigned byte order: "a\xff" sorts after "ac" because 0xff is greater than 'c', and
    // the empty key sorts before everything.
    EXPECT_EQ(
        scan(*store, "a"),
        (KV{{"a", "va"}, {"ab", "vab"}, {"abc", "vabc"}, {"ac", "vac"}, {"a\xff", "va\xff"}}));
    EXPECT_EQ(scan(*store, "ab"), (KV{{"ab", "vab"}, {"abc", "vabc"}}));
    // No stored key is as long as "abcd" and starts with it, so the scan stops at once.
    EXPECT_EQ(scan(*store, "abcd"), KV{});
    EXPECT_EQ(scan(*store, "z"), KV{});
    // The empty prefix visits all 8 keys, including the empty key.
    EXPECT_EQ(scan(*store, "").size(), 8u);
    EXPECT_EQ(scan(*store, "").front().first, "");
    EXPECT_EQ(scan(*store, "a", 2), (KV{{"a", "va"}, {"ab", "vab"}})) << "the visitor stops it";
}

// A reader must never see part of a batch: every batch rewrites all keys with one generation
// number, and each scan must find them all equal.
TEST_P(StoreTest, ReadersSeeWholeBatches) {
    // Every key is "k" plus a four-digit number (k1000 to k1063), so one prefix scan covers all 64
    // of them.
    constexpr int kKeys = 64, kGenerations = 200;
    auto fill = [&](int gen) {
        WriteBatch batch;
        for (int i = 0; i < kKeys; ++i)
            batch.put(b("k" + std::to_string(1000 + i)), b(std::to_string(gen)));
        return store->write(batch);
    };
    // Generation 0 is written before the reader starts, so every scan should find all 64 keys;
    // finding fewer counts as torn.
    ASSERT_TRUE(fill(0).ok());
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, scans{0};
    std::thread reader([&] {
        while (!done.load()) {
            auto kv = scan(*store, "k");
            if (kv.size() != kKeys) ++torn;
            for (const auto& [k, v] : kv)
                if (v != kv.front().second) {
                    ++torn;
                    break;
                }
            ++scans;
        }
    });
    for (int g = 1; g <= kGenerations; ++g) ASSERT_TRUE(fill(g).ok());
    while (scans.load() < 5) std::this_thread::yield();
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    // After generations 1 to 200 are applied in order, every key holds "200".
    EXPECT_EQ(**store->get(b("k1000")), b(std::to_string(kGenerations)));
}

// The last lambda names each instance after its factory, for example
// Stores/StoreTest.PutGetHasDelete/Memory.
INSTANTIATE_TEST_SUITE_P(
    Stores, StoreTest,
    ::testing::Values(StoreFactory{"Memory",
                                   [](const fs::path&) -> std::unique_ptr<KeyValueStore> {
                                       return std::make_unique<MemoryStore>();
                                   }},
                      StoreFactory{"LevelDb",
                                   [](const fs::path& p) -> std::unique_ptr<KeyValueStore> {
                                       auto s = LevelDbStore::open(p.string());
                                       EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().text());
                                       return s.ok() ? std::unique_ptr<KeyValueStore>(std::move(*s))
                                                     : nullptr;
                                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// Written under each set of write options, compacted into table files, and read back by a store
// opened later (with the default options: tables of either compression read alike).
TEST(LevelDbStoreTest, DataOutlivesTheStore) {
    struct Case {
        const char* name;
        LevelDbOptions options;
        // Only the "no compression" case expects the table files to reach 4 KiB.
        bool compressed;  // the table files hold the 4 KiB run compressed
    };
    const Case cases[] = {
        {"defaults", {}, true},
        {"no compression", {.compression = false}, false},
        {"sync writes", {.syncWrites = true}, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::string path = (dir.path / "db").string();
        // 4096 identical bytes. With Snappy the tables total less than 4096 bytes, while
        // uncompressed this value alone fills that much.
        const Bytes compressible(4096, 0x11);
        {
            // Scoped so the store closes and releases its directory lock before the files are
            // measured and the directory is reopened.
            auto s = LevelDbStore::open(path, c.options);
            ASSERT_TRUE(s.ok()) << c.name;
            WriteBatch batch;
            batch.put(b("h1"), b("header"));
            batch.put(b("LastBlock"), Bytes(32, 0xab));
            batch.put(b("big"), compressible);
            ASSERT_TRUE((*s)->write(batch).ok()) << c.name;
            ASSERT_TRUE((*s)->put(b("single"), b("put")).ok()) << c.name;
            (*s)->compact();
        }
        uintmax_t tableBytes = 0;
        // Counts only .ldb table files, so the log and manifest are left out of the size.
        for (const auto& f : fs::directory_iterator(path))
            if (f.path().extension() == ".ldb") tableBytes += f.file_size();
        EXPECT_EQ(tableBytes < compressible.size(), c.compressed) << c.name << ": " << tableBytes;
        // With createIfMissing false, this open succeeds only because the first store's files are
        // still there.
        auto s = LevelDbStore::open(path, LevelDbOptions{.createIfMissing = false});
        ASSERT_TRUE(s.ok()) << c.name;
        EXPECT_EQ(**(*s)->get(b("h1")), b("header")) << c.name;
        EXPECT_EQ(**(*s)->get(b("LastBlock")), Bytes(32, 0xab)) << c.name;
        EXPECT_EQ(**(*s)->get(b("big")), compressible) << c.name;
        EXPECT_EQ(**(*s)->get(b("single")), b("put")) << c.name;
    }
}

TEST(LevelDbStoreTest, OpenFailuresAreErrors) {
    TempDir dir;
    // Opening an absent directory without createIfMissing must fail with the "leveldb open"
    // prefix.
    auto missing = LevelDbStore::open((dir.path / "absent").string(),
                                      LevelDbOptions{.createIfMissing = false});
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().text().find("leveldb open"), std::string::npos)
        << missing.error().text();

    fs::path file = dir.path / "plain-file";
    // A regular file sits where the database directory should be.
    std::ofstream(file) << "not a database";
    auto onFile = LevelDbStore::open(file.string());
    EXPECT_FALSE(onFile.ok());

    auto first = LevelDbStore::open((dir.path / "db").string());
    ASSERT_TRUE(first.ok());
    // The first store still holds LevelDB's lock on the directory, so a second open of the same
    // path fails.
    auto second = LevelDbStore::open((dir.path / "db").string());
    EXPECT_FALSE(second.ok()) << "the directory is locked by the first store";
}

TEST(WriteBatchTest, EntriesAppendAndClear) {
    WriteBatch a, c;
    a.put(b("k1"), b("v1"));
    a.del(b("k2"));
    // byteSize counts key and value bytes only: k1 plus v1 is 4 bytes, k2 is 2 more, 6 in all.
    EXPECT_EQ(a.byteSize(), 6u);
    c.put(b("k0"), b("v0"));
    c.append(a);
    // Appending a batch to itself doubles it: 3 entries become 6, in order.
    c.append(c);
    ASSERT_EQ(c.count(), 6u);
    std::vector<std::string> seen;
    c.forEach([&](const WriteBatch::Entry& e) {
        seen.push_back((e.op == WriteBatch::Op::Put ? "put " : "del ") + str(e.key) + "=" +
                       str(e.value));
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"put k0=v0", "put k1=v1", "del k2=", "put k0=v0",
                                              "put k1=v1", "del k2="}));
    c.clear();
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(c.byteSize(), 0u);
}

}  // namespace
}  // namespace ethlib::db
