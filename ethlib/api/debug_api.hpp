#pragma once
// The debug namespace. Its methods come in several entries (apis.hpp):
//
// The Ethereum service's:
//   chain inspection (public)  getBlockRlp(n): the block's RLP as hex without 0x;
//                              printBlock(n): a readable dump; seedHash(n): the proof-of-work
//                              seed hash of the block's epoch
//   state dump (public)        dumpBlock(n): the world state after the block, or of the pending
//                              block (state_dump.hpp)
//   chain database (private)   chaindbCompact(); chaindbProperty(name): LevelDB's report;
//                              setHead(n): rewinds the canonical chain to block n
//   tracing (private)          preimage(hash); storageRangeAt(block hash, transaction index,
//                              contract, start key, most results) (state_dump.hpp);
//                              getBadBlocks(): the blocks the chain refused;
//                              traceTransaction(hash, config), traceBlock(rlp, config),
//                              traceBlockByHash, traceBlockByNumber, traceBlockFromFile(file),
//                              traceCall(call, block, config) (tracing.hpp)
// The node container's own debug entries (process diagnostics, metrics) are not here.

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
