#pragma once
// The root of an ordered list: the trie that maps rlp(index) to the item's bytes. Blocks use it
// for the transactions root (items: each transaction's RLP) and the receipts root (items: each
// receipt's consensus RLP). An empty list gives kEmptyRoot.

#include <functional>
#include <span>

#include "ethlib/trie/node.hpp"

namespace ethlib::trie {

Hash orderedListRoot(std::span<const Bytes> items);
// For items encoded on demand: `item(i, out)` writes item i into `out` (cleared before each call).
Hash orderedListRoot(size_t count, const std::function<void(size_t i, Bytes& out)>& item);

}  // namespace ethlib::trie
