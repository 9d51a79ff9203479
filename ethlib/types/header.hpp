#pragma once
// A block header:
//   RLP [parent hash, uncles hash, coinbase, state root, transactions root, receipts root, bloom,
//        difficulty, number, gas limit, gas used, time, extra data, mix digest, nonce,
//        base fee (London), withdrawals root (Shanghai),
//        blob gas used, excess blob gas, parent beacon block root (Cancun)]
// The later fields are present from their fork on, each only when every one before it is.
// Its hash, Keccak-256 of that encoding, is the block's hash.
//
// A plain value: fields are filled in while a block is built, so the hash is computed on each
// call (a `Block` keeps its header's hash).

#include <cstdint>
#include <optional>

#include "ethlib/base/bytes.hpp"
#include "ethlib/base/rlp.hpp"
#include "ethlib/base/uint256.hpp"
#include "ethlib/types/bloom.hpp"

namespace ethlib::types {

// The 64-bit proof-of-work nonce, 8 bytes big-endian.
struct BlockNonce : FixedBytes<8> {
    constexpr BlockNonce() = default;
    constexpr explicit BlockNonce(const FixedBytes<8>& b) : FixedBytes<8>(b) {}
    static BlockNonce fromUint64(uint64_t n) {
        BlockNonce b;
        for (int i = 7; i >= 0; --i, n >>= 8) b.bytes[i] = static_cast<uint8_t>(n);
        return b;
    }
    uint64_t toUint64() const {
        uint64_t n = 0;
        for (uint8_t x : bytes) n = (n << 8) | x;
        return n;
    }
    bool operator==(const BlockNonce&) const = default;
};

// Keccak-256 of the RLP of an empty list: the uncles hash of a block without uncles.
inline constexpr Hash kEmptyUncleHash =
    hashLiteral("1dcc4de8dec75d7aab85b567b6ccd41ad312451b948a7413f0a142fd40d49347");
// The root of an empty trie: the transactions and receipts root of an empty block.
inline constexpr Hash kEmptyRootHash =
    hashLiteral("56e81f171bcc55a6ff8345e692c0f86e5b48e01b996cadc001622fb5e363b421");

struct Header {
    Hash parentHash;
    Hash uncleHash = kEmptyUncleHash;
    Address coinbase;
    Hash stateRoot;
    Hash txHash = kEmptyRootHash;       // transactions root
    Hash receiptHash = kEmptyRootHash;  // receipts root
    Bloom bloom;
    uint256 difficulty;
    uint64_t number = 0;
    uint64_t gasLimit = 0;
    uint64_t gasUsed = 0;
    uint64_t time = 0;
    Bytes extra;
    Hash mixDigest;
    BlockNonce nonce;
    std::optional<uint256> baseFee;         // EIP-1559
    std::optional<Hash> withdrawalsRoot;    // EIP-4895; the empty root on this chain
    std::optional<uint64_t> blobGasUsed;    // EIP-4844; 0 on this chain
    std::optional<uint64_t> excessBlobGas;  // EIP-4844; 0 on this chain
    std::optional<Hash> parentBeaconRoot;   // EIP-4788

    bool operator==(const Header&) const = default;

    void encode(Bytes& out) const;
    Bytes encode() const;
    Hash hash() const;

    static Result<Header> fromItem(const rlp::Item& item);
    static Result<Header> decodeExact(BytesView encoded);
};

}  // namespace ethlib::types
