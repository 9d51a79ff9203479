#pragma once
// A signed Ethereum transaction:
//   RLP [nonce, gas price, gas limit, to, value, data, v, r, s]
// with `to` empty for a contract creation. v is 27 or 28 for an unprotected signature, or
// chainId * 2 + 35 or + 36 for a replay-protected one (EIP-155).
//
// A `Transaction` is immutable. It keeps its own RLP encoding (the bytes that travel and get
// stored), so re-encoding is a copy and `data()` is a view into it. The hash and the signer's
// address are computed on first use and kept; both caches may be filled from several threads at
// once. Which signature rules a sender must satisfy is the business of `Signer` (signer.hpp).

#include <cstdint>
#include <optional>

#include "ethlib/base/bytes.hpp"
#include "ethlib/base/keccak.hpp"
#include "ethlib/base/rlp.hpp"
#include "ethlib/base/uint256.hpp"
#include "ethlib/types/cached.hpp"

namespace ethlib::types {

// The fields a sender signs: what a caller fills in to make a new transaction.
struct TxFields {
    uint256 nonce;
    uint256 gasPrice;
    uint256 gas;
    std::optional<Address> to;  // absent: create a contract
    uint256 value;
    Bytes data;

    bool operator==(const TxFields&) const = default;
};

// Gas every transaction pays before execution.
inline constexpr uint64_t kTxGas = 21000;
inline constexpr uint64_t kTxGasContractCreation = 53000;  // Homestead (EIP-2) creation
inline constexpr uint64_t kTxDataZeroGas = 4;
inline constexpr uint64_t kTxDataNonZeroGas = 68;

// Intrinsic gas: 21000 (53000 for a creation from Homestead on) plus 4 per zero byte and 68 per
// non-zero byte of data. Never overflows: the data would have to be petabytes long.
uint64_t intrinsicGas(BytesView data, bool creation, bool homestead);

class Transaction {
  public:
    // Decodes one transaction from the front of `in`; bytes after it are ignored.
    static Result<Transaction> decode(BytesView in);
    // Decodes `in`, which must hold exactly one transaction and nothing after it.
    static Result<Transaction> decodeExact(BytesView in);
    // Decodes an RLP item already split off (a transaction inside a block body).
    static Result<Transaction> fromItem(const rlp::Item& item);
    // A transaction from its fields and signature values.
    static Transaction make(const TxFields& fields, const uint256& v, const uint256& r,
                            const uint256& s);

    const uint256& nonce() const { return nonce_; }
    const uint256& gasPrice() const { return gasPrice_; }
    const uint256& gas() const { return gas_; }
    const std::optional<Address>& to() const { return to_; }
    bool isCreation() const { return !to_.has_value(); }
    const uint256& value() const { return value_; }
    BytesView data() const { return BytesView(enc_.data() + dataBegin_, dataSize_); }
    const uint256& v() const { return v_; }
    const uint256& r() const { return r_; }
    const uint256& s() const { return s_; }
    TxFields fields() const;

    // The RLP encoding.
    const Bytes& encoded() const { return enc_; }
    size_t size() const { return enc_.size(); }
    void encodeTo(Bytes& out) const { rlp::appendRaw(out, enc_); }

    // Keccak-256 of the encoding.
    Hash hash() const {
        return hash_.getOr([this] { return keccak256(enc_); });
    }

    // EIP-155: true unless v is 27 or 28.
    bool isProtected() const;
    // The chain id a protected signature carries, (v - 35) / 2; 0 for an unprotected one (and
    // for a v below 35, which no signer accepts).
    uint256 chainId() const;

    // value + gas price * gas limit, or nothing when the sum does not fit in 256 bits (then no
    // balance can pay for the transaction).
    std::optional<uint256> cost() const;

    uint64_t intrinsicGas(bool homestead) const {
        return types::intrinsicGas(data(), isCreation(), homestead);
    }

    // The hash the sender signed: Keccak-256 of RLP [nonce, gas price, gas, to, value, data],
    // with chainId, 0, 0 appended for an EIP-155 signature.
    Hash signingHash(const std::optional<uint256>& chainId) const;

    // The address recovered from the signature, kept by `Signer` once it has checked the
    // signature values against its rules. The recovered address depends on the transaction
    // alone (v fixes which signing hash applies), so one slot serves every signer.
    const Address* cachedSender() const { return sender_.get(); }
    void cacheSender(const Address& a) const { sender_.set(a); }

  private:
    Transaction() = default;
    static Result<Transaction> parse(const rlp::Item& item);

    uint256 nonce_, gasPrice_, gas_, value_, v_, r_, s_;
    std::optional<Address> to_;
    Bytes enc_;
    // Offsets into enc_: the six signed fields, and the data's payload.
    size_t fieldsBegin_ = 0, fieldsEnd_ = 0, dataBegin_ = 0, dataSize_ = 0;
    Cached<Hash> hash_;
    Cached<Address> sender_;
};

// The signing hash of fields not yet made into a transaction (see Transaction::signingHash).
Hash signingHash(const TxFields& fields, const std::optional<uint256>& chainId);

}  // namespace ethlib::types
