#pragma once
// The admin namespace's entry of the Ethereum service (private, chain files):
//
//   exportChain(file)  the canonical blocks from the genesis to the head, RLP one after another,
//                      into `file` (created or truncated); true when written
//   importChain(file)  the blocks of a chain file, each run and checked in full before it is
//                      stored, those already present skipped; true when all went in, else the
//                      error naming the first bad block (kept for debug_getBadBlocks)
//
// The node container's own admin entries (peers, endpoints, node information) are not here.

#include <cstdint>
#include <memory>
#include <string>

#include "ethlib/api/api_context.hpp"
#include "ethlib/rpc/service.hpp"

namespace ethlib::api {

std::shared_ptr<rpc::Service> adminChainFilesService(std::shared_ptr<ApiContext> ctx);

// Writes the canonical blocks [first, last] to `path` (created or truncated).
Status exportChain(const Backend& backend, const std::string& path, uint64_t first, uint64_t last);

}  // namespace ethlib::api
