#pragma once
// A value computed at most once per object and then kept, safe to read and fill from several
// threads at once. The first thread to fill it wins; a thread that finds it being filled by
// another just uses its own result. Copies carry the value along when it is ready.

#include <atomic>
#include <cstdint>
#include <optional>

namespace ethlib::types {

template <class T>
class Cached {
  public:
    Cached() = default;
    Cached(const Cached& o) { copyFrom(o); }
    Cached& operator=(const Cached& o) {
        if (this != &o) {
            state_.store(kEmpty, std::memory_order_relaxed);
            copyFrom(o);
        }
        return *this;
    }

    // The kept value, or nullptr when none is kept yet.
    const T* get() const {
        return state_.load(std::memory_order_acquire) == kReady ? &value_ : nullptr;
    }

    // Keeps `v` unless a value is kept or being kept already.
    void set(const T& v) const {
        uint8_t expected = kEmpty;
        if (state_.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) {
            value_ = v;
            state_.store(kReady, std::memory_order_release);
        }
    }

    // The kept value, or `compute()` kept and returned.
    template <class F>
    T getOr(F&& compute) const {
        if (const T* v = get()) return *v;
        T v = compute();
        set(v);
        return v;
    }

    // Forgets the value (only while no other thread uses the object).
    void reset() { state_.store(kEmpty, std::memory_order_relaxed); }

  private:
    static constexpr uint8_t kEmpty = 0, kFilling = 1, kReady = 2;

    void copyFrom(const Cached& o) {
        if (const T* v = o.get()) {
            value_ = *v;
            state_.store(kReady, std::memory_order_release);
        }
    }

    mutable std::atomic<uint8_t> state_{kEmpty};
    mutable T value_{};
};

}  // namespace ethlib::types
