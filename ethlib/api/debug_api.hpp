#pragma once
// The debug namespace. Its methods come in several entries (apis.hpp):
//
// The Ethereum service's:
//   chain inspection (public)  getBlockRlp(n): the block's RLP as hex without 0x;
//                              printBlock(n): a readable dump; seedHash(n): the proof-of-work
//                              seed hash of the block's epoch
//   state dump (public)        dumpBlock(n): the world state after the block (state_dump.hpp)
//   chain database (private)   chaindbCompact, chaindbProperty, setHead
//   tracing (private)          preimage(hash); storageRangeAt(block hash, transaction index,
//                              contract, start key, most results) (state_dump.hpp);
//                              getBadBlocks, traceBlock, traceBlockByHash, traceBlockByNumber,
//                              traceBlockFromFile, traceTransaction
// The node container's own debug entries (process diagnostics, metrics) are not here.
//
// What this build cannot do answers "<namespace>_<method> is not supported in this build" with
// the reason: there is no EVM tracer, no record of bad blocks, no chain rewinding, and no
// database properties or compaction.

#include <memory>
#include <string>

#include "ethlib/api/api_context.hpp"
#include "ethlib/rpc/service.hpp"

namespace ethlib::api {

// The proof-of-work seed hash of the epoch (30000 blocks) that holds `number`.
Hash seedHash(uint64_t number);

std::shared_ptr<rpc::Service> debugChainInspectionService(std::shared_ptr<ApiContext> ctx);
std::shared_ptr<rpc::Service> debugStateDumpService(std::shared_ptr<ApiContext> ctx);
std::shared_ptr<rpc::Service> debugChainDatabaseService(std::shared_ptr<ApiContext> ctx);
std::shared_ptr<rpc::Service> debugTracingService(std::shared_ptr<ApiContext> ctx);

// Adds `name` as a method that answers "<ns>_<name> is not supported in this build: <why>".
void addUnsupported(rpc::Service& s, const std::string& ns, const std::string& name,
                    const std::string& why);

}  // namespace ethlib::api
