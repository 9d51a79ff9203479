#include "ethlib/core/block_processor.hpp"

#include <string>

#include "ethlib/core/block_rules.hpp"
#include "ethlib/core/dao_fork.hpp"
#include "ethlib/core/gas_pool.hpp"
#include "ethlib/core/state_transition.hpp"

namespace ethlib::core {

Result<ProcessResult> BlockProcessor::process(const types::Block& block, state::WorldState& state,
                                              std::function<Hash(uint64_t)> blockHash,
                                              const VmConfig& vmConfig) const {
    const types::Header& header = block.header();
    ProcessResult out;
    GasPool gp(header.gasLimit);

    if (isDAOForkBlock(config_, header.number)) applyDAOHardFork(state);

    const BlockContext ctx = blockContextOf(header, std::move(blockHash));
    const Hash hash = block.hash();
    const auto& txs = block.transactions();
    out.receipts.reserve(txs.size());
    for (size_t i = 0; i < txs.size(); ++i) {
        state.prepare(txs[i].hash(), hash, i);
        auto receipt = applyTransaction(config_, ctx, gp, state, txs[i], out.usedGas, vmConfig);
        if (!receipt)
            return Error("could not apply tx " + std::to_string(i) + " [" +
                         toHex(txs[i].hash().view(), false) + "]: " + receipt.error().text());
        out.logs.insert(out.logs.end(), receipt->logs.begin(), receipt->logs.end());
        out.receipts.push_back(std::move(*receipt));
    }
    accumulateRewards(state, header, block.uncles());
    return out;
}

}  // namespace ethlib::core
