#pragma once
// A signed Ethereum transaction, legacy or typed (EIP-2718).
//
// Legacy (type 0):
//   RLP [nonce, gas price, gas limit, to, value, data, v, r, s]
// with `to` empty for a contract creation. v is 27 or 28 for an unprotected signature, or
// chainId * 2 + 35 or + 36 for a replay-protected one (EIP-155).
//
// Typed: one type byte followed by the RLP list of its fields, signed over the same bytes
// without the last three (y parity, r, s):
//   1 (EIP-2930): [chainId, nonce, gas price, gas, to, value, data, access list, y, r, s]
//   2 (EIP-1559): [chainId, nonce, tip cap, fee cap, gas, to, value, data, access list, y, r, s]
//   3 (EIP-4844): [chainId, nonce, tip cap, fee cap, gas, to, value, data, access list,
//                  blob fee cap, blob hashes, y, r, s]   (`to` required)
// In a block body a typed transaction travels as an RLP byte string holding those bytes; its
// hash, the transaction root and the pool all use the bare bytes.
//
// A `Transaction` is immutable. It keeps its own RLP encoding (the bytes that travel and get
// stored), so re-encoding is a copy and `data()` is a view into it. The hash and the signer's
// address are computed on first use and kept; both caches may be filled from several threads at
// once. Which signature rules a sender must satisfy is the business of `Signer` (signer.hpp).

#include <cstdint>
#include <optional>
#include <vector>

#include "ethlib/base/bytes.hpp"
#include "ethlib/base/keccak.hpp"
#include "ethlib/base/rlp.hpp"
#include "ethlib/base/uint256.hpp"
#include "ethlib/types/access_list.hpp"
#include "ethlib/types/cached.hpp"

namespace ethlib::types {

inline constexpr uint8_t kLegacyTxType = 0;
inline constexpr uint8_t kAccessListTxType = 1;
inline constexpr uint8_t kDynamicFeeTxType = 2;
inline constexpr uint8_t kBlobTxType = 3;

// Number of storage keys over every entry of an access list.
size_t storageKeyCount(const AccessList& list);

// The fields a sender signs: what a caller fills in to make a new transaction. The fields after
// `data` belong to the typed forms; a legacy transaction ignores them, and a type 2 or 3
// transaction ignores `gasPrice` (its price is the fee cap).
struct TxFields {
    uint256 nonce;
    uint256 gasPrice;
    uint256 gas;
    std::optional<Address> to;  // absent: create a contract
    uint256 value;
    Bytes data;
    uint8_t type = kLegacyTxType;
    uint256 chainId;
    uint256 maxPriorityFeePerGas;
    uint256 maxFeePerGas;
    AccessList accessList;
    uint256 maxFeePerBlobGas;
    std::vector<Hash> blobHashes;

    bool operator==(const TxFields&) const = default;
};

// Gas every transaction pays before execution.
inline constexpr uint64_t kTxGas = 21000;
inline constexpr uint64_t kTxGasContractCreation = 53000;  // Homestead (EIP-2) creation
inline constexpr uint64_t kTxDataZeroGas = 4;
inline constexpr uint64_t kTxDataNonZeroGas = 68;
inline constexpr uint64_t kTxDataNonZeroGasIstanbul = 16;  // EIP-2028
inline constexpr uint64_t kTxAccessListAddressGas = 2400;  // EIP-2930
inline constexpr uint64_t kTxAccessListStorageKeyGas = 1900;
inline constexpr uint64_t kInitCodeWordGas = 2;          // EIP-3860
inline constexpr uint64_t kMaxInitCodeSize = 2 * 24576;  // EIP-3860

// The rule changes that move the intrinsic gas.
struct IntrinsicRules {
    bool homestead = false;  // 53000 for a creation
    bool istanbul = false;   // 16 per non-zero data byte
    bool shanghai = false;   // 2 per 32-byte word of creation code
};

// Intrinsic gas: 21000 (53000 for a creation from Homestead on) plus 4 per zero byte and 68 per
// non-zero byte of data. Never overflows: the data would have to be petabytes long.
uint64_t intrinsicGas(BytesView data, bool creation, bool homestead);
// The same under later rules, plus 2400 per access-list address and 1900 per storage key.
uint64_t intrinsicGas(BytesView data, bool creation, const IntrinsicRules& rules,
                      size_t accessAddresses = 0, size_t accessStorageKeys = 0);

class Transaction {
  public:
    // Decodes one transaction from the front of `in` (legacy RLP list, or type byte and list);
    // bytes after it are ignored.
    static Result<Transaction> decode(BytesView in);
    // Decodes `in`, which must hold exactly one transaction and nothing after it.
    static Result<Transaction> decodeExact(BytesView in);
    // Decodes an RLP item already split off (a transaction inside a block body): a list is a
    // legacy transaction, a byte string holds a typed one.
    static Result<Transaction> fromItem(const rlp::Item& item);
    // A transaction from its fields and signature values.
    static Transaction make(const TxFields& fields, const uint256& v, const uint256& r,
                            const uint256& s);

    uint8_t type() const { return type_; }
    bool isTyped() const { return type_ != kLegacyTxType; }
    const uint256& nonce() const { return nonce_; }
    // The gas price of a legacy or type 1 transaction; the fee cap of a type 2 or 3 one (the
    // most it pays per gas, what a balance must cover).
    const uint256& gasPrice() const { return gasPrice_; }
    // The most paid per gas, and the most of it given to the block's beneficiary: both the gas
    // price for types 0 and 1.
    const uint256& gasFeeCap() const { return gasPrice_; }
    const uint256& gasTipCap() const { return gasTipCap_; }
    // What the sender pays per gas over a base fee (the fee cap or base fee + tip cap, whichever
    // is lower); nothing when the fee cap is below the base fee.
    std::optional<uint256> effectiveGasPrice(const uint256& baseFee) const;
    const AccessList& accessList() const { return accessList_; }
    const uint256& maxFeePerBlobGas() const { return blobFeeCap_; }
    const std::vector<Hash>& blobHashes() const { return blobHashes_; }
    const uint256& gas() const { return gas_; }
    const std::optional<Address>& to() const { return to_; }
    bool isCreation() const { return !to_.has_value(); }
    const uint256& value() const { return value_; }
    BytesView data() const { return BytesView(enc_.data() + dataBegin_, dataSize_); }
    const uint256& v() const { return v_; }
    const uint256& r() const { return r_; }
    const uint256& s() const { return s_; }
    TxFields fields() const;

    // The encoding: the RLP list of a legacy transaction, the type byte and list of a typed one.
    const Bytes& encoded() const { return enc_; }
    size_t size() const { return enc_.size(); }
    // Appends the transaction as an item of a block body's list.
    void encodeTo(Bytes& out) const {
        if (isTyped())
            rlp::appendBytes(out, enc_);
        else
            rlp::appendRaw(out, enc_);
    }

    // Keccak-256 of the encoding.
    Hash hash() const {
        return hash_.getOr([this] { return keccak256(enc_); });
    }

    // EIP-155: true unless v is 27 or 28; always true for a typed transaction.
    bool isProtected() const;
    // The chain id a protected signature carries, (v - 35) / 2; 0 for an unprotected one (and
    // for a v below 35, which no signer accepts). A typed transaction's own chain id field.
    uint256 chainId() const;
    // The recovery id of the signature: y parity of a typed transaction, from v for a legacy
    // one. Only meaningful once a signer has accepted v.
    uint8_t recoveryId() const;

    // value + gas price * gas limit, or nothing when the sum does not fit in 256 bits (then no
    // balance can pay for the transaction).
    std::optional<uint256> cost() const;

    uint64_t intrinsicGas(bool homestead) const {
        return intrinsicGas(IntrinsicRules{homestead, false, false});
    }
    uint64_t intrinsicGas(const IntrinsicRules& rules) const {
        return types::intrinsicGas(data(), isCreation(), rules, accessList_.size(),
                                   storageKeyCount(accessList_));
    }

    // The hash the sender signed. Legacy: Keccak-256 of RLP [nonce, gas price, gas, to, value,
    // data], with chainId, 0, 0 appended for an EIP-155 signature. Typed: Keccak-256 of the type
    // byte and the list of every field but the signature (`chainId` is not used).
    Hash signingHash(const std::optional<uint256>& chainId) const;

    // The address recovered from the signature, kept by `Signer` once it has checked the
    // signature values against its rules. The recovered address depends on the transaction
    // alone (v fixes which signing hash applies), so one slot serves every signer.
    const Address* cachedSender() const { return sender_.get(); }
    void cacheSender(const Address& a) const { sender_.set(a); }

  private:
    Transaction() = default;
    static Result<Transaction> parse(const rlp::Item& item);
    static Result<Transaction> parseFields(const rlp::Item& item, uint8_t type);

    static Result<Transaction> parseTyped(BytesView in, bool exact);

    uint8_t type_ = kLegacyTxType;
    uint256 chainId_;  // typed only
    uint256 nonce_, gasPrice_, gasTipCap_, gas_, value_, v_, r_, s_;
    std::optional<Address> to_;
    AccessList accessList_;
    uint256 blobFeeCap_;
    std::vector<Hash> blobHashes_;
    Bytes enc_;
    // Offsets into enc_: the signed fields (up to the signature), and the data's payload.
    size_t fieldsBegin_ = 0, fieldsEnd_ = 0, dataBegin_ = 0, dataSize_ = 0;
    Cached<Hash> hash_;
    Cached<Address> sender_;
};

// The signing hash of fields not yet made into a transaction (see Transaction::signingHash).
Hash signingHash(const TxFields& fields, const std::optional<uint256>& chainId);

}  // namespace ethlib::types
