#pragma once
// A log record and its levels, and the handler interface that turns records into output.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "log/value.hpp"

namespace brivane::log {

// Level numbers, most severe first. A handler's verbosity passes levels numbered at or below it.
enum class Level : int { Crit = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Record {
    std::chrono::system_clock::time_point time;
    Level level = Level::Info;
    std::string message;
    KeyVals context;  // key, value, key, value, ...
};

// Consumes records. Implementations are safe to call from any thread.
class Handler {
  public:
    virtual ~Handler() = default;
    virtual void handle(const Record& record) = 0;
    // Whether a record at `level` could have any effect. Callers may skip building records that
    // would be dropped; a handler that filters must still check in handle().
    virtual bool enabled(Level) const { return true; }
};

// The five-character tag of a level as it appears at the start of a console line ("INFO ").
constexpr std::string_view levelTag(Level level) {
    switch (level) {
        case Level::Crit:
            return "CRIT ";
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return "WARN ";
        case Level::Info:
            return "INFO ";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
    }
    return "?????";
}

}  // namespace brivane::log
