#pragma once
// The process-wide root logger. Everything the program and the Ethereum library log goes through
// here; the root's handler (a discarding one until start-up installs the console handler) decides
// what reaches the console.
//
//   log::info("Imported new chain segment", "blocks", 1, "hash", hash);

#include <memory>
#include <string_view>
#include <utility>

#include "log/record.hpp"

namespace brivane::log {

// Replaces the root handler. Thread-safe; meant to be called once during start-up.
void setRootHandler(std::shared_ptr<Handler> handler);
std::shared_ptr<Handler> rootHandler();

// Logs one record through the root handler, stamping the current time. An odd context gets the
// missing value completed by the handler's formatter.
void write(Level level, std::string_view message, KeyVals context);

template <class... A>
void crit(std::string_view m, A&&... a) { write(Level::Crit, m, KeyVals{Value(std::forward<A>(a))...}); }
template <class... A>
void error(std::string_view m, A&&... a) { write(Level::Error, m, KeyVals{Value(std::forward<A>(a))...}); }
template <class... A>
void warn(std::string_view m, A&&... a) { write(Level::Warn, m, KeyVals{Value(std::forward<A>(a))...}); }
template <class... A>
void info(std::string_view m, A&&... a) { write(Level::Info, m, KeyVals{Value(std::forward<A>(a))...}); }
template <class... A>
void debug(std::string_view m, A&&... a) { write(Level::Debug, m, KeyVals{Value(std::forward<A>(a))...}); }
template <class... A>
void trace(std::string_view m, A&&... a) { write(Level::Trace, m, KeyVals{Value(std::forward<A>(a))...}); }

}  // namespace brivane::log
