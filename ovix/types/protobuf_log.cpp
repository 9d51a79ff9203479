/*
 * Installs a protobuf log handler that turns each protobuf diagnostic into a record of the node's
 * logger, with the level mapped and the source position joined as "file:line".
 */
#include "ovix/types/protobuf_log.hpp"

#include <string>

#include <google/protobuf/stubs/logging.h>

#include "log/root.hpp"

namespace brivane::ovix {
namespace {

void toLogger(google::protobuf::LogLevel level, const char* file, int line,
              const std::string& message) {
    std::string at = std::string(file ? file : "?") + ":" + std::to_string(line);
    switch (level) {
        case google::protobuf::LOGLEVEL_INFO:
            log::debug("protobuf", "msg", message, "at", at);
            break;
        case google::protobuf::LOGLEVEL_WARNING:
            log::warn("protobuf", "msg", message, "at", at);
            break;
        case google::protobuf::LOGLEVEL_ERROR:
            log::error("protobuf", "msg", message, "at", at);
            break;
        // Every level not listed above, including FATAL, is logged at crit.
        default:
            log::crit("protobuf", "msg", message, "at", at);
            break;
    }
}

}  // namespace

void routeProtobufLogs() {
    google::protobuf::SetLogHandler(&toLogger);
}

}  // namespace brivane::ovix
