#pragma once
// FailingStore: a MemoryStore for tests that fails on command, as a broken disk would. A fault
// is armed for the Nth read (read, has, forEachWithPrefix) or the Nth write (put, del, write)
// counted from the arming; that call and every later one of its kind fail, untouched, with
// "injected read failure" / "injected write failure", until the fault is cleared.

#include <atomic>
#include <cstdint>

#include "ethlib/kv/memory_store.hpp"

namespace ethlib::db {

class FailingStore final : public MemoryStore {
  public:
    // n = 1: the next call fails.
    void failReadsFrom(uint64_t n) { readsLeft_.store(static_cast<int64_t>(n)); }
    void failWritesFrom(uint64_t n) { writesLeft_.store(static_cast<int64_t>(n)); }
    void clearFaults() {
        readsLeft_.store(kOff);
        writesLeft_.store(kOff);
    }
    uint64_t failedReads() const { return failedReads_.load(); }
    uint64_t failedWrites() const { return failedWrites_.load(); }

    Result<bool> read(BytesView key, Bytes& out) const override {
        if (fails(readsLeft_, failedReads_)) return brivane::Error("injected read failure");
        return MemoryStore::read(key, out);
    }
    Result<bool> has(BytesView key) const override {
        if (fails(readsLeft_, failedReads_)) return brivane::Error("injected read failure");
        return MemoryStore::has(key);
    }
    Status forEachWithPrefix(BytesView prefix, const Visitor& fn) const override {
        if (fails(readsLeft_, failedReads_)) return brivane::Error("injected read failure");
        return MemoryStore::forEachWithPrefix(prefix, fn);
    }
    Status put(BytesView key, BytesView value) override {
        if (fails(writesLeft_, failedWrites_)) return brivane::Error("injected write failure");
        return MemoryStore::put(key, value);
    }
    Status del(BytesView key) override {
        if (fails(writesLeft_, failedWrites_)) return brivane::Error("injected write failure");
        return MemoryStore::del(key);
    }
    Status write(const WriteBatch& batch) override {
        if (fails(writesLeft_, failedWrites_)) return brivane::Error("injected write failure");
        return MemoryStore::write(batch);
    }

  private:
    static constexpr int64_t kOff = INT64_MAX;

    // Counts the call down; true once the armed call has come.
    static bool fails(std::atomic<int64_t>& left, std::atomic<uint64_t>& failed) {
        if (left.load() == kOff) return false;
        if (left.fetch_sub(1) > 1) return false;
        left.store(0);
        failed.fetch_add(1);
        return true;
    }

    mutable std::atomic<int64_t> readsLeft_{kOff};
    mutable std::atomic<int64_t> writesLeft_{kOff};
    mutable std::atomic<uint64_t> failedReads_{0};
    mutable std::atomic<uint64_t> failedWrites_{0};
};

}  // namespace ethlib::db
