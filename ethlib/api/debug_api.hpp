#pragma once
// The debug namespace. Its methods come in several entries (apis.hpp):
//
// The Ethereum service's:
//   chain inspection (public)  getBlockRlp(n): the block's RLP as hex without 0x;
//                              printBlock(n): a readable dump; seedHash(n): the proof-of-work
//                              seed hash of the block's epoch
//   state dump (public)        dumpBlock(n): the world state after the block (state_dump.hpp)
//   chain database (private)   chaindbCompact, chaindbProperty, setHead
//   tracing (private)          preimage(hash); getBadBlocks, storageRangeAt, traceBlock,
//                              traceBlockByHash, traceBlockByNumber, traceBlockFromFile,
//                              traceTransaction
// The node container's:
//   node metrics (public)      metrics
//   process diagnostics (private)  verbosity, vmodule, backtraceAt (settings of a log filter of
//                              their own, which leaves the console log alone); memStats; the
//                              run-time profilers and tracers of the original platform
//
// What this build cannot do answers "<namespace>_<method> is not supported in this build" with
// the reason: there is no EVM tracer, no record of bad blocks, no chain rewinding, no database
// properties or compaction, no metrics registry, and no garbage-collected run time to profile.

#include <memory>
#include <mutex>
#include <string>

#include "ethlib/api/api_context.hpp"
#include "ethlib/rpc/service.hpp"

namespace ethlib::api {

// The settings debug_verbosity, debug_vmodule and debug_backtraceAt change.
class DiagnosticLogFilter {
  public:
    struct Settings {
        int verbosity = 3;
        std::string vmodule;      // "pattern=level,..."
        std::string backtraceAt;  // "file:line"
    };
    Settings settings() const;
    Status setVerbosity(int level);
    // Checks "pattern=level" items separated by commas (empty: none).
    Status setVmodule(std::string pattern);
    // Checks "file:line" (empty: off).
    Status setBacktraceAt(std::string location);

  private:
    mutable std::mutex mu_;
    Settings s_;  // guarded by mu_
};

// The proof-of-work seed hash of the epoch (30000 blocks) that holds `number`.
Hash seedHash(uint64_t number);

std::shared_ptr<rpc::Service> debugChainInspectionService(std::shared_ptr<ApiContext> ctx);
std::shared_ptr<rpc::Service> debugStateDumpService(std::shared_ptr<ApiContext> ctx);
std::shared_ptr<rpc::Service> debugChainDatabaseService(std::shared_ptr<ApiContext> ctx);
std::shared_ptr<rpc::Service> debugTracingService(std::shared_ptr<ApiContext> ctx);
std::shared_ptr<rpc::Service> debugMetricsService();
std::shared_ptr<rpc::Service> debugDiagnosticsService(std::shared_ptr<DiagnosticLogFilter> filter);

// Adds `name` as a method that answers "<ns>_<name> is not supported in this build: <why>".
void addUnsupported(rpc::Service& s, const std::string& ns, const std::string& name,
                    const std::string& why);

}  // namespace ethlib::api
