#pragma once
// OVIX result codes. CodeType is the schema's enumeration (a signed 32-bit value; 0 is OK); any
// int32 may arrive on the wire, also values that have no name.

#include <string>

#include "types/types.pb.h"

namespace brivane::ovix {

using CodeType = ::types::CodeType;

inline bool IsOK(CodeType code) {
    return code == ::types::OK;
}

// The code's name ("OK", "BaseInsufficientGasPrice", ...); a value without a name gives its
// decimal number ("7").
std::string CodeTypeString(CodeType code);

}  // namespace brivane::ovix
