#pragma once
// An account as the state trie stores it: RLP([nonce, balance, storageRoot, codeHash]).

#include <cstdint>

#include "ethlib/base/bytes.hpp"
#include "ethlib/base/uint256.hpp"

namespace ethlib::state {

namespace detail {
// A hash from 64 hex digits at compile time (constants only).
consteval Hash hashConstant(const char (&hex)[65]) {
    auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    Hash h;
    for (size_t i = 0; i < 32; ++i)
        h.bytes[i] = static_cast<uint8_t>(digit(hex[2 * i]) * 16 + digit(hex[2 * i + 1]));
    return h;
}
}  // namespace detail

// keccak256(RLP("")): the root of a trie without entries.
inline constexpr Hash kEmptyRoot =
    detail::hashConstant("56e81f171bcc55a6ff8345e692c0f86e5b48e01b996cadc001622fb5e363b421");
// keccak256(""): the code hash of an account without code.
inline constexpr Hash kEmptyCodeHash =
    detail::hashConstant("c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");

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
