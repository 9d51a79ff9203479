#pragma once
// Importing a chain file: a stream of RLP-encoded blocks, one after another (what a chain export
// writes). Each block is run on its parent's state and checked in full (header rules, body,
// gas used, bloom, receipts root, state root) before it is stored; blocks the chain already has
// are skipped. The import stops at the first block that fails, naming it; the chain keeps that
// block among its bad blocks (Blockchain::badBlocks).
//
// Progress is logged at info level at least every `logEvery` (and once at the end): blocks,
// transactions, Mgas, elapsed time, Mgas/s, and the number and hash of the last block.

#include <chrono>
#include <cstdint>
#include <istream>
#include <string>

#include "common/result.hpp"
#include "ethlib/core/blockchain.hpp"

namespace ethlib::core {

struct ImportStats {
    uint64_t imported = 0;  // blocks inserted
    uint64_t skipped = 0;   // blocks the chain already had
    uint64_t txs = 0;       // transactions of the inserted blocks
    uint64_t gas = 0;       // gas used by the inserted blocks
};

Result<ImportStats> importChain(Blockchain& chain, std::istream& in,
                                std::chrono::milliseconds logEvery = std::chrono::seconds(8));

// The same from a file.
Result<ImportStats> importChainFile(Blockchain& chain, const std::string& path,
                                    std::chrono::milliseconds logEvery = std::chrono::seconds(8));

}  // namespace ethlib::core
