#include "ethlib/api/call.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

#include "ethlib/base/cancel.hpp"

#include "ethlib/core/evm_host.hpp"
#include "ethlib/core/gas_pool.hpp"
#include "ethlib/core/revision.hpp"
#include "ethlib/core/state_transition.hpp"

namespace ethlib::api {

namespace {

Address senderFor(Backend& b, const TransactionArgs& args) {
    if (args.from) return *args.from;
    if (AccountBackend* acc = b.accounts()) {
        auto list = acc->accounts();
        if (!list.empty()) return list.front();
    }
    return Address{};
}

Result<CallResult> run(Backend& b, const TransactionArgs& args, const Address& from,
                       const types::Header& header, state::WorldState& state, uint64_t gas,
                       vm::Tracer* tracer = nullptr) {
    core::Message msg;
    msg.from = from;
    msg.to = args.to;
    msg.nonce = state.nonce(from);
    msg.gas = gas;
    msg.gasPrice = args.gasPrice.value_or(uint256(0));
    if (args.hasFeeCaps()) {
        msg.gasFeeCap = args.maxFeePerGas.value_or(uint256(0));
        msg.gasTipCap = args.maxPriorityFeePerGas.value_or(uint256(0));
    }
    msg.value = args.value.value_or(uint256(0));
    if (args.data) msg.data = *args.data;
    if (args.accessList) msg.accessList = *args.accessList;
    msg.checkNonce = false;

    // The pool never runs dry: a call is limited by its own gas only.
    core::GasPool gp(std::numeric_limits<uint64_t>::max());
    // The header itself serves as the newest ancestor: BLOCKHASH never asks for the block's own
    // number, and every number below it resolves through the header's parent links.
    core::BlockContext ctx = core::blockContextOf(header, b.ancestorHashes(header));
    // A call that names no price pays nothing: the base fee does not apply to it.
    if (ctx.baseFee && !args.gasPrice && msg.feeCap() == 0 && msg.tipCap() == 0)
        ctx.baseFee = uint256(0);
    core::VmConfig vm;
    vm.enablePreimageRecording = b.config().enablePreimageRecording;
    vm.tracer = tracer;
    auto r = core::applyMessage(core::revisionAt(b.chainConfig(), header.number, header.time), ctx,
                                gp, state, msg, vm);
    if (!r) return r.error();
    return CallResult{std::move(r->output), r->gasUsed, r->status};
}

// Puts the run under the API's time limit, within whatever limit the caller set (a connection
// that may go away). check() tells whether the run was cut short, and why.
class TimeLimit {
  public:
    explicit TimeLimit(std::chrono::milliseconds limit)
        : token_(makeToken(limit)), scope_(token_.get()), limit_(limit) {}

    std::optional<Error> check() const {
        if (!token_->cancelled()) return std::nullopt;
        if (token_->expired())
            return Error("execution aborted (timeout = " + describe(limit_) + ")");
        return Error("execution aborted (request cancelled)");
    }

  private:
    static std::unique_ptr<CancelToken> makeToken(std::chrono::milliseconds limit) {
        const CancelToken* outer = currentCancelToken();
        if (limit.count() <= 0) return std::make_unique<CancelToken>(outer);
        return std::make_unique<CancelToken>(outer, limit);
    }
    static std::string describe(std::chrono::milliseconds d) {
        if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
        return std::to_string(d.count()) + "ms";
    }

    std::unique_ptr<CancelToken> token_;
    CancelScope scope_;
    std::chrono::milliseconds limit_;
};

}  // namespace

std::string failureText(const CallResult& r) {
    switch (r.status) {
        case vm::StatusCode::Success:
            return "";
        case vm::StatusCode::Revert:
            return "execution reverted";
        case vm::StatusCode::InvalidInstruction:
        case vm::StatusCode::UndefinedInstruction:
            return "invalid opcode";
        case vm::StatusCode::BadJumpDestination:
            return "invalid jump destination";
        default:
            return std::string(vm::statusName(r.status));
    }
}

Result<CallResult> doCall(Backend& backend, const TransactionArgs& args, StateAndHeader& at,
                          vm::Tracer* tracer) {
    const uint64_t cap = backend.config().rpcGasCap;
    uint64_t gas = args.gas.value_or(cap);
    if (gas == 0 || gas > cap) gas = cap;
    TimeLimit limit(backend.config().rpcEVMTimeout);
    auto r = run(backend, args, senderFor(backend, args), at.header, *at.state, gas, tracer);
    if (!r || r->failed())
        if (auto stopped = limit.check()) return std::move(*stopped);
    return r;
}

Result<uint64_t> estimateGas(Backend& backend, const TransactionArgs& args,
                             const StateAndHeader& at, CallResult* failure) {
    const Address from = senderFor(backend, args);
    const types::Rules rules = backend.chainConfig().rules(at.header.number, at.header.time);
    size_t keys = 0;
    if (args.accessList) keys = types::storageKeyCount(*args.accessList);
    const uint64_t intrinsic =
        types::intrinsicGas(args.data ? BytesView(*args.data) : BytesView{}, !args.to.has_value(),
                            {rules.homestead, rules.istanbul, rules.shanghai},
                            args.accessList ? args.accessList->size() : 0, keys);

    uint64_t hi = args.gas && *args.gas >= intrinsic ? *args.gas : at.header.gasLimit;
    hi = std::min(hi, backend.config().rpcGasCap);
    // With a gas price (or fee cap) the sender must be able to pay for the gas: no more than its
    // funds allow.
    const uint256 price = args.gasPrice ? *args.gasPrice : args.maxFeePerGas.value_or(uint256(0));
    if (price != 0) {
        auto probe = at.state->copy();
        uint256 available = probe->balance(from);
        const uint256 value = args.value.value_or(uint256(0));
        if (value > available) return Error("insufficient funds for transfer");
        available -= value;
        const uint256 allowance = available / price;
        if (allowance.fitsUint64() && allowance.low64() < hi) hi = allowance.low64();
    }
    if (hi < intrinsic) return Error("gas required exceeds allowance (" + std::to_string(hi) + ")");

    // One limit for the whole search: a message that loops until its gas runs out would
    // otherwise take the limit once per step.
    TimeLimit limit(backend.config().rpcEVMTimeout);
    auto attempt = [&](uint64_t gas) -> Result<CallResult> {
        auto s = at.state->copy();
        auto r = run(backend, args, from, at.header, *s, gas);
        if (!r || r->failed())
            if (auto stopped = limit.check()) return std::move(*stopped);
        return r;
    };

    // The ceiling first: when it fails there is nothing to search for.
    auto top = attempt(hi);
    if (!top) return top.error();
    if (top->failed()) {
        if (failure) *failure = std::move(*top);
        return Error("gas required exceeds allowance (" + std::to_string(hi) + ")");
    }
    // A run needs at least the gas it used; the least that works lies in (lo, hi].
    uint64_t lo = std::max(intrinsic, top->gasUsed) - 1;
    while (lo + 1 < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        auto r = attempt(mid);
        if (!r && limit.check()) return r.error();
        if (r && !r->failed())
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

}  // namespace ethlib::api
