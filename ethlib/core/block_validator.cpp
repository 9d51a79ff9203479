/*
 * Checks a block's body before execution and its results after, against the chain the validator
 * was built for. The body check first verifies the uncles against up to seven ancestors read from
 * that chain, then compares the uncle hash and the transaction root with the header. The state
 * check compares gas used, bloom, receipt root and state root in that order, and returns the first
 * mismatch as an error naming both values.
 */
#include "ethlib/core/block_validator.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "ethlib/core/block_rules.hpp"
#include "ethlib/core/blockchain.hpp"
#include "ethlib/core/header_verifier.hpp"

namespace ethlib::core {

namespace {

// At most two uncles per block, and the ancestor walk for their parents covers seven generations.
inline constexpr size_t kMaxUncles = 2;
inline constexpr uint64_t kUncleGenerations = 7;

std::string hex(const Hash& h) {
    return toHex(h.view(), false);
}

}  // namespace

Status StandardValidator::validateBody(const types::Block& block) {
    const types::Header& header = block.header();
    // Uncles are checked before the hashes, so a bad uncle is reported even when the uncle hash
    // matches.
    if (auto st = verifyUncles(block); !st) return st;
    const Hash uncleHash = calcUncleHash(block.uncles());
    if (uncleHash != header.uncleHash)
        return Error("uncle root hash mismatch: have " + hex(uncleHash) + ", want " +
                     hex(header.uncleHash));
    const Hash txRoot = deriveTxRoot(block.transactions());
    if (txRoot != header.txHash)
        return Error("transaction root hash mismatch: have " + hex(txRoot) + ", want " +
                     hex(header.txHash));
    return {};
}

Status StandardValidator::verifyUncles(const types::Block& block) {
    const auto& uncles = block.uncles();
    if (uncles.size() > kMaxUncles) return Error("too many uncles");
    if (uncles.empty()) return {};

    // The seven ancestors, and the uncles they already carry.
    std::unordered_map<Hash, types::Header> ancestors;
    std::unordered_set<Hash> seen;
    Hash cursor = block.parentHash();
    for (uint64_t i = 0; i < kUncleGenerations; ++i) {
        auto ancestor = chain_.blockByHash(cursor);
        if (!ancestor) break;
        for (const auto& u : ancestor->uncles()) seen.insert(u.hash());
        ancestors.emplace(cursor, ancestor->header());
        cursor = ancestor->parentHash();
    }
    // The block itself joins both sets, so an uncle equal to the block is refused as a duplicate.
    ancestors.emplace(block.hash(), block.header());
    seen.insert(block.hash());

    for (const auto& uncle : uncles) {
        const Hash hash = uncle.hash();
        // seen holds the block, every uncle of the walked ancestors and the uncles earlier in this
        // list, so one insert catches all three kinds of repeat.
        if (!seen.insert(hash).second) return Error("duplicate uncle");
        if (ancestors.count(hash)) return Error("uncle is ancestor");
        auto parent = ancestors.find(uncle.parentHash);
        // An uncle whose parent is the block's own parent would be the block's sibling; it is
        // refused, as are parents outside the window.
        if (parent == ancestors.end() || uncle.parentHash == block.parentHash())
            return Error("uncle's parent is not ancestor");
        // Each uncle's header is checked against its parent under the chain's configuration.
        if (auto st = verifyHeader(chain_.config(), uncle, parent->second); !st) return st;
    }
    return {};
}

Status StandardValidator::validateState(const types::Block& block, const types::Header&,
                                        state::WorldState& state,
                                        std::span<const types::Receipt> receipts,
                                        uint64_t usedGas) {
    const types::Header& header = block.header();
    if (header.gasUsed != usedGas)
        return Error("invalid gas used (remote: " + std::to_string(header.gasUsed) +
                     " local: " + std::to_string(usedGas) + ")");
    const types::Bloom bloom = createBloom(receipts);
    if (bloom != header.bloom)
        return Error("invalid bloom (remote: " + toHex(header.bloom.view(), false) +
                     " local: " + toHex(bloom.view(), false) + ")");
    const Hash receiptRoot = deriveReceiptRoot(receipts);
    if (receiptRoot != header.receiptHash)
        return Error("invalid receipt root hash (remote: " + hex(header.receiptHash) +
                     " local: " + hex(receiptRoot) + ")");
    // The root is computed from the state as it stands, passing the EIP-158 setting at the block's
    // number.
    const Hash root = state.intermediateRoot(chain_.config().isEIP158(header.number));
    if (root != header.stateRoot)
        return Error("invalid merkle root (remote: " + hex(header.stateRoot) +
                     " local: " + hex(root) + ")");
    return {};
}

}  // namespace ethlib::core
