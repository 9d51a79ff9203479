#pragma once
// The process-wide root logger. Everything the program and the Ethereum library log goes through
// here; the root's handler (a discarding one until start-up installs the console handler) decides
// what reaches the console.
//
//   log::info("Imported new chain segment", "blocks", 1, "hash", hash);
//
// A call whose level the handler would drop returns before building its record.

#include <memory>
#include <string_view>
#include <utility>

#include "log/record.hpp"

namespace brivane::log {

// Replaces the root handler (null restores the discarding one). Thread-safe; meant to be called
// once during start-up. A handler once installed stays alive until the process ends, so a log
// call racing with the replacement still finds a live handler.
void setRootHandler(std::shared_ptr<Handler> handler);
std::shared_ptr<Handler> rootHandler();

// Whether the root handler would keep a record at `level`. One atomic load and a virtual call.
bool enabled(Level level);

// Logs one record through the root handler, stamping the current time. An odd context is
// completed first: nil for the missing value, then the error key with a notice.
void write(Level level, std::string_view message, KeyVals context);

template <class... A>
void logAt(Level level, std::string_view m, A&&... a) {
    if (enabled(level)) write(level, m, KeyVals{Value(std::forward<A>(a))...});
}
template <class... A>
void crit(std::string_view m, A&&... a) {
    logAt(Level::Crit, m, std::forward<A>(a)...);
}
template <class... A>
void error(std::string_view m, A&&... a) {
    logAt(Level::Error, m, std::forward<A>(a)...);
}
template <class... A>
void warn(std::string_view m, A&&... a) {
    logAt(Level::Warn, m, std::forward<A>(a)...);
}
template <class... A>
void info(std::string_view m, A&&... a) {
    logAt(Level::Info, m, std::forward<A>(a)...);
}
template <class... A>
void debug(std::string_view m, A&&... a) {
    logAt(Level::Debug, m, std::forward<A>(a)...);
}
template <class... A>
void trace(std::string_view m, A&&... a) {
    logAt(Level::Trace, m, std::forward<A>(a)...);
}

}  // namespace brivane::log
