// The stored form of single nodes: hex-prefix paths, encodings against hand-made RLP, and
// decoding that rejects what is not a node.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ethlib/base/hex.hpp"
#include "ethlib/base/keccak.hpp"
#include "ethlib/kv/memory_store.hpp"
#include "ethlib/trie/node.hpp"
#include "ethlib/trie/node_store.hpp"

namespace ethlib::trie {
namespace {

// Each case pairs a nibble path and a leaf flag with its hex-prefix bytes. The first nibble
// carries the flag: leaf adds 2 and odd length adds 1. So {0,0xf,1} as a leaf gives flag 3
// followed by its first nibble 0, then f1, which is "30f1". An even path such as {1,2} gets a zero
// pad nibble after flag 0, which is "0012".
TEST(NibblesTest, CompactFormRoundTrips) {
    struct Case {
        std::vector<uint8_t> nibbles;
        bool leaf;
        const char* compact;
    };
    const Case cases[] = {
        {{}, false, "00"},
        {{}, true, "20"},
        {{1}, false, "11"},
        {{0xf}, true, "3f"},
        {{1, 2}, false, "001 2"},
        {{0, 0xf, 1}, true, "30f1"},
        {{1, 2, 3, 4, 5}, false, "112345"},
    };
    for (const auto& c : cases) {
        std::string want = c.compact;
        // Spaces in the expected strings are only for reading and are dropped before comparing.
        want.erase(std::remove(want.begin(), want.end(), ' '), want.end());
        // writeCompact writes through a raw pointer, so the buffer is sized from the nibble count
        // first; for example, 3 nibbles give 2 bytes and 0 nibbles give 1.
        Bytes out(compactLength(c.nibbles.size()));
        writeCompact(out.data(), c.nibbles, c.leaf);
        EXPECT_EQ(toHex(out, false), want);
        NibbleBuf back;
        // The result carries the leaf flag, and the nibbles go into back.
        auto leaf = readCompact(out, back);
        ASSERT_TRUE(leaf.ok());
        EXPECT_EQ(*leaf, c.leaf);
        EXPECT_EQ(std::vector<uint8_t>(back.view().begin(), back.view().end()), c.nibbles);
    }
    NibbleBuf sink;
    // Only flag values 0 to 3 are valid. Flag 0 marks an even path, whose low nibble in the first
    // byte must be a zero pad. An empty input lacks even the flag byte.
    EXPECT_FALSE(readCompact(*fromHex("41"), sink).ok()) << "flag 4";
    EXPECT_FALSE(readCompact(*fromHex("05"), sink).ok()) << "even path with a non-zero pad";
    EXPECT_FALSE(readCompact(Bytes{}, sink).ok());
}

// A 100-byte key gives 200 nibbles, and i * 7 wraps modulo 256 in the cast. Pushing one nibble and
// resizing back to 200 must leave the original nibbles, which toKey() packs back into the same
// bytes.
TEST(NibblesTest, LongPathsSpillToTheHeap) {
    Bytes key(100);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7);
    NibbleBuf n(key);
    EXPECT_EQ(n.size(), 200u);
    n.push(3);
    n.resize(200);
    EXPECT_EQ(n.toKey(), key);
}

// Path {6,4,6,15} is "do" (0x64 0x6f); as an even leaf it becomes 20 64 6f, which is 0x83 plus 3
// bytes. "verb" is 0x84 plus 4 bytes. The list payload of 4 + 5 = 9 bytes gives the prefix 0xc9.
TEST(NodeTest, EncodingsAndDecodingRoundTrip) {
    // leaf ["\x20" + path 'do', "verb"] as the trie's fixtures lay it out.
    NodePtr leaf = LeafNode::make(std::vector<uint8_t>{6, 4, 6, 15}, Bytes{'v', 'e', 'r', 'b'});
    Bytes enc;
    // A leaf has no children, so no reference array is passed.
    encodeNode(*leaf, nullptr, enc);
    EXPECT_EQ(toHex(enc, false), "c98320646f8476657262");

    // A branch holding that leaf embedded at nibble 3 and a hashed child at nibble 9, with a value.
    NodeRef refs[16];
    // The 10-byte leaf encoding is under 32 bytes, so the reference holds the encoding itself
    // instead of a hash.
    refs[3].len = static_cast<uint8_t>(enc.size());
    std::copy(enc.begin(), enc.end(), refs[3].bytes.begin());
    Hash h = *Hash::fromHex("0x1111111111111111111111111111111111111111111111111111111111111111");
    refs[9] = NodeRef::ofHash(h);
    NodePtr branch = BranchNode::make();
    static_cast<BranchNode&>(*branch).setValue(Bytes{'x'});
    Bytes benc;
    encodeNode(*branch, refs, benc);
    // The hash passed in becomes the decoded node's reference, which is checked at 88. entries()
    // counts the two children and the value.
    auto decoded = decodeNode(benc, &h);
    ASSERT_TRUE(decoded.ok()) << decoded.error().text();
    const auto& db = static_cast<const BranchNode&>(**decoded);
    EXPECT_EQ(db.entries(), 3u);
    ASSERT_EQ(db.child(3)->kind(), NodeKind::Leaf);
    EXPECT_EQ(toHex(db.child(3)->ref().view(), false), "c98320646f8476657262");
    ASSERT_EQ(db.child(9)->kind(), NodeKind::Hash);
    EXPECT_EQ(static_cast<const HashNode&>(*db.child(9)).hash(), h);
    EXPECT_FALSE((*decoded)->dirty());
    EXPECT_EQ((*decoded)->ref().hash(), h);

    // A child given inline must be shorter than 32 bytes: here a 34-byte leaf inside a branch.
    std::string bigLeaf = "e120" + std::string("9f") + std::string(62, '7');
    std::string empties;
    for (int i = 0; i < 16; ++i) empties += "80";
    // f2 is a list with 34 + 16 = 50 bytes of payload, which makes a 17-item branch. The big leaf
    // is child 0, the other 15 children are empty and the value is empty.
    auto bad = decodeNode(*fromHex("f2" + bigLeaf + empties), &h);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text(), "trie: embedded node of 32 bytes or more");
    // The same leaf on its own is a fine stored node.
    EXPECT_TRUE(decodeNode(*fromHex(bigLeaf), &h).ok());
}

// Each encoding is stored under an arbitrary key (32 copies of i), and the loaded node takes that
// key as its hash. Two rounds over 100 nodes that do not all fit in 4096 bytes give 200 misses,
// because LRU evicts each node before its second load. hashes.back() was loaded last, so loading
// it again is the one hit.
TEST(NodeStoreTest, CachesWithinItsBudget) {
    db::MemoryStore kv;
    std::vector<Hash> hashes;
    for (int i = 0; i < 100; ++i) {
        NodePtr leaf = LeafNode::make(std::vector<uint8_t>(40, static_cast<uint8_t>(i % 16)),
                                      Bytes(40, static_cast<uint8_t>(i)));
        Bytes enc;
        encodeNode(*leaf, nullptr, enc);
        Hash h = Hash::fromView(Bytes(32, static_cast<uint8_t>(i)));
        ASSERT_TRUE(kv.put(h.view(), enc).ok());
        hashes.push_back(h);
    }
    CachingNodeStore store(kv, 4096);
    for (int round = 0; round < 2; ++round)
        for (const auto& h : hashes) {
            auto n = store.load(h);
            ASSERT_TRUE(n.ok()) << n.error().text();
            EXPECT_EQ((*n)->ref().hash(), h);
        }
    auto s = store.stats();
    EXPECT_LE(s.bytes, 4096u);
    EXPECT_GT(s.nodes, 0u);
    EXPECT_EQ(s.misses, 200u) << "a cycle larger than the cache always misses under LRU";
    auto again = store.load(hashes.back());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(store.stats().hits, 1u);
    EXPECT_FALSE(store.load(Hash::fromView(Bytes(32, 0xee))).ok());
}

// A cache of a megabyte or more is split by hash; together the parts keep to the budget, and
// clearing empties them all.
TEST(NodeStoreTest, AShardedCacheKeepsToItsBudgetAsAWhole) {
    db::MemoryStore kv;
    std::vector<Hash> hashes;
    for (int i = 0; i < 12000; ++i) {
        Bytes value(64, 0xaa);
        for (int b = 0; b < 4; ++b) value[b] = static_cast<uint8_t>(i >> (8 * b));
        NodePtr leaf =
            LeafNode::make(std::vector<uint8_t>(40, static_cast<uint8_t>(i % 16)), value);
        Bytes enc;
        encodeNode(*leaf, nullptr, enc);
        Hash h = keccak256(enc);
        ASSERT_TRUE(kv.put(h.view(), enc).ok());
        hashes.push_back(h);
    }
    const size_t budget = size_t{1} << 20;
    CachingNodeStore store(kv, budget);
    for (const auto& h : hashes) {
        auto n = store.load(h);
        ASSERT_TRUE(n.ok()) << n.error().text();
        EXPECT_EQ((*n)->ref().hash(), h);
    }
    auto s = store.stats();
    EXPECT_EQ(s.misses, hashes.size());
    EXPECT_LE(s.bytes, budget);
    EXPECT_GT(s.bytes, budget / 2) << "every part holds its share";
    EXPECT_LT(s.nodes, hashes.size()) << "the budget is smaller than the nodes read";
    ASSERT_TRUE(store.load(hashes.back()).ok());
    EXPECT_EQ(store.stats().hits, 1u);

    store.clearCache();
    EXPECT_EQ(store.stats().nodes, 0u);
    EXPECT_EQ(store.stats().bytes, 0u);
    ASSERT_TRUE(store.load(hashes.back()).ok());
    EXPECT_EQ(store.stats().misses, hashes.size() + 1);
}

}  // namespace
}  // namespace ethlib::trie

namespace ethlib::trie {
namespace {

// Damaged stored nodes (bytes flipped, cut short) never crash the decoder, and whatever it
// accepts is exactly what the encoder would write for the node it returns.
TEST(NodeTest, DecoderAcceptsOnlyWhatTheEncoderWrites) {
    // A fixed seed makes the mutations the same on every run.
    std::mt19937_64 rng(21);
    // Real nodes of every kind, with embedded children: short keys and values.
    std::vector<Bytes> nodes;
    {
        // Small values keep some children under 32 bytes.
        Bytes out;
        // Each of the 64 rounds adds a leaf, a branch and an extension, 192 encodings in all.
        for (int i = 0; i < 64; ++i) {
            NodePtr leaf = LeafNode::make(
                std::vector<uint8_t>(1 + rng() % 6, static_cast<uint8_t>(rng() % 16)),
                Bytes(1 + rng() % 40, static_cast<uint8_t>(rng())));
            out.clear();
            encodeNode(*leaf, nullptr, out);
            nodes.push_back(out);
            NodeRef refs[16];
            for (auto& r : refs) {
                // Each branch slot is left empty, given a made-up hash, or given the round's leaf
                // inline; the leaf is used only when it is under 32 bytes, and otherwise the slot
                // stays empty.
                switch (rng() % 3) {
                    case 0:
                        break;
                    case 1:
                        r = NodeRef::ofHash(Hash::fromView(Bytes(32, static_cast<uint8_t>(rng()))));
                        break;
                    case 2:
                        if (nodes.back().size() < 32) {
                            r.len = static_cast<uint8_t>(nodes.back().size());
                            std::copy(nodes.back().begin(), nodes.back().end(), r.bytes.begin());
                        }
                        break;
                }
            }
            NodePtr branch = BranchNode::make();
            if (rng() % 2) static_cast<BranchNode&>(*branch).setValue(Bytes(1 + rng() % 3, 0x42));
            out.clear();
            encodeNode(*branch, refs, out);
            nodes.push_back(out);
            // The extension refers to the branch by the Keccak hash of its encoding, whatever that
            // encoding's length.
            NodePtr ext = ExtensionNode::make(std::vector<uint8_t>(1 + rng() % 5, 7), branch);
            NodeRef child = NodeRef::ofHash(keccak256(out));
            out.clear();
            encodeNode(*ext, &child, out);
            nodes.push_back(out);
        }
    }
    Hash h = keccak256(Bytes{1});
    size_t accepted = 0, rejected = 0;
    // The case 0 XOR uses a value from 1 to 255, so the byte always changes. Case 1 cuts the
    // encoding to a shorter length, possibly zero. Case 2 may write back the same byte, leaving a
    // valid node.
    for (int round = 0; round < 20000; ++round) {
        Bytes bytes = nodes[rng() % nodes.size()];
        switch (rng() % 3) {
            case 0:
                bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
                break;
            case 1:
                bytes.resize(rng() % bytes.size());
                break;
            case 2:
                bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
                break;
        }
        auto node = decodeNode(bytes, &h);
        if (!node) {
            ++rejected;
            continue;
        }
        ++accepted;
        // Re-encoding needs the children's references, which the decoded children carry.
        NodeRef refs[16];
        if ((*node)->kind() == NodeKind::Branch) {
            for (unsigned i = 0; i < 16; ++i)
                if (auto& c = static_cast<const BranchNode&>(**node).child(i)) refs[i] = c->ref();
        } else if ((*node)->kind() == NodeKind::Extension) {
            refs[0] = static_cast<const ExtensionNode&>(**node).child()->ref();
        }
        Bytes again;
        encodeNode(**node, refs, again);
        // Byte-for-byte equality means the decoder accepts no encoding other than the one the
        // encoder writes.
        ASSERT_EQ(toHex(again), toHex(bytes));
    }
    // Both bounds ensure that the accepting and the rejecting paths were actually exercised.
    EXPECT_GT(accepted, 100u);
    EXPECT_GT(rejected, 1000u);
}

}  // namespace
}  // namespace ethlib::trie
