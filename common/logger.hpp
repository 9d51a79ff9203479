#pragma once
// The structured logger interface that services and the protocol components log through, and
// the no-op logger a service holds until it is given a real one. Loggers are immutable: `With`
// makes a new logger, so one logger can be shared between threads.

#include <memory>
#include <string_view>
#include <utility>

#include "log/record.hpp"
#include "log/value.hpp"

namespace brivane {

class Logger;
using LoggerPtr = std::shared_ptr<const Logger>;

class Logger {
  public:
    virtual ~Logger() = default;

    // Logs one record; `pairs` is key, value, key, value, ...
    virtual void log(log::Level level, std::string_view message, log::KeyVals pairs) const = 0;
    // A logger that puts `pairs`, after its own, in front of the pairs of every record.
    virtual LoggerPtr With(log::KeyVals pairs) const = 0;

    template <class... A>
    void Debug(std::string_view m, A&&... a) const {
        log(log::Level::Debug, m, log::KeyVals{log::Value(std::forward<A>(a))...});
    }
    template <class... A>
    void Info(std::string_view m, A&&... a) const {
        log(log::Level::Info, m, log::KeyVals{log::Value(std::forward<A>(a))...});
    }
    template <class... A>
    void Error(std::string_view m, A&&... a) const {
        log(log::Level::Error, m, log::KeyVals{log::Value(std::forward<A>(a))...});
    }
    template <class... A>
    LoggerPtr with(A&&... a) const {
        return With(log::KeyVals{log::Value(std::forward<A>(a))...});
    }
};

// Discards everything; `With` returns the same discarding logger.
class NopLogger final : public Logger, public std::enable_shared_from_this<NopLogger> {
  public:
    void log(log::Level, std::string_view, log::KeyVals) const override {}
    LoggerPtr With(log::KeyVals) const override { return shared_from_this(); }
};

LoggerPtr nopLogger();

}  // namespace brivane
