#pragma once
// An account as the state trie stores it: RLP([nonce, balance, storageRoot, codeHash]).

#include <cstdint>

#include "ethlib/base/bytes.hpp"
#include "ethlib/base/uint256.hpp"

namespace ethlib::state {

// keccak256(RLP("")): the root of a trie without entries.
extern const Hash kEmptyRoot;
// keccak256(""): the code hash of an account without code.
extern const Hash kEmptyCodeHash;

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
