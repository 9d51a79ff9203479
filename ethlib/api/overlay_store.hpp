#pragma once
// OverlayStore: a key-value store that reads through to a base store and keeps its own writes
// in memory. Reconstructing a world state in the middle of a block (debug_storageRangeAt) runs
// transactions and commits their state into an overlay over the chain database, so its tries can
// be walked while the chain database is never written.
//
// Thread-safe; the base must outlive the overlay.

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "ethlib/kv/key_value_store.hpp"

namespace ethlib::api {

class OverlayStore final : public db::KeyValueStore {
  public:
    explicit OverlayStore(std::shared_ptr<const db::KeyValueStore> base) : base_(std::move(base)) {}

    Result<bool> read(BytesView key, Bytes& out) const override;
    Result<bool> has(BytesView key) const override;
    Status put(BytesView key, BytesView value) override;
    Status del(BytesView key) override;
    Status write(const db::WriteBatch& batch) override;
    Status forEachWithPrefix(BytesView prefix, const Visitor& fn) const override;

    // Keys written (or deleted) in the overlay.
    size_t size() const;

  private:
    const std::shared_ptr<const db::KeyValueStore> base_;
    mutable std::mutex mu_;
    std::map<Bytes, std::optional<Bytes>> top_;  // guarded by mu_; nullopt: deleted here
};

}  // namespace ethlib::api
