#pragma once
// Params: the positional parameters of one call as a method handler sees them.
//
// The framework has already checked the count against the method's declared arity, so a handler
// reads its required arguments directly and its optional ones as null when the caller left them
// out (trailing optional parameters may be missing). get<T> converts one argument with
// nlohmann's conversions and turns a failure into the -32602 error naming the argument.
//
//   auto addr = p.get<std::string>(0);
//   if (!addr) return addr.error();

#include <cstddef>
#include <string>

#include "ethlib/rpc/error.hpp"

namespace ethlib::rpc {

class Params {
  public:
    // `array` must be a JSON array and outlive this view.
    explicit Params(const json& array) : array_(&array) {}

    size_t size() const { return array_->size(); }
    bool has(size_t i) const { return i < array_->size() && !(*array_)[i].is_null(); }
    // The i-th argument, or null when it was left out.
    const json& operator[](size_t i) const;
    const json& array() const { return *array_; }

    template <class T>
    RpcResult<T> get(size_t i) const {
        try {
            return (*this)[i].template get<T>();
        } catch (const std::exception& e) {
            return invalidArgument(i, e.what());
        }
    }

    // "invalid argument <i>: <reason>" (-32602).
    static RpcError invalidArgument(size_t i, std::string_view reason);

  private:
    const json* array_;
};

}  // namespace ethlib::rpc
