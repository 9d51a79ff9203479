#pragma once
// Code analysis done once per code before execution: a copy of the code padded with zero bytes (so
// a PUSH at the end reads zeros and running off the end meets STOP), and the bitmap of valid jump
// destinations (JUMPDEST bytes that are not inside PUSH data).
//
// A CodeAnalysis is immutable after construction and may be shared between threads. AnalysisCache
// keeps analyses by code hash for a host that runs the same contracts again; it is not
// thread-safe (one per executing thread, or guarded by its owner).

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "ethlib/base/bytes.hpp"

namespace ethlib::vm {

class CodeAnalysis {
  public:
    // Bytes appended after the code: one PUSH32's worth of data plus a STOP.
    static constexpr size_t kPadding = 33;

    explicit CodeAnalysis(BytesView code);

    CodeAnalysis(const CodeAnalysis&) = delete;
    CodeAnalysis& operator=(const CodeAnalysis&) = delete;

    // The code followed by kPadding zero bytes.
    const uint8_t* padded() const { return padded_.get(); }
    size_t size() const { return size_; }
    BytesView code() const { return {padded_.get(), size_}; }

    // True when pos is a JUMPDEST opcode (not PUSH data) inside the code.
    bool isJumpdest(uint64_t pos) const {
        return pos < size_ && ((jumpdests_[pos >> 6] >> (pos & 63)) & 1) != 0;
    }

  private:
    std::unique_ptr<uint8_t[]> padded_;
    size_t size_ = 0;
    std::vector<uint64_t> jumpdests_;
};

class AnalysisCache {
  public:
    explicit AnalysisCache(size_t maxEntries = 4096) : maxEntries_(maxEntries) {}

    // The analysis of code whose Keccak-256 is codeHash; analyses and keeps it on a miss.
    std::shared_ptr<const CodeAnalysis> get(const Hash& codeHash, BytesView code);

    size_t size() const { return entries_.size(); }
    void clear() { entries_.clear(); }

  private:
    size_t maxEntries_;
    std::unordered_map<Hash, std::shared_ptr<const CodeAnalysis>> entries_;
};

}  // namespace ethlib::vm
