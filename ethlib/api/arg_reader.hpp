#pragma once
// ArgReader: reads a method's positional parameters with the decoders of encoding.hpp and keeps
// the first failure as the "invalid argument <i>: <reason>" error (-32602).
//
//   ArgReader a(p);
//   auto addr = a.req(0, decodeAddress);
//   auto block = a.opt(1, decodeBlockNumber, BlockNumber::latest());
//   if (!a.ok()) return a.error();
//   use(*addr, block);
//
// After a failure the later reads decode nothing and give empty or default values.

#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

#include "ethlib/api/encoding.hpp"
#include "ethlib/rpc/params.hpp"

namespace ethlib::api {

class ArgReader {
  public:
    explicit ArgReader(const rpc::Params& p) : p_(p) {}

    // A parameter that must be present (not null).
    template <class F>
    auto req(size_t i, F decode) -> std::optional<std::decay_t<decltype(*decode(json()))>> {
        if (err_) return std::nullopt;
        auto r = decode(p_[i]);
        if (!r) {
            err_ = rpc::Params::invalidArgument(i, r.error().text());
            return std::nullopt;
        }
        return std::move(*r);
    }

    // A parameter that may be left out or null: then `dflt`.
    template <class F, class T>
    T opt(size_t i, F decode, T dflt) {
        if (err_ || !p_.has(i)) return dflt;
        auto r = decode(p_[i]);
        if (!r) {
            err_ = rpc::Params::invalidArgument(i, r.error().text());
            return dflt;
        }
        return T(std::move(*r));
    }

    bool ok() const { return !err_; }
    const rpc::RpcError& error() const { return *err_; }

  private:
    const rpc::Params& p_;
    std::optional<rpc::RpcError> err_;
};

// Decoders for plain JSON values, in the shape ArgReader takes.
Result<bool> decodeBool(const json& v);
Result<std::string> decodeString(const json& v);
// A non-negative JSON number, or a quantity (the debug methods take plain numbers).
Result<uint64_t> decodeUint64Number(const json& v);

}  // namespace ethlib::api
