/*
 * Parses a command-line duration into whole milliseconds: a leading run of digits and dots is read
 * as a decimal number, and whatever follows must be exactly one unit or nothing. Anything else, a
 * non-finite result or more than 10^12 ms gives nullopt.
 */
#include "tools/devengine/duration.hpp"

#include <cctype>
#include <cmath>
#include <string>

namespace brivane::devengine {

std::optional<std::chrono::milliseconds> parseDuration(std::string_view text) {
    size_t end = 0;
    // Only digits and dots are scanned, so a sign or leading space leaves end at 0 and is
    // rejected.
    while (end < text.size() &&
           (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.'))
        ++end;
    if (end == 0) return std::nullopt;
    double value;
    try {
        size_t used = 0;
        value = std::stod(std::string(text.substr(0, end)), &used);
        // The scan accepts text such as "1.2.3"; stod stops at the second dot, so used != end
        // rejects it.
        if (used != end) return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    std::string_view unit = text.substr(end);
    double ms;
    if (unit == "ms")
        ms = value;
    else if (unit == "s" || unit.empty())
        ms = value * 1000;
    else if (unit == "m")
        ms = value * 60000;
    else
        return std::nullopt;
    if (!std::isfinite(ms) || ms > 1e12) return std::nullopt;
    // Rounds to the nearest millisecond: "2.5s" gives 2500 and "0.4ms" gives 0.
    return std::chrono::milliseconds(static_cast<int64_t>(std::llround(ms)));
}

}  // namespace brivane::devengine
