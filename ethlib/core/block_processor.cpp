#include "ethlib/core/block_processor.hpp"

#include <string>

#include "ethlib/core/block_rules.hpp"
#include "ethlib/core/dao_fork.hpp"
#include "ethlib/core/gas_pool.hpp"
#include "ethlib/core/revision.hpp"
#include "ethlib/core/state_transition.hpp"

namespace ethlib::core {

namespace {

// EIP-4788: the beacon roots contract and the caller whose calls store a root.
const Address kBeaconRootsAddress =
    Address::fromHex("0x000F3df6D732807Ef1319fB7B8bB8522d0Beac02").value();
const Address kSystemAddress =
    Address::fromHex("0xfffffffffffffffffffffffffffffffffffffffe").value();
inline constexpr int64_t kSystemCallGas = 30000000;

// Stores the header's parent beacon root in the beacon roots contract before the block's
// transactions, by a call from the system address that pays no gas and counts against nothing.
// Without code at the contract's address nothing happens.
void storeBeaconRoot(vm::Revision rev, const BlockContext& ctx, const types::Header& header,
                     state::WorldState& state, const VmConfig& vmConfig) {
    if (!header.parentBeaconRoot || state.codeSize(kBeaconRootsAddress) == 0) return;
    state.prepare(Hash(), Hash(), 0);
    state.beginTransaction();
    EvmHost host(state, rev, ctx, kSystemAddress, uint256(0), vmConfig);
    vm::Message frame;
    frame.kind = vm::CallKind::Call;
    frame.gas = kSystemCallGas;
    frame.sender = kSystemAddress;
    frame.recipient = kBeaconRootsAddress;
    frame.codeAddress = kBeaconRootsAddress;
    frame.input = header.parentBeaconRoot->view();
    (void)host.call(frame);
    state.finalise(true);
}

}  // namespace

Result<ProcessResult> BlockProcessor::process(const types::Block& block, state::WorldState& state,
                                              std::function<Hash(uint64_t)> blockHash,
                                              const VmConfig& vmConfig) const {
    const types::Header& header = block.header();
    ProcessResult out;
    GasPool gp(header.gasLimit);

    if (isDAOForkBlock(config_, header.number)) applyDAOHardFork(state);

    const BlockContext ctx = blockContextOf(header, std::move(blockHash));
    // This chain's own blocks carry a zero beacon root: only main-network blocks store theirs.
    if (config_.mainnetConsensus && config_.isCancun(header.number, header.time))
        storeBeaconRoot(revisionAt(config_, header.number, header.time), ctx, header, state,
                        vmConfig);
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
    accumulateRewards(config_, state, header, block.uncles());
    return out;
}

}  // namespace ethlib::core
