#include <gtest/gtest.h>

#include "ethlib/base/hex.hpp"
#include "ethlib/base/rlp.hpp"
#include "ethlib/trie/derive_root.hpp"
#include "ethlib/trie/trie.hpp"

namespace ethlib::trie {
namespace {

TEST(OrderedListRootTest, EmptyListIsTheEmptyRoot) {
    EXPECT_EQ(orderedListRoot(std::span<const Bytes>()), kEmptyRoot);
}

// The three transactions of block 1 of the public block test SimpleTx3LowS and the
// transactionsTrie of its header.
TEST(OrderedListRootTest, TransactionsRootOfAKnownBlock) {
    std::vector<Bytes> txs;
    for (const char* hex : {"f85f800a82c35094095e7baea6a6c7c4c2dfeb977efac326af552d870a801ba0f32669"
                            "21c93d600c43f6fa4724b7abae0"
                            "79b35b9e95df592f95f9f3445e94c88a012f977552ebdb7a492cf35f3106df16ccb457"
                            "6ebad4113056ee1f52cbe4978c1",
                            "f85f800182520894000000000000000000000000000b9331677e6ebf14801ca098ff92"
                            "1201554726367d2be8c804a7ff8"
                            "9ccf285ebc57dff8ae4c44b9c19ac4aa07fffffffffffffffffffffffffffffff5d576"
                            "e7357a4501ddfe92f46681b10a0",
                            "f85f030182520894b94f5374fce5edbc8e2a8697c15331677e6ebf0b1e801ca098ff92"
                            "1201554726367d2be8c804a7ff8"
                            "9ccf285ebc57dff8ae4c44b9c19ac4aa07fffffffffffffffffffffffffffffff5d576"
                            "e7357a4501ddfe92f46681b10a0"})
        txs.push_back(*fromHex(hex));
    EXPECT_EQ(orderedListRoot(txs),
              *Hash::fromHex("0x657cc9dda5d5d7ce33b511f457270f98c4cfd1e1b7fcd6b9265f28500454f759"));
}

// Past 127 items the keys grow to two bytes (0x81 0x80...) and index 0 (key 0x80) sorts among
// them; the root must not depend on the order the items are inserted.
TEST(OrderedListRootTest, ManyItemsMatchAnyInsertionOrder) {
    std::vector<Bytes> items;
    for (int i = 0; i < 300; ++i) items.push_back(Bytes(1 + i % 40, static_cast<uint8_t>(i)));
    Trie reversed;
    for (size_t i = items.size(); i-- > 0;) {
        Bytes key;
        rlp::appendUint(key, static_cast<uint64_t>(i));
        ASSERT_TRUE(reversed.update(key, items[i]).ok());
    }
    EXPECT_EQ(orderedListRoot(items), reversed.rootHash());
    EXPECT_EQ(orderedListRoot(items.size(), [&](size_t i, Bytes& out) { out = items[i]; }),
              reversed.rootHash());
}

}  // namespace
}  // namespace ethlib::trie
