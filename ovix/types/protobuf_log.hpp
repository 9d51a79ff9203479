#pragma once
// Protocol Buffers' own diagnostics (e.g. a string field with invalid UTF-8 in a peer's message)
// as records of the node's logger, instead of protobuf's lines on standard error.

namespace brivane::ovix {

// Installs the bridge for the whole process; call once at start-up, before other threads parse
// messages. protobuf's INFO, WARNING, ERROR and FATAL become debug, warn, error and crit
// records "protobuf" with the text under "msg" and the source position under "at".
void routeProtobufLogs();

}  // namespace brivane::ovix
