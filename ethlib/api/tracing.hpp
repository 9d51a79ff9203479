#pragma once
// Transaction and block tracing for the debug namespace: re-executes a transaction, or every
// transaction of a block, on its parent's state with a tracer attached, after replaying the
// block's earlier transactions untraced. Nothing reaches the chain: the states are the caller's
// own.
//
// The trace configuration (the last parameter of every tracing method):
//   tracer            "" (struct logs, struct_logger.hpp), "callTracer" (call_tracer.hpp) or
//                     "prestateTracer" (the accounts the transaction touched, before it, or with
//                     tracerConfig.diffMode what changed, before and after)
//   tracerConfig      {onlyTopCall, diffMode}
//   disableStorage, disableMemory, disableStack, enableReturnData, limit   (struct logs)
//   timeout           a duration ("5s", "300ms", "1m30s"; default 5s) after which the execution
//                     stops with "execution timeout"
// JavaScript tracers are refused with an error that says so.

#include <chrono>
#include <cstdint>
#include <string>

#include "common/result.hpp"
#include "ethlib/api/args.hpp"
#include "ethlib/api/backend.hpp"
#include "ethlib/api/struct_logger.hpp"

namespace ethlib::api {

struct TraceOptions {
    enum class Kind { StructLogs, Call, Prestate };
    Kind kind = Kind::StructLogs;
    StructLogConfig logs;
    std::chrono::nanoseconds timeout = std::chrono::seconds(5);
    bool onlyTopCall = false;
    bool diffMode = false;
};

// The options of a configuration object (null or absent: the defaults).
Result<TraceOptions> parseTraceOptions(const json& config);

// A duration in Go's notation: a sequence of decimal numbers, each with a unit (ns, us, µs, ms,
// s, m, h), such as "1.5s" or "2m3s".
Result<std::chrono::nanoseconds> parseDuration(std::string_view text);

// The trace of a transaction of the canonical chain.
Result<json> traceTransaction(const Backend& b, const Hash& txHash, const TraceOptions& opts);

// The traces of every transaction of `block`, whose parent must be in the chain:
// [{"txHash", "result"} ...], or {"txHash", "error"} for a transaction that cannot be applied.
Result<json> traceBlock(const Backend& b, const types::Block& block, const TraceOptions& opts);

// The trace of a call (as eth_call runs it) on the state after block `at`.
Result<json> traceCall(Backend& b, const TransactionArgs& args, StateAndHeader& at,
                       const TraceOptions& opts);

}  // namespace ethlib::api
