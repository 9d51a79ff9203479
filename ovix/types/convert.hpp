#pragma once
// Small conversions between the schema's records and the application's values, shared by the
// two servers.

#include <string>

#include "codec/io.hpp"
#include "ovix/types/result.hpp"

namespace brivane::ovix {

// A Protocol Buffers bytes field as a byte view (valid while the field is).
inline codec::BytesView bytesView(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Puts a Result's code, data and log into a ResponseCheckTx, ResponseDeliverTx or ResponseCommit.
template <class Response>
void fillResponse(Response* res, const Result& r) {
    res->set_code(r.Code);
    res->set_data(std::string(r.Data.asStringView()));
    res->set_log(r.Log);
}

}  // namespace brivane::ovix
