#include "ethlib/core/state_transition.hpp"

#include <algorithm>
#include <string>

#include "ethlib/core/revision.hpp"
#include "ethlib/types/bloom.hpp"
#include "ethlib/types/signer.hpp"

namespace ethlib::core {

namespace {

// a * b, or nothing when the product does not fit in 256 bits.
std::optional<uint256> checkedMul(const uint256& a, uint64_t b) {
    if (b == 0 || !a) return uint256{};
    const uint256 p = a * uint256(b);
    if (p / uint256(b) != a) return std::nullopt;
    return p;
}

Error nonceError(uint64_t have, uint64_t expected) {
    return Error("invalid nonce: have " + std::to_string(have) + ", expected " +
                 std::to_string(expected));
}

}  // namespace

Result<MessageResult> applyMessage(vm::Revision rev, const BlockContext& block, GasPool& gp,
                                   state::WorldState& state, const Message& msg,
                                   const VmConfig& config) {
    const bool homestead = rev >= vm::Revision::Homestead;

    // ---- checks: nothing changes before all of them pass
    if (msg.checkNonce) {
        const uint64_t expected = state.nonce(msg.from);
        if (msg.nonce != expected) return nonceError(msg.nonce, expected);
    }
    if (gp.gas() < msg.gas) return Error(std::string(kErrGasLimitReached));
    const uint64_t intrinsic = types::intrinsicGas(msg.data, !msg.to, homestead);
    if (msg.gas < intrinsic) return Error(std::string(kErrIntrinsicGas));
    const std::optional<uint256> gasCost = checkedMul(msg.gasPrice, msg.gas);
    if (!gasCost) return Error(std::string(kErrInsufficientFunds));
    const uint256 cost = *gasCost + msg.value;
    if (cost < *gasCost || state.balance(msg.from) < cost)
        return Error(std::string(kErrInsufficientFunds));

    // ---- buy the gas
    (void)gp.subGas(msg.gas);
    state.subBalance(msg.from, *gasCost);

    // ---- run
    EvmHost host(state, rev, block, msg.from, msg.gasPrice, config);
    vm::Message frame;
    frame.depth = 0;
    frame.gas = static_cast<int64_t>(std::min<uint64_t>(msg.gas - intrinsic, INT64_MAX));
    frame.sender = msg.from;
    frame.input = msg.data;
    frame.value = msg.value;
    if (msg.to) {
        frame.kind = vm::CallKind::Call;
        frame.recipient = *msg.to;
        frame.codeAddress = *msg.to;
        state.setNonce(msg.from, state.nonce(msg.from) + 1);
    } else {
        frame.kind = vm::CallKind::Create;  // the creation increases the nonce itself
    }
    vm::Result r = host.call(frame);

    // ---- settle the gas
    uint64_t gasLeft = r.gasLeft > 0 ? static_cast<uint64_t>(r.gasLeft) : 0;
    uint64_t gasUsed = msg.gas - gasLeft;
    if (r.status == vm::StatusCode::Success && r.gasRefund > 0)
        gasLeft += std::min<uint64_t>(gasUsed / 2, static_cast<uint64_t>(r.gasRefund));
    gasUsed = msg.gas - gasLeft;

    state.addBalance(msg.from, msg.gasPrice * uint256(gasLeft));
    gp.addGas(gasLeft);
    state.addBalance(block.coinbase, msg.gasPrice * uint256(gasUsed));

    MessageResult out;
    out.gasUsed = gasUsed;
    out.status = r.status;
    out.output = std::move(r.output);
    return out;
}

Result<Message> toMessage(const types::Transaction& tx, const Address& sender) {
    Message m;
    m.from = sender;
    m.to = tx.to();
    if (!tx.gas().fitsUint64()) return Error(std::string(kErrGasLimitReached));
    m.gas = tx.gas().low64();
    if (!tx.nonce().fitsUint64())
        return Error("invalid nonce: have " + tx.nonce().toString() + ", expected below 2^64");
    m.nonce = tx.nonce().low64();
    m.gasPrice = tx.gasPrice();
    m.value = tx.value();
    m.data = tx.data();
    return m;
}

Result<types::Receipt> applyTransaction(const types::ChainConfig& config, const BlockContext& block,
                                        GasPool& gp, state::WorldState& state,
                                        const types::Transaction& tx, uint64_t& usedGas,
                                        const VmConfig& vmConfig) {
    auto sender = types::Signer::forBlock(config, block.number).sender(tx);
    if (!sender) return sender.error();
    if (!tx.nonce().fitsUint64())
        return Error("invalid nonce: have " + tx.nonce().toString() + ", expected " +
                     std::to_string(state.nonce(*sender)));
    auto msg = toMessage(tx, *sender);
    if (!msg) return msg.error();

    const vm::Revision rev = revisionAt(config, block.number);
    auto result = applyMessage(rev, block, gp, state, *msg, vmConfig);
    if (!result) return result.error();

    types::Receipt receipt;
    if (config.isMetropolis(block.number)) {
        state.finalise(true);
        receipt.status = !result->failed();  // EIP-658
    } else {
        receipt.postState = state.intermediateRoot(config.isEIP158(block.number));
    }
    usedGas += result->gasUsed;
    receipt.cumulativeGasUsed = usedGas;
    receipt.txHash = tx.hash();
    receipt.gasUsed = result->gasUsed;
    if (tx.isCreation()) receipt.contractAddress = vm::createAddress(*sender, msg->nonce);
    receipt.logs = state.logs(tx.hash());
    receipt.bloom = types::logsBloom(receipt.logs);
    return receipt;
}

}  // namespace ethlib::core
