/*
 * Copies the code into a zero-padded buffer and in one pass sets a bit for each JUMPDEST byte that
 * is not push data; AnalysisCache hands out shared analyses keyed by code hash, building one on a
 * miss.
 */
#include "ethlib/vm/analysis.hpp"

#include <cstring>

#include "ethlib/vm/opcodes.hpp"

namespace ethlib::vm {

CodeAnalysis::CodeAnalysis(BytesView code)
    : padded_(new uint8_t[code.size() + kPadding]),
      size_(code.size()),
      jumpdests_((code.size() + 63) / 64, 0) {
    if (!code.empty()) std::memcpy(padded_.get(), code.data(), code.size());
    std::memset(padded_.get() + code.size(), 0, kPadding);

    const uint8_t* p = padded_.get();
    for (size_t i = 0; i < size_; ++i) {
        const uint8_t op = p[i];
        if (op == OP_JUMPDEST)
            jumpdests_[i >> 6] |= uint64_t{1} << (i & 63);
        else if (op >= OP_PUSH1 && op <= OP_PUSH32)
            i += static_cast<size_t>(op - OP_PUSH1 + 1);  // skip the push data
    }
}

std::shared_ptr<const CodeAnalysis> AnalysisCache::get(const Hash& codeHash, BytesView code) {
    if (auto it = entries_.find(codeHash); it != entries_.end()) return it->second;
    // The whole map is dropped; analyses already handed out live on through their shared_ptrs.
    if (entries_.size() >= maxEntries_) entries_.clear();  // simple bound: start over
    auto a = std::make_shared<const CodeAnalysis>(code);
    entries_.emplace(codeHash, a);
    return a;
}

}  // namespace ethlib::vm
