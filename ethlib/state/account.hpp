#pragma once
// An account as the state trie stores it: RLP([nonce, balance, storageRoot, codeHash]).

#include <cstdint>

#include "ethlib/base/bytes.hpp"
#include "ethlib/base/uint256.hpp"
#include "ethlib/types/header.hpp"

namespace ethlib::state {

// keccak256(RLP("")): the root of a trie without entries.
inline constexpr Hash kEmptyRoot = types::kEmptyRootHash;
// keccak256(""): the code hash of an account without code.
inline constexpr Hash kEmptyCodeHash =
    hashLiteral("c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");

struct Account {
    uint64_t nonce = 0;
    uint256 balance;
    Hash storageRoot = kEmptyRoot;
    Hash codeHash = kEmptyCodeHash;

    // EIP-161: no code, zero nonce and zero balance.
    bool empty() const { return nonce == 0 && !balance && codeHash == kEmptyCodeHash; }

    // Appends the RLP form to `out`.
    void encode(Bytes& out) const;
    Bytes encode() const {
        Bytes out;
        encode(out);
        return out;
    }
    static Result<Account> decode(BytesView rlp);

    bool operator==(const Account&) const = default;
};

}  // namespace ethlib::state
