#include "ethlib/types/transaction.hpp"

#include <algorithm>

#include "ethlib/base/keccak.hpp"
#include "ethlib/types/rlp_util.hpp"

namespace ethlib::types {

uint64_t intrinsicGas(BytesView data, bool creation, bool homestead) {
    uint64_t gas = (creation && homestead) ? kTxGasContractCreation : kTxGas;
    uint64_t zeros = static_cast<uint64_t>(std::count(data.begin(), data.end(), uint8_t{0}));
    uint64_t nonZeros = data.size() - zeros;
    return gas + zeros * kTxDataZeroGas + nonZeros * kTxDataNonZeroGas;
}

namespace {

// Appends the EIP-155 tail [chainId, 0, 0] of a signing payload.
void appendChainTail(Bytes& out, const uint256& chainId) {
    rlp::appendUint(out, chainId);
    rlp::appendUint(out, uint64_t{0});
    rlp::appendUint(out, uint64_t{0});
}

}  // namespace

Hash signingHash(const TxFields& f, const std::optional<uint256>& chainId) {
    Bytes buf;
    buf.reserve(f.data.size() + 192);
    size_t m = rlp::beginList(buf);
    rlp::appendUint(buf, f.nonce);
    rlp::appendUint(buf, f.gasPrice);
    rlp::appendUint(buf, f.gas);
    rlp::appendBytes(buf, f.to ? f.to->view() : BytesView());
    rlp::appendUint(buf, f.value);
    rlp::appendBytes(buf, f.data);
    if (chainId) appendChainTail(buf, *chainId);
    rlp::endList(buf, m);
    return keccak256(buf);
}

Result<Transaction> Transaction::parse(const rlp::Item& item) {
    if (!item.isList) return Error("transaction: expected a list, got a byte string");
    const uint8_t* base = item.encoded.data();
    Transaction tx;
    rlp::ListReader r(item.payload);

    Status s = readInto(r, tx.nonce_);
    if (s) s = readInto(r, tx.gasPrice_);
    if (s) s = readInto(r, tx.gas_);
    if (s) {
        auto to = r.next();
        if (!to) {
            s = to.error();
        } else if (to->isList) {
            s = Error("recipient: expected a byte string, got a list");
        } else if (to->payload.size() == 20) {
            tx.to_ = Address::fromView(to->payload);
        } else if (!to->payload.empty()) {
            s = Error("recipient must be 20 bytes or empty, got " +
                      std::to_string(to->payload.size()));
        }
    }
    if (s) s = readInto(r, tx.value_);
    if (s) {
        auto data = r.next();
        if (!data) {
            s = data.error();
        } else if (data->isList) {
            s = Error("data: expected a byte string, got a list");
        } else {
            tx.dataBegin_ = static_cast<size_t>(data->payload.data() - base);
            tx.dataSize_ = data->payload.size();
            tx.fieldsEnd_ = static_cast<size_t>(data->encoded.data() + data->encoded.size() - base);
        }
    }
    if (s) s = readInto(r, tx.v_);
    if (s) s = readInto(r, tx.r_);
    if (s) s = readInto(r, tx.s_);
    if (s) s = r.finish();
    if (!s) return withContext("transaction", s.error());

    tx.fieldsBegin_ = static_cast<size_t>(item.payload.data() - base);
    tx.enc_.assign(item.encoded.begin(), item.encoded.end());
    // An empty data payload may point anywhere; keep its offset inside the encoding.
    if (tx.dataSize_ == 0) tx.dataBegin_ = tx.fieldsEnd_;
    return tx;
}

Result<Transaction> Transaction::decode(BytesView in) {
    auto item = rlp::decodeFirst(in);
    if (!item) return withContext("transaction", item.error());
    return parse(*item);
}

Result<Transaction> Transaction::decodeExact(BytesView in) {
    auto item = rlp::decodeExact(in);
    if (!item) return withContext("transaction", item.error());
    return parse(*item);
}

Result<Transaction> Transaction::fromItem(const rlp::Item& item) {
    return parse(item);
}

Transaction Transaction::make(const TxFields& f, const uint256& v, const uint256& r,
                              const uint256& s) {
    Bytes enc;
    enc.reserve(f.data.size() + 256);
    size_t m = rlp::beginList(enc);
    rlp::appendUint(enc, f.nonce);
    rlp::appendUint(enc, f.gasPrice);
    rlp::appendUint(enc, f.gas);
    rlp::appendBytes(enc, f.to ? f.to->view() : BytesView());
    rlp::appendUint(enc, f.value);
    rlp::appendBytes(enc, f.data);
    rlp::appendUint(enc, v);
    rlp::appendUint(enc, r);
    rlp::appendUint(enc, s);
    rlp::endList(enc, m);
    // Our own encoding always parses; parsing it fills the offsets in one place.
    auto tx = decodeExact(enc);
    assert(tx);
    return std::move(*tx);
}

TxFields Transaction::fields() const {
    BytesView d = data();
    return TxFields{nonce_, gasPrice_, gas_, to_, value_, Bytes(d.begin(), d.end())};
}

bool Transaction::isProtected() const {
    return v_ != 27 && v_ != 28;
}

uint256 Transaction::chainId() const {
    if (!isProtected() || v_ < 35) return 0;
    return (v_ - 35) >> 1;
}

std::optional<uint256> Transaction::cost() const {
    // gas price * gas overflows only when the operands' widths add up to more than 256 bits;
    // check the rare wide case exactly with a division.
    uint256 fee;
    if (gasPrice_ != 0 && gas_ != 0) {
        if (bitWidth(gasPrice_) + bitWidth(gas_) > 256 && gas_ > (~uint256(0)) / gasPrice_)
            return std::nullopt;
        fee = gasPrice_ * gas_;
    }
    uint256 total = fee + value_;
    if (total < fee) return std::nullopt;
    return total;
}

Hash Transaction::signingHash(const std::optional<uint256>& chainId) const {
    // The six signed fields sit unchanged in our encoding; only the list header differs.
    BytesView fields(enc_.data() + fieldsBegin_, fieldsEnd_ - fieldsBegin_);
    Bytes buf;
    buf.reserve(fields.size() + 48);
    size_t m = rlp::beginList(buf);
    buf.insert(buf.end(), fields.begin(), fields.end());
    if (chainId) appendChainTail(buf, *chainId);
    rlp::endList(buf, m);
    return keccak256(buf);
}

}  // namespace ethlib::types
