/*
 * Wraps a Trie so that every key is replaced by its Keccak-256 hash before it reaches the inner
 * trie. update() and remove() go through hashKey(), which also records the original key in
 * preimages_ while recording is on; get() hashes directly and records nothing. commit() first lets
 * the inner trie write its nodes, then adds every pending preimage to the same batch under
 * preimageKey(hash) and empties the map, so preimages are pending only between commits.
 */
#include "ethlib/trie/secure_trie.hpp"

#include "ethlib/base/keccak.hpp"

namespace ethlib::trie {

namespace {
constexpr std::string_view kPreimagePrefix = "secure-key-";
}

Bytes preimageKey(const Hash& hash) {
    Bytes key;
    key.reserve(kPreimagePrefix.size() + 32);
    key.insert(key.end(), kPreimagePrefix.begin(), kPreimagePrefix.end());
    key.insert(key.end(), hash.begin(), hash.end());
    return key;
}

Result<SecureTrie> SecureTrie::open(NodeStore* store, const Hash& root) {
    auto t = Trie::open(store, root);
    if (!t) return t.error();
    SecureTrie s(store);
    s.trie_ = std::move(*t);
    return s;
}

Hash SecureTrie::hashKey(BytesView key) {
    Hash h = keccak256(key);
    // try_emplace keeps the first key recorded for a hash and leaves it in place on a repeat; a
    // removed key is recorded just like an updated one.
    if (recordPreimages_) preimages_.try_emplace(h, key.begin(), key.end());
    return h;
}

Result<std::optional<Bytes>> SecureTrie::get(BytesView key) const {
    return trie_.get(keccak256(key).view());
}

Status SecureTrie::update(BytesView key, BytesView value) {
    return trie_.update(hashKey(key).view(), value);
}

Status SecureTrie::remove(BytesView key) {
    return trie_.remove(hashKey(key).view());
}

Result<Hash> SecureTrie::commit(db::WriteBatch& batch, std::vector<NodePtr>* written) {
    auto root = trie_.commit(batch, written);
    // On a failed inner commit the pending preimages are neither written nor cleared.
    if (!root) return root;
    for (const auto& [hash, key] : preimages_) batch.put(preimageKey(hash), key);
    preimages_.clear();
    return root;
}

const Bytes* SecureTrie::pendingPreimage(const Hash& hash) const {
    auto it = preimages_.find(hash);
    return it == preimages_.end() ? nullptr : &it->second;
}

}  // namespace ethlib::trie
