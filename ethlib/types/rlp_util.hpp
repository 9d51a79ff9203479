#pragma once
// Small helpers shared by the decoders of this folder: open a list item, read a field into a
// member, and prefix an error with what was being decoded.

#include <string_view>

#include "ethlib/base/bytes.hpp"
#include "ethlib/base/rlp.hpp"
#include "ethlib/base/uint256.hpp"

namespace ethlib::types {

inline Error withContext(std::string_view what, const Error& e) {
    std::string m(what);
    m += ": ";
    m += e.message;
    return Error(std::move(m));
}

// A reader over the payload of `item`, or an error when `item` is a byte string.
inline Result<rlp::ListReader> listReader(const rlp::Item& item, std::string_view what) {
    if (!item.isList) return Error(std::string(what) + ": expected a list, got a byte string");
    return rlp::ListReader(item.payload);
}

inline Status readInto(rlp::ListReader& r, uint64_t& v) {
    auto x = r.nextUint64();
    if (!x) return x.error();
    v = *x;
    return {};
}
inline Status readInto(rlp::ListReader& r, uint256& v) {
    auto x = r.nextUint256();
    if (!x) return x.error();
    v = *x;
    return {};
}
inline Status readInto(rlp::ListReader& r, Hash& v) {
    auto x = r.nextHash();
    if (!x) return x.error();
    v = *x;
    return {};
}
inline Status readInto(rlp::ListReader& r, Address& v) {
    auto x = r.nextAddress();
    if (!x) return x.error();
    v = *x;
    return {};
}
inline Status readInto(rlp::ListReader& r, Bytes& v) {
    auto x = r.nextBytes();
    if (!x) return x.error();
    v = std::move(*x);
    return {};
}
// A byte string of exactly N bytes.
template <size_t N>
inline Status readFixed(rlp::ListReader& r, FixedBytes<N>& v, std::string_view what) {
    auto x = r.nextBytesView();
    if (!x) return x.error();
    if (x->size() != N)
        return Error(std::string(what) + " must be " + std::to_string(N) + " bytes, got " +
                     std::to_string(x->size()));
    std::memcpy(v.data(), x->data(), N);
    return {};
}

}  // namespace ethlib::types
