#pragma once
// Durations on the command line: a decimal number with a unit, "ms", "s" or "m" ("1s", "250ms",
// "2.5s"); a bare number is seconds.

#include <chrono>
#include <optional>
#include <string_view>

namespace brivane::devengine {

std::optional<std::chrono::milliseconds> parseDuration(std::string_view text);

}  // namespace brivane::devengine
