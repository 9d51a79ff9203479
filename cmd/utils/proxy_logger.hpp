#pragma once
// The bridge that lets components written against the Logger interface (the OVIX servers, the
// service base) log into the root logger, so their records share the console's line format and
// verbosity filter with everything else.
//
// Immutable: With makes a new logger with a list of its own, and every call builds a fresh
// combined list, so one logger can be shared between threads.

#include "common/logger.hpp"

namespace brivane::utils {

class ostrelEthereumProxyLogger final : public Logger {
  public:
    ostrelEthereumProxyLogger() = default;
    explicit ostrelEthereumProxyLogger(log::KeyVals keyvals) : keyvals_(std::move(keyvals)) {}

    // Hands the message and this logger's pairs followed by `pairs` to the root logger at `level`.
    void log(log::Level level, std::string_view message, log::KeyVals pairs) const override;
    // A logger whose pairs are this logger's followed by `pairs`.
    LoggerPtr With(log::KeyVals pairs) const override;

    const log::KeyVals& keyvals() const { return keyvals_; }

  private:
    log::KeyVals keyvals_;
};

}  // namespace brivane::utils
