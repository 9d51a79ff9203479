#include "ethlib/rpc/params.hpp"

namespace ethlib::rpc {

namespace {
const json kNull;

// nlohmann's texts start with "[json.exception.type_error.302] "; the tag says nothing to a
// caller of the API.
std::string_view withoutExceptionTag(std::string_view what) {
    if (what.starts_with("[json.exception.")) {
        size_t end = what.find("] ");
        if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return what;
}
}  // namespace

const json& Params::operator[](size_t i) const {
    return i < array_->size() ? (*array_)[i] : kNull;
}

RpcError Params::invalidArgument(size_t i, std::string_view reason) {
    std::string m = "invalid argument " + std::to_string(i) + ": ";
    m += withoutExceptionTag(reason);
    return RpcError::invalidParams(std::move(m));
}

}  // namespace ethlib::rpc
