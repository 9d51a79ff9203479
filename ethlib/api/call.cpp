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
#include "ethlib/vm/precompiles.hpp"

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
    ctx.chainId = b.chainConfig().chainIdOrZero();  // CHAINID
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

// Records the accounts and storage slots a run touches, in the order first touched, after those of
// an earlier list; the accounts that every transaction has warm anyway (sender, recipient,
// precompiles) are left out. Frames that revert count too: a second run pays for them again.
class AccessListTracer final : public vm::Tracer {
  public:
    AccessListTracer(types::AccessList start, std::vector<Address> excluded)
        : list_(std::move(start)), excluded_(std::move(excluded)) {}

    const types::AccessList& list() const { return list_; }

    bool onStep(const vm::Step& step) override {
        const auto& st = step.stack;
        auto fromStack = [&](size_t depth) { return vm::toAddress(st[st.size() - 1 - depth]); };
        switch (step.op) {
            case 0x54:  // SLOAD
            case 0x55:  // SSTORE
                if (!st.empty() && step.msg) addSlot(step.msg->recipient, st.back().toHash());
                break;
            case 0x31:  // BALANCE
            case 0x3b:  // EXTCODESIZE
            case 0x3c:  // EXTCODECOPY
            case 0x3f:  // EXTCODEHASH
            case 0xff:  // SELFDESTRUCT
                if (!st.empty()) addAccount(fromStack(0));
                break;
            case 0xf1:  // CALL
            case 0xf2:  // CALLCODE
            case 0xf4:  // DELEGATECALL
            case 0xfa:  // STATICCALL
                if (st.size() >= 2) addAccount(fromStack(1));
                break;
            default:
                break;
        }
        return true;
    }
    void onFrameEnd(vm::StatusCode, int64_t) override {}
    void onEnter(const vm::Message&) override {}
    void onExit(const vm::Result&) override {}

  private:
    types::AccessTuple* find(const Address& a) {
        for (auto& t : list_)
            if (t.address == a) return &t;
        return nullptr;
    }
    types::AccessTuple* addAccount(const Address& a) {
        if (auto* t = find(a)) return t;
        if (std::find(excluded_.begin(), excluded_.end(), a) != excluded_.end()) return nullptr;
        list_.push_back(types::AccessTuple{a, {}});
        return &list_.back();
    }
    void addSlot(const Address& a, const Hash& key) {
        types::AccessTuple* t = find(a);
        if (!t) {
            // An excluded account is warm, its slots are not: they are listed all the same.
            list_.push_back(types::AccessTuple{a, {}});
            t = &list_.back();
        }
        if (std::find(t->storageKeys.begin(), t->storageKeys.end(), key) == t->storageKeys.end())
            t->storageKeys.push_back(key);
    }

    types::AccessList list_;
    std::vector<Address> excluded_;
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

namespace ethlib::api {

Result<AccessListResult> createAccessList(Backend& backend, const TransactionArgs& args,
                                          const StateAndHeader& at) {
    const Address from = senderFor(backend, args);
    const uint64_t cap = backend.config().rpcGasCap;
    uint64_t gas = args.gas.value_or(cap);
    if (gas == 0 || gas > cap) gas = cap;

    std::vector<Address> excluded{from};
    excluded.push_back(args.to ? *args.to : vm::createAddress(from, at.state->nonce(from)));
    const vm::Revision rev =
        core::revisionAt(backend.chainConfig(), at.header.number, at.header.time);
    for (const Address& p : vm::activePrecompiles(rev)) excluded.push_back(p);

    // Run with the list found so far until a run touches nothing new: each run may take another
    // path (a gas check that passes now), and the list only grows, so this ends.
    types::AccessList list = args.accessList.value_or(types::AccessList{});
    TimeLimit limit(backend.config().rpcEVMTimeout);
    for (;;) {
        TransactionArgs withList = args;
        withList.accessList = list;
        AccessListTracer tracer(list, excluded);
        auto s = at.state->copy();
        auto r = run(backend, withList, from, at.header, *s, gas, &tracer);
        if (auto stopped = limit.check()) return std::move(*stopped);
        if (!r) return r.error();
        if (tracer.list() == list) {
            AccessListResult out{std::move(list), r->gasUsed, std::nullopt};
            if (r->failed()) out.error = failureText(*r);
            return out;
        }
        list = tracer.list();
    }
}

}  // namespace ethlib::api
