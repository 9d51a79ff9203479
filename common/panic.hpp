#pragma once
// Aborts for conditions that cannot arise in normal running: the message goes to standard error
// and the process ends with a failure status, cleaning nothing up.

#include <string_view>

namespace brivane {

[[noreturn]] void PanicSanity(std::string_view value);  // "Panicked on a Sanity Check: %v"
[[noreturn]] void PanicCrisis(std::string_view value);  // "Panicked on a Crisis: %v"

}  // namespace brivane
