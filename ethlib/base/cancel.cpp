/*
 * Keeps the current thread's cancel token in a thread-local pointer and checks each token by
 * walking up its parent chain.
 */
#include "ethlib/base/cancel.hpp"

namespace ethlib {

namespace {
thread_local const CancelToken* tCurrent = nullptr;
}  // namespace

CancelToken::CancelToken(const CancelToken* parent, Clock::duration limit)
    : parent_(parent), hasDeadline_(true), deadline_(Clock::now() + limit) {}

bool CancelToken::cancelled() const {
    // The walk stops at the first token that was cancelled or is past its deadline; reaching a
    // null parent yields false.
    for (const CancelToken* t = this; t; t = t->parent_) {
        if (t->cancelled_.load(std::memory_order_relaxed)) return true;
        if (t->hasDeadline_ && Clock::now() >= t->deadline_) return true;
    }
    return false;
}

bool CancelToken::expired() const {
    const auto now = Clock::now();
    for (const CancelToken* t = this; t; t = t->parent_)
        if (t->hasDeadline_ && now >= t->deadline_) return true;
    return false;
}

const CancelToken* currentCancelToken() {
    return tCurrent;
}

// Scopes must end in the reverse order of their creation, and the token must outlive its scope,
// since only the pointer is stored.
CancelScope::CancelScope(const CancelToken* token) : previous_(tCurrent) {
    tCurrent = token;
}

CancelScope::~CancelScope() {
    tCurrent = previous_;
}

}  // namespace ethlib
