#include "ethlib/trie/derive_root.hpp"

#include "ethlib/base/rlp.hpp"
#include "ethlib/trie/trie.hpp"

namespace ethlib::trie {

Hash orderedListRoot(size_t count, const std::function<void(size_t i, Bytes& out)>& item) {
    Trie t;
    Bytes key, value;
    for (size_t i = 0; i < count; ++i) {
        key.clear();
        rlp::appendUint(key, static_cast<uint64_t>(i));
        value.clear();
        item(i, value);
        // A trie without a node store never has to load anything, so this cannot fail.
        Status st = t.update(key, value);
        (void)st;
    }
    return t.rootHash();
}

Hash orderedListRoot(std::span<const Bytes> items) {
    return orderedListRoot(items.size(), [&](size_t i, Bytes& out) { out = items[i]; });
}

}  // namespace ethlib::trie
