#pragma once
// GasPool: the gas still available to the transactions of the block being built. The state
// transition takes each transaction's gas limit from it before running the transaction and gives
// back what the transaction did not use.
//
// A plain value; the owner serialises access (the block work state holds its lock).

#include <cstdint>
#include <limits>

#include "ethlib/base/bytes.hpp"

namespace ethlib::core {

inline constexpr std::string_view kErrGasLimitReached = "gas limit reached";

class GasPool {
  public:
    GasPool() = default;
    explicit GasPool(uint64_t gas) : gas_(gas) {}

    uint64_t gas() const { return gas_; }

    // Saturates at the largest value instead of wrapping.
    void addGas(uint64_t amount) {
        gas_ = amount > std::numeric_limits<uint64_t>::max() - gas_
                   ? std::numeric_limits<uint64_t>::max()
                   : gas_ + amount;
    }
    // Takes `amount`; "gas limit reached" (and nothing taken) when the pool holds less.
    Status subGas(uint64_t amount) {
        if (gas_ < amount) return Error(std::string(kErrGasLimitReached));
        gas_ -= amount;
        return {};
    }

  private:
    uint64_t gas_ = 0;
};

}  // namespace ethlib::core
