/*
 * Serves contract code to world states through a size-bounded in-memory cache, guarded by mu_, in
 * front of the key-value store, and reads trie-path preimages. code() answers the empty-code hash
 * with no lookup, then tries the cache, then reads the store under the code hash and caches the
 * result. Commits also feed the cache through cacheCode.
 */
#include "ethlib/state/state_database.hpp"

#include "ethlib/state/account.hpp"
#include "ethlib/trie/secure_trie.hpp"

namespace ethlib::state {

namespace {
// The code cache is dropped whole when it grows past this many bytes.
constexpr size_t kCodeCacheLimit = 64u << 20;
}  // namespace

StateDatabase::StateDatabase(std::shared_ptr<db::KeyValueStore> store)
    : store_(std::move(store)), nodes_(*store_) {}

Result<std::shared_ptr<const Bytes>> StateDatabase::code(const Hash& codeHash) {
    // One shared empty buffer serves every code-less account, so that hash never reaches the cache
    // or the store.
    static const auto kNoCode = std::make_shared<const Bytes>();
    if (codeHash == kEmptyCodeHash) return kNoCode;
    {
        std::lock_guard lock(mu_);
        auto it = codeCache_.find(codeHash);
        if (it != codeCache_.end()) return it->second;
    }
    Bytes value;
    auto found = store_->read(codeHash.view(), value);
    // A store failure and a missing entry are both errors, and neither is cached.
    if (!found) return found.error();
    if (!*found) return Error("missing code " + codeHash.hex());
    auto code = std::make_shared<const Bytes>(std::move(value));
    cacheCode(codeHash, code);
    return code;
}

void StateDatabase::cacheCode(const Hash& codeHash, std::shared_ptr<const Bytes> code) {
    std::lock_guard lock(mu_);
    // Entries are not evicted one by one: when this code would push the total past 64 MiB, the
    // whole map is dropped first. Code larger than the limit is still cached after the clear.
    if (codeCacheBytes_ + code->size() > kCodeCacheLimit) {
        codeCache_.clear();
        codeCacheBytes_ = 0;
    }
    auto [it, inserted] = codeCache_.emplace(codeHash, std::move(code));
    // Only a new entry adds to the byte count; a hash that is already cached keeps its first code.
    if (inserted) codeCacheBytes_ += it->second->size();
}

Result<std::optional<Bytes>> StateDatabase::preimage(const Hash& hash) const {
    return store_->get(trie::preimageKey(hash));
}

}  // namespace ethlib::state
