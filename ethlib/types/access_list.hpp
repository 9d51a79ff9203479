#pragma once
// EIP-2930 access list: the accounts and storage slots a transaction declares it will touch. They
// start the transaction warm (EIP-2929) and the transaction pays for them in its intrinsic gas.

#include <vector>

#include "ethlib/base/bytes.hpp"

namespace ethlib::types {

struct AccessTuple {
    Address address;
    std::vector<Hash> storageKeys;
    bool operator==(const AccessTuple&) const = default;
};

using AccessList = std::vector<AccessTuple>;

}  // namespace ethlib::types
