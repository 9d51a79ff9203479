/*
 * Builds, parses and hashes transactions around one kept encoding. Parsing walks the RLP list
 * field by field in the order each type defines, stores the decoded values, and records byte
 * offsets into the encoding for the signed fields and for the data. make encodes the fields and a
 * signature, then reparses its own bytes so that those offsets are filled by the same code.
 * Transaction::signingHash reuses the recorded field bytes under a new list header. The free
 * signingHash builds the same bytes from TxFields through appendSignedFields, so the encoder and
 * the parser must list the fields in the same order.
 */
#include "ethlib/types/transaction.hpp"

#include <algorithm>

#include "ethlib/base/keccak.hpp"
#include "ethlib/types/rlp_util.hpp"

namespace ethlib::types {

uint64_t intrinsicGas(BytesView data, bool creation, bool homestead) {
    return intrinsicGas(data, creation, IntrinsicRules{homestead, false, false});
}

uint64_t intrinsicGas(BytesView data, bool creation, const IntrinsicRules& rules,
                      size_t accessAddresses, size_t accessStorageKeys) {
    // The creation surcharge applies only from Homestead on; before that a creation pays the same
    // 21000 as a call.
    uint64_t gas = (creation && rules.homestead) ? kTxGasContractCreation : kTxGas;
    uint64_t zeros = static_cast<uint64_t>(std::count(data.begin(), data.end(), uint8_t{0}));
    uint64_t nonZeros = data.size() - zeros;
    // Example: data 00 01 00 ff as a Homestead creation before Istanbul costs 53000 + 2 * 4 + 2 *
    // 68 = 53144.
    gas += zeros * kTxDataZeroGas +
           nonZeros * (rules.istanbul ? kTxDataNonZeroGasIstanbul : kTxDataNonZeroGas);
    // Init code is charged per started 32-byte word: 33 bytes round up to 2 words, which adds 4
    // gas.
    if (creation && rules.shanghai) gas += (data.size() + 31) / 32 * kInitCodeWordGas;
    gas +=
        accessAddresses * kTxAccessListAddressGas + accessStorageKeys * kTxAccessListStorageKeyGas;
    return gas;
}

size_t storageKeyCount(const AccessList& list) {
    size_t n = 0;
    for (const AccessTuple& t : list) n += t.storageKeys.size();
    return n;
}

namespace {

// Appends the EIP-155 tail [chainId, 0, 0] of a signing payload.
void appendChainTail(Bytes& out, const uint256& chainId) {
    // The tail goes inside the same list as the signed fields, right after data, and before the
    // header is closed.
    rlp::appendUint(out, chainId);
    rlp::appendUint(out, uint64_t{0});
    rlp::appendUint(out, uint64_t{0});
}

}  // namespace

namespace {

void appendAccessList(Bytes& out, const AccessList& list) {
    // Each entry is a two-item list of the address and a nested list of its storage keys; an entry
    // with no keys still writes an empty key list.
    size_t m = rlp::beginList(out);
    for (const AccessTuple& t : list) {
        size_t mt = rlp::beginList(out);
        rlp::appendBytes(out, t.address.view());
        size_t mk = rlp::beginList(out);
        for (const Hash& k : t.storageKeys) rlp::appendBytes(out, k.view());
        rlp::endList(out, mk);
        rlp::endList(out, mt);
    }
    rlp::endList(out, m);
}

// Appends the signed fields of `f` (everything but the signature) to an open list.
void appendSignedFields(Bytes& out, const TxFields& f) {
    // The typed forms lead with the chain id. A legacy list never carries it; its chain id enters
    // only through the EIP-155 tail or through v.
    if (f.type != kLegacyTxType) rlp::appendUint(out, f.chainId);
    rlp::appendUint(out, f.nonce);
    // Types 2 and 3 write the tip cap and then the fee cap where the other types write the gas
    // price, so the gasPrice of such fields is never encoded.
    if (f.type == kDynamicFeeTxType || f.type == kBlobTxType) {
        rlp::appendUint(out, f.maxPriorityFeePerGas);
        rlp::appendUint(out, f.maxFeePerGas);
    } else {
        rlp::appendUint(out, f.gasPrice);
    }
    rlp::appendUint(out, f.gas);
    // An absent recipient is written as the empty byte string, which parseFields reads back as a
    // creation.
    rlp::appendBytes(out, f.to ? f.to->view() : BytesView());
    rlp::appendUint(out, f.value);
    rlp::appendBytes(out, f.data);
    if (f.type != kLegacyTxType) appendAccessList(out, f.accessList);
    if (f.type == kBlobTxType) {
        rlp::appendUint(out, f.maxFeePerBlobGas);
        size_t m = rlp::beginList(out);
        for (const Hash& h : f.blobHashes) rlp::appendBytes(out, h.view());
        rlp::endList(out, m);
    }
}

}  // namespace

Hash signingHash(const TxFields& f, const std::optional<uint256>& chainId) {
    Bytes buf;
    // The reservation is only an estimate of the final size; the buffer grows if it is exceeded.
    buf.reserve(f.data.size() + 192 + f.accessList.size() * 64);
    // The type byte sits outside the RLP list, as it does in the typed encoding itself.
    if (f.type != kLegacyTxType) buf.push_back(f.type);
    size_t m = rlp::beginList(buf);
    appendSignedFields(buf, f);
    if (f.type == kLegacyTxType && chainId) appendChainTail(buf, *chainId);
    rlp::endList(buf, m);
    return keccak256(buf);
}

namespace {

Status readAccessList(rlp::ListReader& r, AccessList& out) {
    auto list = r.next();
    if (!list) return list.error();
    if (!list->isList) return Error("access list: expected a list, got a byte string");
    rlp::ListReader entries(list->payload);
    while (!entries.atEnd()) {
        auto entry = entries.next();
        if (!entry) return withContext("access list", entry.error());
        if (!entry->isList) return Error("access list: entry is not a list");
        rlp::ListReader er(entry->payload);
        AccessTuple t;
        // An entry must hold exactly an address and a list of keys; er.finish below refuses
        // anything after them.
        Status s = readFixed(er, t.address, "access list address");
        if (!s) return s;
        auto keys = er.next();
        if (!keys) return withContext("access list", keys.error());
        if (!keys->isList) return Error("access list: storage keys are not a list");
        rlp::ListReader kr(keys->payload);
        while (!kr.atEnd()) {
            Hash k;
            if (Status ks = readFixed(kr, k, "access list storage key"); !ks) return ks;
            t.storageKeys.push_back(k);
        }
        if (Status fs = er.finish(); !fs) return withContext("access list entry", fs.error());
        out.push_back(std::move(t));
    }
    return {};
}

}  // namespace

// Reads the fields of a legacy list (type 0) or of a typed one from `item`, whose bytes lie in
// `base` (the future encoding).
Result<Transaction> Transaction::parse(const rlp::Item& item) {
    return parseFields(item, kLegacyTxType);
}

Result<Transaction> Transaction::parseFields(const rlp::Item& item, uint8_t type) {
    if (!item.isList) return Error("transaction: expected a list, got a byte string");
    const bool typed = type != kLegacyTxType;
    // Offsets are taken against the encoding, which for a typed transaction starts one byte
    // before the list (the type byte).
    const uint8_t* base = item.encoded.data() - (typed ? 1 : 0);
    Transaction tx;
    tx.type_ = type;
    rlp::ListReader r(item.payload);

    Status s;
    // Each read advances r in field order. Once s holds an error, every later step is skipped, so
    // the first failure is the one reported.
    if (typed) s = readInto(r, tx.chainId_);
    if (s) s = readInto(r, tx.nonce_);
    if (s) {
        if (type == kDynamicFeeTxType || type == kBlobTxType) {
            s = readInto(r, tx.gasTipCap_);
            if (s) s = readInto(r, tx.gasPrice_);
        } else {
            s = readInto(r, tx.gasPrice_);
            // Types 0 and 1 have a single price. Copying it into the tip cap makes
            // effectiveGasPrice return the gas price itself whenever the price covers the base
            // fee.
            tx.gasTipCap_ = tx.gasPrice_;
        }
    }
    if (s) s = readInto(r, tx.gas_);
    if (s) {
        // A 20-byte string is the recipient and an empty one means a creation. Any other length,
        // or a list, is an error, and type 3 may not be a creation.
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
        } else if (type == kBlobTxType) {
            s = Error("a blob transaction cannot create a contract");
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
            // Offsets are relative to base so that they index enc_, which is built below from
            // these same bytes, with the type byte prepended for a typed transaction.
            tx.dataBegin_ = static_cast<size_t>(data->payload.data() - base);
            tx.dataSize_ = data->payload.size();
            tx.fieldsEnd_ = static_cast<size_t>(data->encoded.data() + data->encoded.size() - base);
        }
    }
    if (s && typed) s = readAccessList(r, tx.accessList_);
    if (s && type == kBlobTxType) {
        s = readInto(r, tx.blobFeeCap_);
        if (s) {
            auto hashes = r.next();
            if (!hashes) {
                s = hashes.error();
            } else if (!hashes->isList) {
                s = Error("blob hashes: expected a list, got a byte string");
            } else {
                rlp::ListReader hr(hashes->payload);
                while (s && !hr.atEnd()) {
                    Hash h;
                    s = readFixed(hr, h, "blob hash");
                    if (s) tx.blobHashes_.push_back(h);
                }
            }
        }
    }
    // r now stands at the y parity, so everything before it is the signed part.
    if (s && typed) tx.fieldsEnd_ = static_cast<size_t>(r.remaining().data() - base);
    if (s) s = readInto(r, tx.v_);
    // The typed y parity is limited to 0 or 1 here, and sender takes the recovery id straight from
    // v.
    if (s && typed && tx.v_ > 1) s = Error("y parity must be 0 or 1");
    if (s) s = readInto(r, tx.r_);
    if (s) s = readInto(r, tx.s_);
    // finish refuses any item after s, which is how an encoding with too many fields fails.
    if (s) s = r.finish();
    if (!s) return withContext("transaction", s.error());

    // The payload start skips the list header. That header's length covers the signature, so it
    // differs from the one signingHash writes.
    tx.fieldsBegin_ = static_cast<size_t>(item.payload.data() - base);
    if (typed) {
        tx.enc_.reserve(item.encoded.size() + 1);
        tx.enc_.push_back(type);
    }
    tx.enc_.insert(tx.enc_.end(), item.encoded.begin(), item.encoded.end());
    // An empty data payload may point anywhere; keep its offset inside the encoding.
    if (tx.dataSize_ == 0) tx.dataBegin_ = tx.fieldsEnd_;
    return tx;
}

Result<Transaction> Transaction::parseTyped(BytesView in, bool exact) {
    // Callers reach this only with non-empty input. A first byte below 0x80 cannot begin an RLP
    // list, which is how decode and fromItem tell a typed encoding from a legacy one; type byte 0
    // and types above 3 are refused here.
    const uint8_t type = in[0];
    if (type != kAccessListTxType && type != kDynamicFeeTxType && type != kBlobTxType)
        return Error("transaction type not supported: " + std::to_string(type));
    BytesView rest = in.subspan(1);
    // When exact is false, bytes after the list are left unread.
    auto item = exact ? rlp::decodeExact(rest) : rlp::decodeFirst(rest);
    if (!item) return withContext("transaction", item.error());
    return parseFields(*item, type);
}

Result<Transaction> Transaction::decode(BytesView in) {
    // Empty input falls through to the RLP decoder, which fails on it.
    if (!in.empty() && in[0] < 0x80) return parseTyped(in, false);
    auto item = rlp::decodeFirst(in);
    if (!item) return withContext("transaction", item.error());
    return parse(*item);
}

Result<Transaction> Transaction::decodeExact(BytesView in) {
    if (!in.empty() && in[0] < 0x80) return parseTyped(in, true);
    auto item = rlp::decodeExact(in);
    if (!item) return withContext("transaction", item.error());
    return parse(*item);
}

Result<Transaction> Transaction::fromItem(const rlp::Item& item) {
    if (item.isList) return parse(item);
    // A typed transaction wrapped in a byte string; a legacy list inside a string is refused.
    if (item.payload.empty() || item.payload[0] >= 0x80)
        return Error("transaction: byte string does not hold a typed transaction");
    // The string's whole payload must be exactly one typed transaction, with nothing after it.
    return parseTyped(item.payload, true);
}

Transaction Transaction::make(const TxFields& f, const uint256& v, const uint256& r,
                              const uint256& s) {
    Bytes enc;
    enc.reserve(f.data.size() + 256 + f.accessList.size() * 64);
    if (f.type != kLegacyTxType) enc.push_back(f.type);
    size_t m = rlp::beginList(enc);
    appendSignedFields(enc, f);
    // The signature follows the signed fields inside the same list, so the offsets that parsing
    // records stop exactly before v.
    rlp::appendUint(enc, v);
    rlp::appendUint(enc, r);
    rlp::appendUint(enc, s);
    rlp::endList(enc, m);
    // Our own encoding always parses; parsing it fills the offsets in one place.
    auto tx = decodeExact(enc);
    assert(tx);
    return std::move(*tx);
}

// Reverses the mapping made by parseFields. For types 2 and 3, gasPrice_ holds the fee cap; it
// goes back to maxFeePerGas, and gasPrice is reported as 0.
TxFields Transaction::fields() const {
    BytesView d = data();
    TxFields f;
    f.nonce = nonce_;
    f.gasPrice = gasPrice_;
    f.gas = gas_;
    f.to = to_;
    f.value = value_;
    f.data.assign(d.begin(), d.end());
    f.type = type_;
    if (isTyped()) {
        f.chainId = chainId_;
        f.accessList = accessList_;
    }
    if (type_ == kDynamicFeeTxType || type_ == kBlobTxType) {
        f.gasPrice = 0;
        f.maxPriorityFeePerGas = gasTipCap_;
        f.maxFeePerGas = gasPrice_;
    }
    if (type_ == kBlobTxType) {
        f.maxFeePerBlobGas = blobFeeCap_;
        f.blobHashes = blobHashes_;
    }
    return f;
}

std::optional<uint256> Transaction::effectiveGasPrice(const uint256& baseFee) const {
    // Example: fee cap 11, tip 2 and base fee 10 leave room 1, so the price is 11; a fee cap of 9
    // gives nothing. For types 0 and 1 the tip equals the price, so the result is the gas price.
    if (gasPrice_ < baseFee) return std::nullopt;
    const uint256 room = gasPrice_ - baseFee;
    return baseFee + (gasTipCap_ < room ? gasTipCap_ : room);
}

uint8_t Transaction::recoveryId() const {
    // Typed v is the y parity itself; legacy v is decoded as in Signer::sender.
    if (isTyped()) return static_cast<uint8_t>(v_.low64() & 1);
    if (isProtected()) return static_cast<uint8_t>((v_ - 35).low64() & 1);
    return static_cast<uint8_t>(v_.low64() - 27);
}

bool Transaction::isProtected() const {
    // Any other legacy v counts as protected, including values below 35 that no signer accepts.
    return isTyped() || (v_ != 27 && v_ != 28);
}

uint256 Transaction::chainId() const {
    if (isTyped()) return chainId_;
    if (!isProtected() || v_ < 35) return 0;
    // Example: v 2709 gives 2674 >> 1 = 1337; v 35 and v 36 both give chain 0.
    return (v_ - 35) >> 1;
}

std::optional<uint256> Transaction::cost() const {
    // gas price * gas overflows only when the operands' widths add up to more than 256 bits;
    // check the rare wide case exactly with a division.
    uint256 fee;
    if (gasPrice_ != 0 && gas_ != 0) {
        // When the bit widths sum to 256 or less, the product stays below 2^256, so the division
        // runs only in the wide case. Example: price 2^128 and gas 2^127 have widths 129 and 128;
        // max / 2^128 is 2^128 - 1, which the gas does not exceed, so the fee is 2^255. For types
        // 2 and 3, gasPrice_ is the fee cap.
        if (bitWidth(gasPrice_) + bitWidth(gas_) > 256 && gas_ > (~uint256(0)) / gasPrice_)
            return std::nullopt;
        fee = gasPrice_ * gas_;
    }
    uint256 total = fee + value_;
    // Unsigned addition wraps, so a sum below fee means overflow: max + 1 gives 0.
    if (total < fee) return std::nullopt;
    return total;
}

Hash Transaction::signingHash(const std::optional<uint256>& chainId) const {
    // The signed fields sit unchanged in our encoding; only the list header differs.
    BytesView fields(enc_.data() + fieldsBegin_, fieldsEnd_ - fieldsBegin_);
    Bytes buf;
    buf.reserve(fields.size() + 48);
    if (isTyped()) buf.push_back(type_);
    size_t m = rlp::beginList(buf);
    buf.insert(buf.end(), fields.begin(), fields.end());
    // A typed transaction ignores the chain id argument because its own chain id is already among
    // the copied fields.
    if (chainId && !isTyped()) appendChainTail(buf, *chainId);
    rlp::endList(buf, m);
    return keccak256(buf);
}

}  // namespace ethlib::types
