// Trie behaviour beyond the public fixtures: canonical shape under removal, copies that do not
// see each other's changes, stored form (embedded nodes, root always stored), reloading from a
// store, errors from missing or corrupt nodes, ordered walks, and concurrent use of copies.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "ethlib/base/hex.hpp"
#include "ethlib/base/keccak.hpp"
#include "ethlib/kv/leveldb_store.hpp"
#include "ethlib/kv/memory_store.hpp"
#include "ethlib/trie/trie.hpp"

namespace ethlib::trie {
namespace {

using Content = std::map<Bytes, Bytes>;

Bytes b(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

Bytes randomBytes(std::mt19937_64& rng, size_t n) {
    Bytes out(n);
    for (auto& x : out) x = static_cast<uint8_t>(rng());
    return out;
}

// Keys of 1..4 bytes over a 3-letter alphabet: many shared prefixes, keys that are prefixes of
// others (values in branches), embedded nodes.
Bytes shortKey(std::mt19937_64& rng) {
    Bytes k(1 + rng() % 4);
    for (auto& x : k) x = static_cast<uint8_t>("abz"[rng() % 3]);
    return k;
}

Trie build(const Content& c, NodeStore* store = nullptr) {
    Trie t(store);
    for (const auto& [k, v] : c) EXPECT_TRUE(t.update(k, v).ok());
    return t;
}

void expectContent(const Trie& t, const Content& c) {
    for (const auto& [k, v] : c) {
        auto got = t.get(k);
        ASSERT_TRUE(got.ok()) << got.error().text();
        ASSERT_TRUE(got->has_value()) << "lost key " << toHex(k);
        EXPECT_EQ(**got, v);
    }
    Content walked;
    ASSERT_TRUE(t.forEach([&](BytesView k, BytesView v) {
                     walked.emplace(Bytes(k.begin(), k.end()), Bytes(v.begin(), v.end()));
                     return true;
                 }).ok());
    EXPECT_EQ(walked, c);
}

TEST(TrieTest, EmptyTrie) {
    Trie t;
    EXPECT_EQ(t.rootHash(), kEmptyRoot);
    EXPECT_EQ(kEmptyRoot, keccak256(Bytes{0x80}));
    EXPECT_FALSE(*t.get(b("x")));
    ASSERT_TRUE(t.remove(b("x")).ok());
    ASSERT_TRUE(t.update(b("x"), {}).ok()) << "an empty value removes";
    EXPECT_TRUE(t.empty());
    db::WriteBatch batch;
    EXPECT_EQ(*t.commit(batch), kEmptyRoot);
    EXPECT_TRUE(batch.empty());
}

// Random updates and removals against a map; after each round the root must equal that of a
// trie freshly built from the map (the shape is canonical whatever the history), and snapshots
// (copies) taken along the way must keep their own content and root.
TEST(TrieTest, RootDependsOnlyOnContentAndCopiesAreIndependent) {
    for (bool shortKeys : {true, false}) {
        std::mt19937_64 rng(shortKeys ? 7 : 11);
        Trie t;
        Content c;
        std::vector<std::pair<Trie, Content>> snapshots;
        for (int round = 0; round < 40; ++round) {
            for (int i = 0; i < 60; ++i) {
                Bytes key = shortKeys ? shortKey(rng) : randomBytes(rng, 32);
                if (!shortKeys && !c.empty() && rng() % 2)
                    key = std::next(c.begin(), rng() % c.size())->first;
                if (rng() % 3 == 0) {
                    ASSERT_TRUE(t.remove(key).ok());
                    c.erase(key);
                } else {
                    Bytes v = randomBytes(rng, 1 + rng() % (shortKeys ? 3 : 60));
                    ASSERT_TRUE(t.update(key, v).ok());
                    c[key] = v;
                }
            }
            ASSERT_EQ(t.rootHash(), build(c).rootHash()) << "round " << round;
            if (round % 5 == 0) snapshots.emplace_back(t, c);
        }
        expectContent(t, c);
        for (auto& [snap, content] : snapshots) {
            EXPECT_EQ(snap.rootHash(), build(content).rootHash());
            expectContent(snap, content);
        }
        // Removing everything returns to the empty root.
        for (const auto& [k, v] : c) ASSERT_TRUE(t.remove(k).ok());
        EXPECT_TRUE(t.empty());
        EXPECT_EQ(t.rootHash(), kEmptyRoot);
    }
}

TEST(TrieTest, RemovalCollapsesToTheRootOfNeverInserted) {
    // Each case: the base content, and a key that, added then removed, must leave the base root.
    struct Case {
        const char* name;
        std::vector<std::string> base;
        std::string extra;
    };
    const Case cases[] = {
        {"leaf split into a branch", {"dog"}, "doe"},
        {"value in a branch", {"do", "dog"}, "d"},
        {"branch value removed", {"dog", "doge"}, "do"},
        {"extension split", {"horse", "house"}, "hat"},
        {"extension shortened and regrown", {"aaaa1", "aaaa2"}, "aab"},
        {"key that is a prefix of all", {"abc", "abd", "abe"}, "ab"},
        {"sole key", {}, "x"},
    };
    for (const auto& tc : cases) {
        Content base;
        for (const auto& k : tc.base) base[b(k)] = b("value-of-" + k);
        Trie t = build(base);
        Hash before = t.rootHash();
        ASSERT_TRUE(t.update(b(tc.extra), b("temporary")).ok());
        EXPECT_NE(t.rootHash(), before) << tc.name;
        ASSERT_TRUE(t.remove(b(tc.extra)).ok());
        EXPECT_EQ(t.rootHash(), before) << tc.name;
        expectContent(t, base);
    }
}

TEST(TrieTest, UpdatesOfACopyDoNotReachTheOriginal) {
    Trie a;
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(a.update(b("key" + std::to_string(i)), b("v")).ok());
    Hash rootA = a.rootHash();
    Trie c = a;
    ASSERT_TRUE(c.update(b("key7"), b("changed")).ok());
    ASSERT_TRUE(c.remove(b("key8")).ok());
    EXPECT_EQ(a.rootHash(), rootA);
    EXPECT_EQ(**a.get(b("key7")), b("v"));
    EXPECT_TRUE(a.get(b("key8"))->has_value());
    // And the other way round, now that both share nodes.
    ASSERT_TRUE(a.update(b("key9"), b("other")).ok());
    EXPECT_EQ(**c.get(b("key9")), b("v"));
    EXPECT_EQ(**c.get(b("key7")), b("changed"));
}

// What commit writes: every node of 32 bytes or more under its hash, embedded nodes nowhere,
// the root always, and nothing a second time.
TEST(TrieTest, CommitWritesHashedNodesAndTheRoot) {
    // A trie small enough to be one embedded-size node: only the root is written.
    Trie tiny;
    ASSERT_TRUE(tiny.update(b("a"), b("b")).ok());
    db::WriteBatch batch;
    Hash root = *tiny.commit(batch);
    ASSERT_EQ(batch.count(), 1u);
    EXPECT_LT(batch[0].value.size(), 32u);
    EXPECT_EQ(Hash::fromView(batch[0].key), root);
    EXPECT_EQ(keccak256(batch[0].value), root);

    // Short keys and values make embedded children under hashed parents.
    std::mt19937_64 rng(3);
    Content c;
    for (int i = 0; i < 200; ++i) c[shortKey(rng)] = randomBytes(rng, 1 + rng() % 40);
    Trie t = build(c);
    batch.clear();
    root = *t.commit(batch);
    EXPECT_EQ(root, t.rootHash());
    size_t small = 0;
    batch.forEach([&](const db::WriteBatch::Entry& e) {
        EXPECT_EQ(Hash::fromView(e.key), keccak256(e.value));
        if (e.value.size() < 32) ++small;
    });
    EXPECT_EQ(small, 0u) << "embedded nodes are not stored";
    EXPECT_GT(batch.count(), 10u);

    db::WriteBatch again;
    EXPECT_EQ(*t.commit(again), root);
    EXPECT_TRUE(again.empty()) << "nothing new to write";
    ASSERT_TRUE(t.update(b("zzzz"), b("new")).ok());
    ASSERT_TRUE(t.commit(again).ok());
    EXPECT_GT(again.count(), 0u);
    EXPECT_LT(again.count(), 8u) << "only the changed path";
}

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "ethlib-trie-XXXXXX").string();
        EXPECT_NE(mkdtemp(tmpl.data()), nullptr);
        path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// Commit to LevelDB, reopen the database, and keep working on the reloaded trie: reads, walks and
// changes (including removals whose collapse needs a node not yet loaded) must match a trie that
// never left memory.
TEST(TrieTest, ReloadFromAStoredRoot) {
    TempDir dir;
    std::mt19937_64 rng(5);
    Content c;
    for (int i = 0; i < 2000; ++i)
        c[randomBytes(rng, 1 + rng() % 33)] = randomBytes(rng, 1 + rng() % 50);
    Hash root;
    {
        auto kv = db::LevelDbStore::open(dir.path.string());
        ASSERT_TRUE(kv.ok());
        CachingNodeStore store(**kv);
        Trie t = build(c, &store);
        db::WriteBatch batch;
        root = *t.commit(batch);
        ASSERT_TRUE((*kv)->write(batch).ok());
    }
    auto kv = db::LevelDbStore::open(dir.path.string());
    ASSERT_TRUE(kv.ok());
    CachingNodeStore store(**kv, 1 << 16);  // a small cache: evictions happen
    auto opened = Trie::open(&store, root);
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    Trie t = *opened;
    EXPECT_EQ(t.rootHash(), root);
    expectContent(t, c);

    Trie lazy(&store, root);  // not loaded until used
    Trie reference = build(c);
    auto it = c.begin();
    for (int i = 0; i < 500; ++i, ++it) {
        if (i % 2) {
            ASSERT_TRUE(lazy.remove(it->first).ok());
            ASSERT_TRUE(reference.remove(it->first).ok());
        } else {
            Bytes v = randomBytes(rng, 8);
            ASSERT_TRUE(lazy.update(it->first, v).ok());
            ASSERT_TRUE(reference.update(it->first, v).ok());
        }
    }
    EXPECT_EQ(lazy.rootHash(), reference.rootHash());
    EXPECT_EQ(t.rootHash(), root) << "the first reloaded trie is untouched";
    auto stats = store.stats();
    EXPECT_GT(stats.hits, 0u);
    EXPECT_LE(stats.bytes, size_t{1} << 16);
}

// The nodes a commit wrote go into the node cache in the form a load from the store gives: the
// same encoding, hashed children known by hash only. Later changes of the committed trie (in
// place where it holds the only reference) must not reach them, and the next version reads what
// it did not change from the cache.
TEST(TrieTest, CommittedNodesAreCachedInTheirStoredForm) {
    db::MemoryStore kv;
    CachingNodeStore store(kv);
    std::mt19937_64 rng(11);
    Content first;
    for (int i = 0; i < 300; ++i) first[randomBytes(rng, 32)] = randomBytes(rng, 1 + rng() % 60);
    for (int i = 0; i < 100; ++i) first[shortKey(rng)] = randomBytes(rng, 1 + rng() % 8);
    Trie t = build(first, &store);

    auto commitAndRemember = [&](Trie& trie) {
        db::WriteBatch batch;
        std::vector<NodePtr> written;
        Hash root = *trie.commit(batch, &written);
        EXPECT_TRUE(kv.write(batch).ok());
        store.remember(written);
        size_t hashed = 0;
        batch.forEach([&](const db::WriteBatch::Entry& e) { hashed += e.value.size() >= 32; });
        EXPECT_EQ(written.size(), hashed) << "every node written under its hash";
        return std::pair(root, batch);
    };
    auto [root1, batch1] = commitAndRemember(t);

    // Each written node loads from the cache and encodes to the bytes stored.
    batch1.forEach([&](const db::WriteBatch::Entry& e) {
        auto n = store.load(Hash::fromView(e.key));
        ASSERT_TRUE(n.ok()) << n.error().text();
        NodeRef refs[16];
        auto refOfChild = [](const NodePtr& c) {
            if (!c) return NodeRef();
            EXPECT_TRUE(c->kind() == NodeKind::Hash || c->ref().len < 32)
                << "a hashed child held whole";
            return c->ref();
        };
        if ((*n)->kind() == NodeKind::Branch)
            for (unsigned i = 0; i < 16; ++i)
                refs[i] = refOfChild(static_cast<const BranchNode&>(**n).child(i));
        if ((*n)->kind() == NodeKind::Extension)
            refs[0] = refOfChild(static_cast<const ExtensionNode&>(**n).child());
        Bytes enc;
        encodeNode(**n, refs, enc);
        EXPECT_EQ(enc, Bytes(e.value.begin(), e.value.end()));
    });
    EXPECT_EQ(store.stats().misses, 0u);

    // The committed trie changes on (in place where it can), and commits a second version.
    Content second = first;
    auto it = second.begin();
    for (int i = 0; i < 120 && it != second.end(); ++i) {
        if (i % 3 == 0) {
            ASSERT_TRUE(t.remove(it->first).ok());
            it = second.erase(it);
        } else {
            it->second = randomBytes(rng, 1 + rng() % 40);
            ASSERT_TRUE(t.update(it->first, it->second).ok());
            ++it;
        }
    }
    for (int i = 0; i < 50; ++i) {
        Bytes k = randomBytes(rng, 32), v = randomBytes(rng, 5);
        second[k] = v;
        ASSERT_TRUE(t.update(k, v).ok());
    }
    Hash root2 = commitAndRemember(t).first;
    EXPECT_EQ(root2, build(second).rootHash());

    // Both versions read back through the store alone, without a read of the key-value store.
    Trie v1(&store, root1), v2(&store, root2);
    expectContent(v1, first);
    expectContent(v2, second);
    EXPECT_EQ(v1.rootHash(), root1);
    EXPECT_EQ(store.stats().misses, 0u);

    // A store without a cache keeps nothing.
    CachingNodeStore uncached(kv, 0);
    Trie u = build(first, &uncached);
    db::WriteBatch batch;
    std::vector<NodePtr> written;
    ASSERT_TRUE(u.commit(batch, &written).ok());
    EXPECT_FALSE(written.empty());
    uncached.remember(written);
    EXPECT_EQ(uncached.stats().nodes, 0u);
}

TEST(TrieTest, MissingAndCorruptNodesAreErrors) {
    db::MemoryStore kv;
    CachingNodeStore store(kv);
    Hash unknown = keccak256(b("nothing"));
    auto opened = Trie::open(&store, unknown);
    ASSERT_FALSE(opened.ok());
    EXPECT_NE(opened.error().text().find("missing trie node " + unknown.hex()), std::string::npos);
    Trie lazy(&store, unknown);
    EXPECT_FALSE(lazy.get(b("k")).ok());
    EXPECT_FALSE(lazy.update(b("k"), b("v")).ok());
    EXPECT_EQ(lazy.rootHash(), unknown) << "a failed change leaves the trie as it was";
    EXPECT_FALSE(Trie(nullptr, unknown).get(b("k")).ok()) << "no store at all";

    // Bytes that are no trie node, under a hash.
    const std::vector<Bytes> corrupt = {
        {},                              // nothing
        {0x82, 0x99, 0x99},              // a string
        {0xc3, 0x01, 0x02, 0x03},        // three items
        {0xc2, 0x4f, 0x01},              // bad path flag
        {0xc2, 0x11, 0x80},              // extension without child
        {0xc3, 0x00, 0x81, 0x05},        // extension to a string that is no reference
        {0xc4, 0x00, 0xc2, 0x20, 0x01},  // extension whose child is a leaf
        {0xc5, 0x82, 0x20, 0x01},        // list longer than its bytes
    };
    for (const auto& bytes : corrupt) {
        Hash h = keccak256(bytes);
        ASSERT_TRUE(kv.put(h.view(), bytes).ok());
        auto r = Trie::open(&store, h);
        EXPECT_FALSE(r.ok()) << toHex(bytes);
    }
}

// A change that needs a node the store lost fails without touching the trie, also when the
// nodes above it were changed in memory before.
TEST(TrieTest, FailedChangeLeavesTheTrieIntact) {
    db::MemoryStore kv;
    CachingNodeStore store(kv, 0);
    std::mt19937_64 rng(9);
    Content c;
    for (int i = 0; i < 300; ++i) c[randomBytes(rng, 32)] = randomBytes(rng, 40);
    Trie t = build(c, &store);
    db::WriteBatch batch;
    Hash root = *t.commit(batch);
    ASSERT_TRUE(kv.write(batch).ok());
    Trie reloaded(&store, root);
    // Load one path and change it in memory, then lose every stored node but the root.
    const Bytes& first = c.begin()->first;
    ASSERT_TRUE(reloaded.update(first, b("changed")).ok());
    Hash changedRoot = reloaded.rootHash();
    batch.forEach([&](const db::WriteBatch::Entry& e) {
        if (Hash::fromView(e.key) != root) {
            ASSERT_TRUE(kv.del(e.key).ok());
        }
    });
    size_t failures = 0;
    for (const auto& [k, v] : c) {
        if (k == first) continue;
        failures += !reloaded.update(k, b("new")).ok();
        failures += !reloaded.remove(k).ok();
    }
    EXPECT_EQ(failures, 2 * (c.size() - 1));
    EXPECT_EQ(reloaded.rootHash(), changedRoot);
    EXPECT_EQ(**reloaded.get(first), b("changed"));
    ASSERT_TRUE(reloaded.remove(first).ok()) << "the path already in memory still works";
}

TEST(TrieTest, OrderedWalksAndNeighbours) {
    std::mt19937_64 rng(13);
    Content c;
    for (int i = 0; i < 300; ++i) c[shortKey(rng)] = b("v");
    Trie t = build(c);
    std::vector<Bytes> probes;
    for (int i = 0; i < 200; ++i) probes.push_back(shortKey(rng));
    probes.push_back({});
    for (const auto& p : probes) {
        auto lb = c.lower_bound(p);
        std::vector<Bytes> fwd, want;
        for (auto it = lb; it != c.end() && want.size() < 5; ++it) want.push_back(it->first);
        ASSERT_TRUE(t.forEach(
                         [&](BytesView k, BytesView) {
                             fwd.emplace_back(k.begin(), k.end());
                             return fwd.size() < 5;
                         },
                         p)
                        .ok());
        EXPECT_EQ(fwd, want) << "from " << toHex(p);

        std::vector<Bytes> rev, wantRev;
        for (auto it = std::make_reverse_iterator(lb); it != c.rend() && wantRev.size() < 5; ++it)
            wantRev.push_back(it->first);
        ASSERT_TRUE(t.forEachReverse(
                         [&](BytesView k, BytesView) {
                             rev.emplace_back(k.begin(), k.end());
                             return rev.size() < 5;
                         },
                         BytesView(p))
                        .ok());
        EXPECT_EQ(rev, wantRev) << "before " << toHex(p);

        auto next = c.upper_bound(p);
        auto gotNext = t.nextKey(p);
        ASSERT_TRUE(gotNext.ok());
        EXPECT_EQ(*gotNext, next == c.end() ? std::nullopt : std::optional<Bytes>(next->first));
        auto gotPrev = t.prevKey(p);
        ASSERT_TRUE(gotPrev.ok());
        EXPECT_EQ(*gotPrev,
                  lb == c.begin() ? std::nullopt : std::optional<Bytes>(std::prev(lb)->first));
    }
    size_t all = 0;
    ASSERT_TRUE(t.forEachReverse([&](BytesView, BytesView) { return ++all, true; }).ok());
    EXPECT_EQ(all, c.size());
}

// Copies sharing unhashed nodes, hashed and changed on several threads at once.
TEST(TrieTest, CopiesWorkOnSeveralThreads) {
    std::mt19937_64 rng(17);
    Content c;
    for (int i = 0; i < 3000; ++i) c[randomBytes(rng, 32)] = randomBytes(rng, 32);
    Trie shared = build(c);  // nothing hashed yet
    Hash want = build(c).rootHash();
    constexpr int kThreads = 4;
    std::vector<Hash> roots(kThreads), changed(kThreads), wantChanged(kThreads);
    std::vector<Trie> copies(kThreads, shared);
    for (int i = 0; i < kThreads; ++i) {
        Trie ref = build(c);
        ASSERT_TRUE(ref.update(b("thread" + std::to_string(i)), b("x")).ok());
        wantChanged[i] = ref.rootHash();
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            roots[i] = copies[i].rootHash();
            (void)copies[i].update(b("thread" + std::to_string(i)), b("x"));
            changed[i] = copies[i].rootHash();
        });
    for (auto& th : threads) th.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(roots[i], want);
        EXPECT_EQ(changed[i], wantChanged[i]);
    }
    EXPECT_EQ(shared.rootHash(), want);
}

}  // namespace
}  // namespace ethlib::trie
