/*
 * Checks SecureTrie against a plain Trie keyed by Keccak-256 hashes, the hashed-key accessors, and
 * the preimages that commit() writes beside the nodes. It also reopens a committed root and checks
 * that turning recording off keeps preimage keys out of the batch.
 */
#include <gtest/gtest.h>

#include "ethlib/base/hex.hpp"
#include "ethlib/base/keccak.hpp"
#include "ethlib/kv/memory_store.hpp"
#include "ethlib/trie/secure_trie.hpp"

namespace ethlib::trie {
namespace {

Bytes b(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

TEST(SecureTrieTest, PathsAreKeyHashes) {
    SecureTrie s;
    Trie plain;
    for (const char* k : {"do", "dog", "doge", "horse"}) {
        ASSERT_TRUE(s.update(b(k), b(std::string("v-") + k)).ok());
        ASSERT_TRUE(plain.update(keccak256(b(k)).view(), b(std::string("v-") + k)).ok());
    }
    // Equal roots show that the secure trie stores nothing but the plain trie's content under
    // hashed keys.
    EXPECT_EQ(s.rootHash(), plain.rootHash());
    EXPECT_EQ(**s.get(b("dog")), b("v-dog"));
    EXPECT_EQ(**s.getHashed(keccak256(b("dog"))), b("v-dog"));
    // buf starts non-empty so the test shows readHashed overwriting it on a hit and leaving it
    // empty on a miss.
    Bytes buf = b("old");
    EXPECT_TRUE(*s.readHashed(keccak256(b("doge")), buf));
    EXPECT_EQ(buf, b("v-doge"));
    EXPECT_FALSE(*s.readHashed(keccak256(b("cat")), buf));
    EXPECT_TRUE(buf.empty());
    EXPECT_FALSE(s.get(b("cat"))->has_value());
    ASSERT_TRUE(s.remove(b("dog")).ok());
    ASSERT_TRUE(plain.remove(keccak256(b("dog")).view()).ok());
    EXPECT_EQ(s.rootHash(), plain.rootHash());
}

TEST(SecureTrieTest, CommitWritesPreimages) {
    db::MemoryStore kv;
    CachingNodeStore store(kv);
    SecureTrie s(&store);
    Bytes address = *fromHex("0x095e7baea6a6c7c4c2dfeb977efac326af552d87");
    Bytes slot(32, 0);
    slot[31] = 1;
    ASSERT_TRUE(s.update(address, b("account")).ok());
    ASSERT_TRUE(s.update(slot, b("slot value")).ok());
    // Written under an already hashed key, so no preimage is recorded; the check at 436 relies on
    // this.
    ASSERT_TRUE(s.updateHashed(keccak256(b("hidden")), b("no preimage")).ok());
    ASSERT_NE(s.pendingPreimage(keccak256(address)), nullptr);
    EXPECT_EQ(*s.pendingPreimage(keccak256(address)), address);

    db::WriteBatch batch;
    Hash root = *s.commit(batch);
    ASSERT_TRUE(kv.write(batch).ok());
    EXPECT_EQ(s.pendingPreimage(keccak256(address)), nullptr) << "cleared by commit";

    Bytes key = preimageKey(keccak256(address));
    EXPECT_EQ(std::string(key.begin(), key.begin() + 11), "secure-key-");
    // An 11-byte prefix plus a 32-byte hash gives 43 bytes.
    EXPECT_EQ(key.size(), 11u + 32u);
    EXPECT_EQ(**kv.get(key), address);
    EXPECT_EQ(**kv.get(preimageKey(keccak256(slot))), slot);
    EXPECT_FALSE(kv.get(preimageKey(keccak256(b("hidden"))))->has_value());

    auto reopened = SecureTrie::open(&store, root);
    ASSERT_TRUE(reopened.ok());
    EXPECT_EQ(**reopened->get(address), b("account"));
    EXPECT_EQ(**reopened->get(slot), b("slot value"));

    SecureTrie quiet(&store);
    quiet.setRecordPreimages(false);
    ASSERT_TRUE(quiet.update(b("k"), b("v")).ok());
    db::WriteBatch quietBatch;
    ASSERT_TRUE(quiet.commit(quietBatch).ok());
    // With recording off, only node entries remain, and each is keyed by a 32-byte hash; a
    // preimage entry would be 43 bytes.
    quietBatch.forEach([&](const db::WriteBatch::Entry& e) { EXPECT_EQ(e.key.size(), 32u); });
}

}  // namespace
}  // namespace ethlib::trie
