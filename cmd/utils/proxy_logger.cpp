/*
 * Implements both calls of the bridge by building a new list: this logger's pairs are copied, and
 * the caller's pairs are moved in after them.
 */
#include "cmd/utils/proxy_logger.hpp"

#include "log/root.hpp"

namespace brivane::utils {

void ostrelEthereumProxyLogger::log(log::Level level, std::string_view message,
                                    log::KeyVals pairs) const {
    if (!log::enabled(level)) return;  // dropped anyway: spare the copy
    log::KeyVals all;
    all.reserve(keyvals_.size() + pairs.size());
    all.insert(all.end(), keyvals_.begin(), keyvals_.end());
    all.insert(all.end(), std::make_move_iterator(pairs.begin()),
               std::make_move_iterator(pairs.end()));
    // The merged list goes to the root logger, which writes it through whatever root handler is
    // installed.
    log::write(level, message, std::move(all));
}

LoggerPtr ostrelEthereumProxyLogger::With(log::KeyVals pairs) const {
    log::KeyVals all;
    all.reserve(keyvals_.size() + pairs.size());
    all.insert(all.end(), keyvals_.begin(), keyvals_.end());
    all.insert(all.end(), std::make_move_iterator(pairs.begin()),
               std::make_move_iterator(pairs.end()));
    // The new logger owns its merged list, so a later With on either logger never changes the
    // other's pairs.
    return std::make_shared<ostrelEthereumProxyLogger>(std::move(all));
}

}  // namespace brivane::utils
