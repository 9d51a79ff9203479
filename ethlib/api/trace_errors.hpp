#pragma once
// The texts with which traces name why a step or a frame failed, as Ethereum tools expect them
// ("out of gas", "invalid jump destination", "stack underflow (0 <=> 2)", ...).

#include <cstddef>
#include <cstdint>
#include <string>

#include "ethlib/vm/host.hpp"

namespace ethlib::api {

// The error of an instruction `op` that ended its frame with `status` while the stack held
// `stackSize` items; empty for Success and Revert (a revert is not an error of its step).
std::string stepErrorText(vm::StatusCode status, uint8_t op, size_t stackSize);

// The error of a whole frame: "execution reverted" for Revert, else the step error without its
// details.
std::string frameErrorText(vm::StatusCode status);

// The reason string of a revert output that encodes Error(string); empty when it does not.
std::string revertReason(BytesView output);

}  // namespace ethlib::api
