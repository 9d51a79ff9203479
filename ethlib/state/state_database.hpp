#pragma once
// StateDatabase: where world states read and write their trie nodes and contract code, with a
// cache of contract code shared by every world state opened on it.
//
// Code is stored under its hash, trie nodes under theirs, and the preimages of trie paths under
// "secure-key-" + hash. Thread-safe: several world states (a block being built, copies handed to
// JSON-RPC readers) may use one StateDatabase at once; mu_ guards the code cache, and the
// node store has its own lock.

#include <memory>
#include <mutex>
#include <unordered_map>

#include "ethlib/base/bytes.hpp"
#include "ethlib/kv/key_value_store.hpp"
#include "ethlib/trie/node_store.hpp"

namespace ethlib::state {

class StateDatabase {
  public:
    explicit StateDatabase(std::shared_ptr<db::KeyValueStore> store);

    db::KeyValueStore& store() { return *store_; }
    // The trie node store over the key-value store, with its node cache.
    trie::NodeStore* nodeStore() { return &nodes_; }

    // The code with this hash (empty code for the empty-code hash). An error when the store
    // fails or does not hold it.
    Result<std::shared_ptr<const Bytes>> code(const Hash& codeHash);
    // Remembers code that a committed state wrote, so later readers skip the store.
    void cacheCode(const Hash& codeHash, std::shared_ptr<const Bytes> code);

    // The preimage of a trie path ("secure-key-" + hash), if the store has it.
    Result<std::optional<Bytes>> preimage(const Hash& hash) const;

  private:
    std::shared_ptr<db::KeyValueStore> store_;
    trie::CachingNodeStore nodes_;
    std::mutex mu_;
    std::unordered_map<Hash, std::shared_ptr<const Bytes>> codeCache_;  // guarded by mu_
    size_t codeCacheBytes_ = 0;                                         // guarded by mu_
};

}  // namespace ethlib::state
