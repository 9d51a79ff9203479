#pragma once
// SecureTrie: a Trie whose paths are the Keccak-256 hashes of the keys (the world-state tries:
// addresses in the account trie, storage slots in the storage tries), so that no one can choose
// keys that make the trie deep.
//
// It remembers the preimage of every key it hashes (the key itself) until the next commit, which
// writes them beside the nodes under "secure-key-" + hash. Copies are cheap, as for Trie; the
// pending preimages are copied with them.

#include <unordered_map>

#include "ethlib/trie/trie.hpp"

namespace ethlib::trie {

// The database key of the preimage of `hash`: "secure-key-" + hash.
Bytes preimageKey(const Hash& hash);

class SecureTrie {
  public:
    explicit SecureTrie(NodeStore* store = nullptr) : trie_(store) {}
    SecureTrie(NodeStore* store, const Hash& root) : trie_(store, root) {}
    static Result<SecureTrie> open(NodeStore* store, const Hash& root);

    Result<std::optional<Bytes>> get(BytesView key) const;
    Status update(BytesView key, BytesView value);  // empty value: remove
    Status remove(BytesView key);

    // The same under a key already hashed by the caller; no preimage is recorded.
    Result<std::optional<Bytes>> getHashed(const Hash& keyHash) const {
        return trie_.get(keyHash.view());
    }
    Status updateHashed(const Hash& keyHash, BytesView value) {
        return trie_.update(keyHash.view(), value);
    }
    Status removeHashed(const Hash& keyHash) { return trie_.remove(keyHash.view()); }
    Result<bool> readHashed(const Hash& keyHash, Bytes& out) const {
        return trie_.read(keyHash.view(), out);
    }

    Hash rootHash() const { return trie_.rootHash(); }
    // Puts the new nodes and the pending preimages into `batch`; returns the root hash.
    Result<Hash> commit(db::WriteBatch& batch, std::vector<NodePtr>* written = nullptr);

    // Whether update() and remove() record preimages (on by default).
    void setRecordPreimages(bool on) { recordPreimages_ = on; }
    // A preimage recorded since the last commit, if any.
    const Bytes* pendingPreimage(const Hash& hash) const;

    // The trie over hashed keys (iteration yields hashes as keys).
    const Trie& trie() const { return trie_; }

  private:
    Hash hashKey(BytesView key);

    Trie trie_;
    bool recordPreimages_ = true;
    std::unordered_map<Hash, Bytes> preimages_;
};

}  // namespace ethlib::trie
